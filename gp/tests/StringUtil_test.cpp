/*
 * Checks text conversion between UTF-8 and UTF-16, the ASCII copy, the caseless search and the
 * locale support for upper case. One table of UTF-8 inputs runs through three conversion routes,
 * and a second table does the same from UTF-16, so the routes must agree on which units they drop.
 * The search tests count positions in bytes of the UTF-8 text, not in characters. The locale tests
 * depend on which locales the machine has installed.
 */
#include "gp/StringUtil.h"

#include "src/Text/TextLocale_GP.h"

#include <gtest/gtest.h>

namespace {

using namespace QZ::GP;

std::u16string u16(std::initializer_list<char16_t> units) { return std::u16string(units); }

struct Utf8Case {
  const char* name;
  std::string in;
  std::u16string utf16; // the UTF-16 form of what survives
  std::string utf8;     // the filtered UTF-8 form
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// raw, partly invalid bytes.
void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }

class Utf8Conversion : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Conversion, DropsWhatIsNotValidAndKeepsTheRest) {
  const Utf8Case& c = GetParam();
  EXPECT_EQ((details::utf_to_utf<char16_t, char, true>::apply(c.in)), c.utf16);
  EXPECT_EQ(StringUtil::fromUTF_filter<char>(c.in), c.utf8);
  utf_to_utf_chseqref<unsigned short, char> held(c.in);
  // Has to be an ASSERT: the loop below indexes c.utf16 by the held length and would read past its
  // end if the two differed.
  ASSERT_EQ(held.length(), c.utf16.size());
  for (std::size_t i = 0; i < held.length(); ++i) EXPECT_EQ(held.data()[i], c.utf16[i]);
}

// Several literals are split because a hex escape takes in all hex digits that follow: "\xC3" "A"
// must not become one escape. In that case C3 wants a continuation byte, gets A, and only C3 is
// dropped. E2 82 then lacks its third byte, so both go and B stays. The embedded zero needs the
// explicit length 3, or the string would end after a.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Conversion,
    ::testing::Values(
        Utf8Case{"ascii", "abc", u"abc", "abc"},
        Utf8Case{"all_widths", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", u16({u'a', 0xE9, 0x20AC, 0xD83D, 0xDE00}),
                 "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        Utf8Case{"overlong", "a\xC0\xAF" "b\xE0\x80\xAF" "c", u"abc", "abc"},
        Utf8Case{"surrogate_code_point", "a\xED\xA0\x80" "b", u"ab", "ab"},
        Utf8Case{"above_10FFFF", "a\xF4\x90\x80\x80" "b", u"ab", "ab"},
        Utf8Case{"lead_without_trail_keeps_next", "\xC3" "A\xE2\x82" "B", u"AB", "AB"},
        Utf8Case{"stray_continuation", "\x80" "a\xBF", u"a", "a"},
        Utf8Case{"truncated_at_end", "ok\xF0\x9F\x98", u"ok", "ok"},
        Utf8Case{"invalid_lead_bytes", "\xF5\xFF" "x\xFE", u"x", "x"},
        Utf8Case{"embedded_zero_is_valid", std::string("a\0b", 3), std::u16string(u"a\0b", 3),
                 std::string("a\0b", 3)}),
    [](const auto& info) { return std::string(info.param.name); });

// Only complete pairs survive: D83D DE00 becomes the four bytes of U+1F600, while half a pair
// vanishes without a replacement character.
TEST(Utf16Conversion, DropsLoneAndTruncatedSurrogates) {
  struct Case {
    std::u16string in;
    std::string out;
  } cases[] = {
      {u16({0xD83D, 0xDE00}), "\xF0\x9F\x98\x80"},
      {u16({0xD83D, u'A'}), "A"},          // lone high surrogate; the next unit survives
      {u16({u'A', 0xDE00, u'B'}), "AB"},   // lone low surrogate
      {u16({u'A', 0xD83D}), "A"},          // truncated at the end
      {u16({0xE9, 0x20AC}), "\xC3\xA9\xE2\x82\xAC"},
      {u"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StringUtil::fromUTF_filter<char16_t>(c.in), c.out);
    EXPECT_EQ(StringUtil::fromUTF(c.in.data(), c.in.size()), c.out);
    EXPECT_EQ((details::utf_to_utf<char, char16_t, true>::apply(c.in)), c.out);
  }
  // A null pointer is accepted when the length is 0.
  EXPECT_EQ(StringUtil::fromUTF<char16_t>(nullptr, 0), "");
}

// The copy is all or nothing: one byte from 0x80 up, or a zero byte, at any position makes the
// whole result empty. A refusal therefore looks the same as empty input.
TEST(FromAscii, CopiesPlainAsciiAndRefusesAnythingElse) {
  EXPECT_EQ(StringUtil::fromAscii("Hello World 123"), "Hello World 123");
  EXPECT_EQ(StringUtil::fromAscii(""), "");
  EXPECT_EQ(StringUtil::fromAscii("caf\xC3\xA9"), "");
  EXPECT_EQ(StringUtil::fromAscii("abc\x80"), "");  // the offending byte last
  EXPECT_EQ(StringUtil::fromAscii("\xFF" "abc"), "");
  EXPECT_EQ(StringUtil::fromAscii(std::string("a\0b", 3)), "");
}

// Results are byte offsets. In the sharp s case that letter takes bytes 4 and 5, e is 6 and the
// blank 7, so the match starts at 8.
TEST(FindNoCase, FindsAndMissesAsExpected) {
  const auto npos = std::string::npos;
  struct Case {
    const char* text;
    const char* pattern;
    std::size_t start;
    std::size_t expected;
  } cases[] = {
      {"the quick brown fox", "QUICK", 0, 4},
      {"the quick brown fox", "QUICK", 5, npos},  // one past the only occurrence
      {"the quick brown fox", "fox jumps", 0, npos}, // longer than the rest of the text
      {"the quick brown fox", "", 7, 7},          // empty pattern at the start position
      {"the quick brown fox", "", 19, npos},      // ... unless that is the end
      {"the quick brown fox", "x", 40, npos},     // start beyond the text
      {"abcabc", "ABC", 1, 3},
      {"", "a", 0, npos},
      {"stra\xC3\x9F" "e caf\xC3\xA9", "CAF\xC3\x89", 0, 8}, // non-ASCII upper case
      {"\xC3\xA9t\xC3\xA9", "\xC3\x89T", 0, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(StringUtil::findPosOfSubStringNoCase(c.text, c.pattern, c.start), c.expected)
        << c.text << " / " << c.pattern << " @" << c.start;
}

TEST(FindNoCase, StepsOverInvalidBytes) {
  // Invalid bytes never match letters and do not stop the search.
  EXPECT_EQ(StringUtil::findPosOfSubStringNoCase("\xFF\xC3" "ab\x80" "cd", "CD", 0), 5u);
  EXPECT_EQ(StringUtil::findPosOfSubStringNoCase("\xFF" "ab", "\xC3\xA9", 0), std::string::npos);
}

TEST(TextLocale, FallsBackWhenALocaleIsMissing) {
  // The list is tried in order and a name that cannot be loaded is passed over. If none loads, the
  // result is the classic "C" locale.
  EXPECT_EQ(DETAIL::firstAvailableLocale({"xx_NOWHERE.UTF-8", "C.UTF-8"}).name(), "C.UTF-8");
  EXPECT_EQ(DETAIL::firstAvailableLocale({"xx_NOWHERE.UTF-8"}).name(), "C");
  std::string name = DETAIL::textLocale().name();
  EXPECT_TRUE(name == "en_US.UTF-8" || name == "C.UTF-8") << name;
}

TEST(TextLocale, MapsToUpperCase) {
  EXPECT_EQ(DETAIL::toUpperCodePoint(U'a'), U'A');
  EXPECT_EQ(DETAIL::toUpperCodePoint(U'Z'), U'Z');
  EXPECT_EQ(DETAIL::toUpperCodePoint(U'1'), U'1');
  EXPECT_EQ(DETAIL::toUpperCodePoint(0xE9), 0xC9u);      // e acute
  EXPECT_EQ(DETAIL::toUpperCodePoint(0x3B1), 0x391u);    // alpha
  // One past the last code point, 0x10FFFF: the value comes back unchanged.
  EXPECT_EQ(DETAIL::toUpperCodePoint(0x110000), 0x110000u);
}

} // namespace
