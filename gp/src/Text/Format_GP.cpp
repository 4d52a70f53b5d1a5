#include "gp/Format.h"

#include <boost/format.hpp>

namespace QZ::GP::DETAIL {

namespace {

// A prepared formatter has parsed its text already; what is left to
// tolerate is a count of arguments that does not match its placeholders.
void tolerateArgumentCount(boost::format& format) {
  format.exceptions(format.exceptions() & ~(boost::io::too_few_args_bit | boost::io::too_many_args_bit));
}

} // namespace

template <class T> std::string BasicFormat(const char* fmt, const T& arg) {
  boost::format format;
  format.exceptions(boost::io::no_error_bits);
  format.parse(fmt ? fmt : "");
  format % arg;
  return format.str();
}

template std::string BasicFormat<std::string>(const char*, const std::string&);
template std::string BasicFormat<unsigned int>(const char*, const unsigned int&);

std::string FormatApply<char>::apply(Format& format, int a, int b, int c) {
  tolerateArgumentCount(format);
  format % a % b % c;
  return format.str();
}

std::string FormatApply<char>::apply(Format& format, const std::string& a, const std::string& b) {
  tolerateArgumentCount(format);
  format % a % b;
  return format.str();
}

std::string FormatApply<char>::apply(Format& format, const std::string& a, int b, const std::string& c) {
  tolerateArgumentCount(format);
  format % a % b % c;
  return format.str();
}

} // namespace QZ::GP::DETAIL
