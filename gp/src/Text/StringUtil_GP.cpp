/*
 * Converts text between UTF-8 and UTF-16 and searches UTF-8 without regard to case. The
 * conversions run through one set of codecs, which drop invalid sequences. The search decodes text
 * and pattern with the same UTF-8 codec and compares code points after mapping them to upper case
 * through a locale that is chosen once.
 */
#include "gp/StringUtil.h"

#include "src/Text/TextLocale_GP.h"
#include "src/Text/Utf_GP.h"

#include <stdexcept>

namespace QZ::GP {

namespace details {

template <class To, class From, bool Filter>
std::basic_string<To> utf_to_utf<To, From, Filter>::apply(const std::basic_string<From>& text) {
  return DETAIL::utf::convert<To, From>(text.data(), text.size());
}

template <class To, class From, bool Filter>
std::basic_string<To> utf_to_utf<To, From, Filter>::apply(const From* text, std::size_t count) {
  return DETAIL::utf::convert<To, From>(text, count);
}

// The member templates are defined in this source file, so a pair of unit types used elsewhere
// needs its instantiation here. The char to char pair is no plain copy: re-encoding strips invalid
// bytes from UTF-8.
template struct utf_to_utf<char, char, true>;
template struct utf_to_utf<char16_t, char, true>;
template struct utf_to_utf<char, char16_t, true>;
template struct utf_to_utf<unsigned short, char, true>;
template struct utf_to_utf<char, unsigned short, true>;

} // namespace details

namespace StringUtil {

template <class C> std::string fromUTF(const C* text, std::size_t count) {
  return DETAIL::utf::convert<char, C>(text, count);
}
template std::string fromUTF<char16_t>(const char16_t*, std::size_t);
template std::string fromUTF<unsigned short>(const unsigned short*, std::size_t);

template <class C> std::string fromUTF_filter(const std::basic_string<C>& text) {
  return details::utf_to_utf<char, C, true>::apply(text);
}
template std::string fromUTF_filter<char16_t>(const std::u16string&);
template std::string fromUTF_filter<char>(const std::string&);

// All or nothing: a single NUL or byte above 127 empties the whole result instead of being
// skipped.
std::string fromAscii(const std::string& text) {
  for (unsigned char c : text)
    if (c == 0 || c > 127) return std::string();
  return text;
}

namespace {

// Decodes the code point at pos and moves pos past it; invalid bytes give
// the decoder's marker, which maps to itself.
char32_t upperAt(const char* s, std::size_t n, std::size_t& pos) {
  const char* p = s + pos;
  char32_t cp = DETAIL::utf::Codec<char>::decode(p, s + n);
  pos = static_cast<std::size_t>(p - s);
  return DETAIL::utf::isMarker(cp) ? cp : DETAIL::toUpperCodePoint(cp);
}

} // namespace

std::size_t findPosOfSubStringNoCase(const CharSequence<char>& text, const CharSequence<char>& pattern,
                                     std::size_t start) {
  const char* s = text.data();
  const std::size_t n = static_cast<std::size_t>(text.length());
  const char* q = pattern.data();
  const std::size_t m = static_cast<std::size_t>(pattern.length());
  // Tested before the empty pattern, so an empty pattern matches at start only when start lies
  // inside the text.
  if (start >= n) return std::string::npos;
  if (m == 0) return start;
  for (std::size_t pos = start; pos < n; pos = DETAIL::utf::nextPos(s, n, pos)) {
    // Text and pattern have separate byte positions because the two cases of a letter can differ
    // in encoded length.
    std::size_t t = pos, k = 0;
    bool match = true;
    while (k < m) {
      // Later starts have even fewer characters left, so the whole search can end: "ab" in "xa"
      // stops at offset 1.
      if (t >= n) return std::string::npos; // the text ends inside the pattern
      if (upperAt(s, n, t) != upperAt(q, m, k)) {
        match = false;
        break;
      }
    }
    if (match) return pos;
  }
  return std::string::npos;
}

} // namespace StringUtil

namespace DETAIL {

std::locale firstAvailableLocale(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    try {
      return std::locale(name);
    } catch (const std::runtime_error&) {
      // not installed here: try the next one
    }
  }
  return std::locale::classic();
}

const std::locale& textLocale() {
  static const std::locale s_locale = firstAvailableLocale({"en_US.UTF-8", "C.UTF-8"});
  return s_locale;
}

char32_t toUpperCodePoint(char32_t cp) {
  // The facet belongs to the static locale in textLocale(), which keeps this reference valid.
  static const std::ctype<wchar_t>& s_ctype = std::use_facet<std::ctype<wchar_t>>(textLocale());
  // Values outside Unicode, the decoder's markers included, never reach the facet.
  if (cp > 0x10FFFF) return cp;
  return static_cast<char32_t>(s_ctype.toupper(static_cast<wchar_t>(cp)));
}

} // namespace DETAIL

} // namespace QZ::GP
