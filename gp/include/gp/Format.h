#pragma once
// Filling of numbered ("%1%") or printf-style ("%d", "%u", "%x") placeholders,
// as boost.format defines them. A text with fewer or more placeholders than
// arguments is formatted as far as it goes instead of throwing, since such
// texts may come from translation catalogues.
//
// FormatApply takes a formatter the caller has prepared: include
// <boost/format.hpp> and make a boost::format from the text.

#include <boost/format/format_fwd.hpp>

#include <string>

namespace QZ::GP::DETAIL {

template <class C> struct FormatHelper {
  using FormatResultStringType = std::basic_string<C>;
  using FormatType = boost::basic_format<C>;
};

// fmt (zero-terminated) with one argument; T is std::string or unsigned int.
template <class T> FormatHelper<char>::FormatResultStringType BasicFormat(const char* fmt, const T& arg);

template <class C> struct FormatApply;

template <> struct FormatApply<char> {
  using Result = FormatHelper<char>::FormatResultStringType;
  using Format = FormatHelper<char>::FormatType;

  // Feed the arguments into the formatter in order and return its text.
  static Result apply(Format& format, int a, int b, int c);
  static Result apply(Format& format, const std::string& a, const std::string& b);
  static Result apply(Format& format, const std::string& a, int b, const std::string& c);
};

} // namespace QZ::GP::DETAIL
