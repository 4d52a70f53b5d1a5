#pragma once
// One pass over zero-terminated UTF-8 text, a code point (or a composed
// character) at a time, for measuring and drawing text.
//
// The owner sets the pointer to the start of the text and the mode, then
// calls the import operation of its mode once to load the first unit and
// again for every step; the pass ends when the current code point is 0.
// Bytes that are not valid UTF-8 are stepped over and never reported.

#include <cstddef>

namespace qz::string {

struct utf8_iterator {
  enum eMode : int { eModePlain = 0, eModeComposed = 1, eModeDecomposed = 2 };

  // The current code point and up to three combining marks that belong to
  // it; 0 in the slots not filled.
  char32_t m_codepoints[4] = {0, 0, 0, 0};
  // The first byte after the current unit; null for an iterator over nothing.
  const char* m_pNext = nullptr;
  // Bytes of the current unit (the code point and the marks taken with it).
  std::size_t m_unitLength = 0;
  int m_mode = eModePlain;

  utf8_iterator() = default;
  utf8_iterator(const char* text, int mode) : m_pNext(text), m_mode(mode) {}

  char32_t codepoint() const { return m_codepoints[0]; }
  // The first byte of the current unit.
  const char* position() const;

  // Mode 0: the next code point.
  void import_next_codepoint();
  // Mode 1: the next code point with up to three following combining marks
  // U+0300..U+036F, composed canonically where Unicode has a composed form.
  void import_next_nfc_codepoint();
  // Mode 2: the next code point, canonically decomposed into the slots.
  void import_next_nfd_codepoint();
  // The import operation of the iterator's mode.
  void import_next();

  friend bool operator==(const utf8_iterator& a, const utf8_iterator& b) { return a.position() == b.position(); }
};

} // namespace qz::string
