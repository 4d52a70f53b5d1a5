#pragma once
// The UTF-8 and UTF-16 codecs behind the text conversions, the search and the
// cropper. Decoding follows the Unicode encoding forms exactly: overlong
// forms, surrogate code points and values above U+10FFFF are invalid. On a
// bad sequence the decoder consumes its longest valid beginning (at least one
// unit) and never the unit that broke it, so a valid character that follows
// a truncated sequence survives.

#include <cstddef>
#include <cstdint>
#include <string>

namespace QZ::GP::DETAIL::utf {

inline constexpr char32_t kInvalid = 0xFFFFFFFFu;
inline constexpr char32_t kIncomplete = 0xFFFFFFFEu;

inline bool isMarker(char32_t cp) { return cp >= kIncomplete; }

template <class Unit, std::size_t Size = sizeof(Unit)> struct Codec;

template <class Unit> struct Codec<Unit, 1> {
  // p < e on entry; advances p by at least one unit.
  static char32_t decode(const Unit*& p, const Unit* e) {
    unsigned c = static_cast<unsigned char>(*p++);
    if (c < 0x80) return c;
    int trail;
    char32_t cp;
    unsigned lo = 0x80, hi = 0xBF; // allowed range of the first trail byte
    if (c >= 0xC2 && c <= 0xDF) {
      trail = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      trail = 2;
      cp = c & 0x0F;
      if (c == 0xE0) lo = 0xA0;      // no overlong forms
      else if (c == 0xED) hi = 0x9F; // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      trail = 3;
      cp = c & 0x07;
      if (c == 0xF0) lo = 0x90;      // no overlong forms
      else if (c == 0xF4) hi = 0x8F; // nothing above U+10FFFF
    } else {
      return kInvalid;
    }
    for (int i = 0; i < trail; ++i) {
      if (p == e) return kIncomplete;
      unsigned t = static_cast<unsigned char>(*p);
      if (t < lo || t > hi) return kInvalid;
      lo = 0x80;
      hi = 0xBF;
      cp = (cp << 6) | (t & 0x3F);
      ++p;
    }
    return cp;
  }

  template <class Out> static void encode(char32_t cp, Out& out) {
    if (cp < 0x80) {
      out.push_back(static_cast<Unit>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<Unit>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<Unit>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<Unit>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<Unit>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<Unit>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<Unit>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<Unit>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<Unit>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<Unit>(0x80 | (cp & 0x3F)));
    }
  }
};

template <class Unit> struct Codec<Unit, 2> {
  static char32_t decode(const Unit*& p, const Unit* e) {
    char32_t w = static_cast<std::uint16_t>(*p++);
    if (w < 0xD800 || w > 0xDFFF) return w;
    if (w >= 0xDC00) return kInvalid; // lone low surrogate
    if (p == e) return kIncomplete;
    char32_t w2 = static_cast<std::uint16_t>(*p);
    if (w2 < 0xDC00 || w2 > 0xDFFF) return kInvalid; // lone high surrogate
    ++p;
    return 0x10000 + ((w - 0xD800) << 10) + (w2 - 0xDC00);
  }

  template <class Out> static void encode(char32_t cp, Out& out) {
    if (cp < 0x10000) {
      out.push_back(static_cast<Unit>(cp));
    } else {
      cp -= 0x10000;
      out.push_back(static_cast<Unit>(0xD800 | (cp >> 10)));
      out.push_back(static_cast<Unit>(0xDC00 | (cp & 0x3FF)));
    }
  }
};

// Converts n units from p, dropping every invalid or incomplete sequence.
template <class To, class From> std::basic_string<To> convert(const From* p, std::size_t n) {
  std::basic_string<To> out;
  out.reserve(n);
  if (!p) return out;
  const From* e = p + n;
  while (p < e) {
    char32_t cp = Codec<From>::decode(p, e);
    if (!isMarker(cp)) Codec<To>::encode(cp, out);
  }
  return out;
}

// Byte offset of the code point that follows the one at pos (pos < n).
inline std::size_t nextPos(const char* s, std::size_t n, std::size_t pos) {
  const char* p = s + pos;
  Codec<char>::decode(p, s + n);
  return static_cast<std::size_t>(p - s);
}

// Byte offset of the code point that ends at pos (0 < pos <= n). Steps back
// over at most three continuation bytes to a lead byte whose sequence ends
// exactly at pos; a stray byte counts as a unit of its own.
inline std::size_t prevPos(const char* s, std::size_t pos) {
  std::size_t limit = pos >= 4 ? pos - 4 : 0;
  for (std::size_t start = pos - 1;; --start) {
    const char* p = s + start;
    unsigned c = static_cast<unsigned char>(*p);
    if ((c & 0xC0) != 0x80) {
      Codec<char>::decode(p, s + pos);
      if (p == s + pos) return start;
      break;
    }
    if (start == limit) break;
  }
  return pos - 1;
}

// Number of code points (invalid units counted one each).
inline std::size_t countCodePoints(const char* s, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < n; pos = nextPos(s, n, pos)) ++count;
  return count;
}

} // namespace QZ::GP::DETAIL::utf
