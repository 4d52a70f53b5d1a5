#include "gp/Utf8Iterator.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using qz::string::utf8_iterator;

struct Unit {
  char32_t cp;
  std::size_t length;
  bool operator==(const Unit& o) const { return cp == o.cp && length == o.length; }
};

std::ostream& operator<<(std::ostream& os, const Unit& u) {
  return os << "{U+" << std::hex << unsigned(u.cp) << std::dec << ", " << u.length << "}";
}

std::vector<Unit> units(const char* text, int mode) {
  std::vector<Unit> out;
  utf8_iterator it(text, mode);
  for (it.import_next(); it.codepoint() != 0; it.import_next()) {
    out.push_back({it.codepoint(), it.m_unitLength});
    if (out.size() > 64) break;
  }
  return out;
}

TEST(Utf8Iterator, PlainModeGivesEveryCodePoint) {
  EXPECT_EQ(units("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 0),
            (std::vector<Unit>{{U'a', 1}, {0xE9, 2}, {0x20AC, 3}, {0x1F600, 4}}));
  // A combining mark is a unit of its own in mode 0.
  EXPECT_EQ(units("e\xCC\x81", 0), (std::vector<Unit>{{U'e', 1}, {0x301, 2}}));
  EXPECT_TRUE(units("", 0).empty());
}

TEST(Utf8Iterator, ComposedModeJoinsABaseWithItsMarks) {
  // e + U+0301: one unit U+00E9 of three bytes.
  EXPECT_EQ(units("e\xCC\x81" "x", 1), (std::vector<Unit>{{0xE9, 3}, {U'x', 1}}));
  // e + four marks: the fourth mark is a unit of its own.
  const char* fourMarks = "e\xCC\x81\xCC\x81\xCC\x81\xCC\x81";
  auto u = units(fourMarks, 1);
  ASSERT_EQ(u.size(), 2u);
  EXPECT_EQ(u[0], (Unit{0xE9, 7}));
  EXPECT_EQ(u[1], (Unit{0x301, 2}));
  // Marks with no composed form leave the base as the current code point.
  EXPECT_EQ(units("q\xCC\x81", 1), (std::vector<Unit>{{U'q', 3}}));
  // A mark outside U+0300..U+036F is not taken.
  EXPECT_EQ(units("a\xE2\x83\x97", 1), (std::vector<Unit>{{U'a', 1}, {0x20D7, 3}}));
}

TEST(Utf8Iterator, ComposedModeKeepsTheMarksOfAUnitInItsSlots) {
  utf8_iterator it("q\xCC\x81\xCC\x82", 1);
  it.import_next_nfc_codepoint();
  EXPECT_EQ(it.m_codepoints[0], U'q');
  EXPECT_EQ(it.m_unitLength, 5u);
  it.import_next_nfc_codepoint();
  EXPECT_EQ(it.codepoint(), 0u);
}

TEST(Utf8Iterator, DecomposedModeSplitsIntoTheSlots) {
  utf8_iterator it("\xC3\xA9" "a\xEA\xB0\x80", 2);
  it.import_next_nfd_codepoint();
  EXPECT_EQ(it.m_codepoints[0], U'e');
  EXPECT_EQ(it.m_codepoints[1], 0x301u);
  EXPECT_EQ(it.m_unitLength, 2u);
  it.import_next_nfd_codepoint();
  EXPECT_EQ(it.m_codepoints[0], U'a');
  EXPECT_EQ(it.m_codepoints[1], 0u);
  it.import_next_nfd_codepoint(); // Hangul GA: two jamo
  EXPECT_EQ(it.m_codepoints[0], 0x1100u);
  EXPECT_EQ(it.m_codepoints[1], 0x1161u);
  EXPECT_EQ(it.m_unitLength, 3u);
  it.import_next_nfd_codepoint();
  EXPECT_EQ(it.codepoint(), 0u);
}

TEST(Utf8Iterator, StepsOverInvalidBytesInEveryMode) {
  const char* text = "\xFF" "a\xC3" "b\x80\xE2\x82";
  for (int mode : {0, 1, 2}) {
    auto u = units(text, mode);
    ASSERT_EQ(u.size(), 2u) << mode;
    EXPECT_EQ(u[0], (Unit{U'a', 2})) << mode;
    EXPECT_EQ(u[1], (Unit{U'b', 2})) << mode;
  }
  // Only invalid bytes: the pass ends at once, having moved past them.
  utf8_iterator it("\x80\x80", 0);
  it.import_next();
  EXPECT_EQ(it.codepoint(), 0u);
}

TEST(Utf8Iterator, PositionsAndEquality) {
  const char* text = "ab";
  utf8_iterator a(text, 0), b(text, 0), none;
  EXPECT_TRUE(a == b);
  a.import_next();
  EXPECT_EQ(a.position(), text);
  EXPECT_TRUE(a == b); // both at the first byte
  a.import_next();
  EXPECT_EQ(a.position(), text + 1);
  EXPECT_FALSE(a == b);
  // An iterator over nothing stays put and reports code point 0.
  none.import_next_codepoint();
  none.import_next_nfc_codepoint();
  none.import_next_nfd_codepoint();
  EXPECT_EQ(none.codepoint(), 0u);
  EXPECT_NE(none.position(), nullptr);
  EXPECT_EQ(*none.position(), '\0');
  utf8_iterator other;
  EXPECT_TRUE(none == other);
}

} // namespace
