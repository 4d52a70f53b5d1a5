#pragma once
// Conversions between UTF-8 and UTF-16, ASCII checking and case-insensitive
// search. Every conversion silently drops the byte or unit sequences that are
// not valid or not complete in the source encoding; nothing is reported and
// nothing throws.

#include "gp/CharSequence.h"

#include <cstddef>
#include <string>

namespace QZ::GP {

namespace details {

// Converts text of unit type From (char: UTF-8; char16_t or unsigned short:
// UTF-16) into unit type To. Available for To/From among char, char16_t and
// unsigned short, with Filter true.
template <class To, class From, bool Filter = true> struct utf_to_utf {
  static std::basic_string<To> apply(const std::basic_string<From>& text);
  static std::basic_string<To> apply(const From* text, std::size_t count);
};

} // namespace details

// UTF-8 text converted to UTF-16 and held for platform calls that take a
// pointer to 16-bit units and a length.
template <class To, class From> class utf_to_utf_chseqref {
public:
  explicit utf_to_utf_chseqref(const std::basic_string<From>& text)
      : m_converted(details::utf_to_utf<To, From, true>::apply(text)) {}
  explicit utf_to_utf_chseqref(const CharSequence<From>& text)
      : m_converted(details::utf_to_utf<To, From, true>::apply(text.data(), static_cast<std::size_t>(text.length()))) {}

  const To* data() const { return m_converted.c_str(); }
  const To* c_str() const { return m_converted.c_str(); }
  // In units of To.
  std::size_t length() const { return m_converted.size(); }
  std::size_t size() const { return m_converted.size(); }
  const std::basic_string<To>& str() const { return m_converted; }

private:
  std::basic_string<To> m_converted;
};

namespace StringUtil {

// count UTF-16 units (C is char16_t or unsigned short) to UTF-8.
template <class C> std::string fromUTF(const C* text, std::size_t count);

// C = char16_t: UTF-16 to UTF-8; C = char: the same UTF-8 text with every
// invalid sequence removed.
template <class C> std::string fromUTF_filter(const std::basic_string<C>& text);

// A copy of text while every byte is in 1..127; the empty string as soon as
// one byte is 0 or above 127.
std::string fromAscii(const std::string& text);

// Byte position of the first occurrence of pattern in text at or after start
// (a byte position on a code-point boundary), comparing code points after
// upper-case mapping; std::string::npos when there is none. An empty pattern
// matches at start unless start is the end of text.
std::size_t findPosOfSubStringNoCase(const CharSequence<char>& text, const CharSequence<char>& pattern,
                                     std::size_t start = 0);

} // namespace StringUtil

namespace DETAIL {

// Upper-case mapping of the wide-character classification of "en_US.UTF-8"
// (or "C.UTF-8" where that locale is not installed).
char32_t toUpperCodePoint(char32_t cp);

} // namespace DETAIL

} // namespace QZ::GP
