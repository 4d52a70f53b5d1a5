#include "gp/Utf8Iterator.h"

#include <utf8proc.h>

#include <cstdint>

namespace qz::string {

namespace {

const char s_emptyText[1] = {0};

bool isCombiningMark(utf8proc_int32_t cp) { return cp >= 0x300 && cp <= 0x36F; }

// Reads the code point at p (not at its terminator), stepping over invalid
// bytes first; returns 0 when the text ends before a valid code point. len
// receives the bytes consumed, skipped bytes included.
utf8proc_int32_t readCodePoint(const char* p, std::size_t& len) {
  len = 0;
  for (;;) {
    const auto* s = reinterpret_cast<const utf8proc_uint8_t*>(p + len);
    if (*s == 0) return 0;
    utf8proc_int32_t cp = -1;
    utf8proc_ssize_t n = utf8proc_iterate(s, -1, &cp);
    if (n > 0 && cp >= 0) {
      len += static_cast<std::size_t>(n);
      return cp;
    }
    ++len; // not valid UTF-8: skip one byte and try again
  }
}

// Clears the current unit; false at the end of the text.
bool startUnit(utf8_iterator& it) {
  it.m_unitLength = 0;
  it.m_codepoints[0] = 0;
  return it.m_pNext && *it.m_pNext != 0;
}

// The unit read was len bytes long: the next one starts after them.
void endUnit(utf8_iterator& it, std::size_t len) {
  it.m_pNext += len;
  it.m_unitLength = len;
}

} // namespace

const char* utf8_iterator::position() const { return m_pNext ? m_pNext - m_unitLength : s_emptyText; }

void utf8_iterator::import_next_codepoint() {
  if (!startUnit(*this)) return;
  std::size_t len;
  utf8proc_int32_t cp = readCodePoint(m_pNext, len);
  m_codepoints[0] = static_cast<char32_t>(cp);
  endUnit(*this, len);
}

void utf8_iterator::import_next_nfc_codepoint() {
  if (!startUnit(*this)) return;
  std::size_t len;
  utf8proc_int32_t buffer[4] = {readCodePoint(m_pNext, len), 0, 0, 0};
  std::size_t total = len;
  int count = 1;
  if (buffer[0] != 0) {
    while (count < 4) {
      std::size_t markLen;
      utf8proc_int32_t mark = readCodePoint(m_pNext + total, markLen);
      if (!isCombiningMark(mark)) break;
      buffer[count++] = mark;
      total += markLen;
    }
  }
  for (int i = 0; i < 4; ++i) m_codepoints[i] = static_cast<char32_t>(buffer[i]);
  if (count > 1) {
    utf8proc_int32_t composed[4] = {buffer[0], buffer[1], buffer[2], buffer[3]};
    utf8proc_ssize_t n = utf8proc_normalize_utf32(composed, count,
                                                  static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
    if (n > 0) {
      m_codepoints[0] = static_cast<char32_t>(composed[0]);
      m_codepoints[1] = m_codepoints[2] = m_codepoints[3] = 0;
    }
  }
  endUnit(*this, total);
}

void utf8_iterator::import_next_nfd_codepoint() {
  if (!startUnit(*this)) return;
  std::size_t len;
  utf8proc_int32_t cp = readCodePoint(m_pNext, len);
  m_codepoints[0] = static_cast<char32_t>(cp);
  m_codepoints[1] = m_codepoints[2] = m_codepoints[3] = 0;
  // The valid code point is the last part of the bytes read.
  std::size_t encoded = 0;
  if (cp >= 0x10000) encoded = 4;
  else if (cp >= 0x800) encoded = 3;
  else if (cp >= 0x80) encoded = 2;
  if (encoded > 1) {
    utf8proc_int32_t parts[4] = {0, 0, 0, 0};
    const auto* s = reinterpret_cast<const utf8proc_uint8_t*>(m_pNext + len - encoded);
    utf8proc_ssize_t n = utf8proc_decompose(s, static_cast<utf8proc_ssize_t>(encoded), parts, 4,
                                            static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_DECOMPOSE));
    if (n > 0 && n <= 4)
      for (int i = 0; i < 4; ++i) m_codepoints[i] = static_cast<char32_t>(i < n ? parts[i] : 0);
  }
  endUnit(*this, len);
}

void utf8_iterator::import_next() {
  switch (m_mode) {
  case eModeComposed: import_next_nfc_codepoint(); break;
  case eModeDecomposed: import_next_nfd_codepoint(); break;
  default: import_next_codepoint(); break;
  }
}

} // namespace qz::string
