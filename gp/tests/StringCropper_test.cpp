/*
 * Drives the cropping of text to a pixel width in its numbered modes, with a made-up font in place
 * of a real one. Two callbacks, handed over with each call, measure a text and say how many of its
 * bytes fit a width; tables of cases give mode, marker, text, width and the expected result. Later
 * tests cover limits over many widths, abbreviations, and the folder aliases, which live in shared
 * variables that a fixture saves, clears and puts back.
 */
#include "gp/FileSystem.h"
#include "gp/StringCropper.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using QZ::GP::CharSequence;
using QZ::GP::StringCropper;
namespace DETAIL = QZ::GP::DETAIL;

// In UTF-8 the bytes after a character's first have the form 10xxxxxx; masked with C0 they give 80
// and are not counted. C3 BC is thus one unit, and a lone FF counts as one too.
bool startsUnit(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

// A monospace font: every character (and every stray byte) is 10 px wide.
int measure(const char* text) {
  int units = 0;
  for (const char* p = text; *p; ++p) units += startsUnit(*p);
  return units * 10;
}

// Bytes of the whole characters that fit the width.
int fit(const char* text, int width) {
  // With width 25 two characters are allowed; the walk stops at the first byte of the third and
  // returns 2 for "Hello". Stopping at a first byte keeps the trailing bytes of the last character
  // that fits.
  int allowed = width / 10, units = 0;
  if (width <= 0) return 0;
  const char* p = text;
  for (; *p; ++p) {
    if (startsUnit(*p) && units++ == allowed) break;
  }
  return static_cast<int>(p - text);
}

std::string crop(StringCropper::eCropMode mode, const char* marker, const std::string& text, int width) {
  return StringCropper(mode, marker).cropString(text, width, measure, fit);
}

// The mode is a plain int so that values outside the enumeration, such as 10 and -1, can be
// tested.
struct Case {
  int mode;
  const char* marker;
  std::string text;
  int width;
  std::string expected;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << "mode " << c.mode << " [" << c.marker << "] \"" << c.text << "\" @" << c.width;
}

class Crop : public ::testing::TestWithParam<Case> {};

TEST_P(Crop, GivesTheExpectedText) {
  const Case& c = GetParam();
  EXPECT_EQ(crop(static_cast<StringCropper::eCropMode>(c.mode), c.marker, c.text, c.width), c.expected);
}

// At 10 px a character, these three texts are 110, 200 and 460 px wide.
const std::string kHello = "Hello World";
const std::string kAlpha = "abcdefghijklmnopqrst";
const std::string kPath = "/Users/anna/Documents/Projects/2024/report.pdf";

INSTANTIATE_TEST_SUITE_P(
    CopyAndUnknownModes, Crop,
    ::testing::Values(Case{0, "...", kHello, 5, kHello}, Case{0, "", kHello, -3, kHello},
                      Case{10, "...", kHello, 5, kHello}, Case{-1, "...", kHello, 5, kHello}));

// Width 80 holds eight characters; the marker takes three and the first five of the text stay.
// Characters are counted, not bytes: in the last case 60 px hold five letters, two of them two
// bytes long, and the ellipsis.
INSTANTIATE_TEST_SUITE_P(
    AppendMarker, Crop,
    ::testing::Values(Case{1, "...", kHello, 200, kHello},           // fits: unchanged
                      Case{1, "...", kHello, 80, "Hello..."},
                      Case{1, "...", kHello, 30, "..."},               // nothing but the marker
                      Case{1, "...", kHello, 25, "He"},                // marker too wide: prefix alone
                      Case{1, ".", kHello, 5, ""},
                      Case{1, "", kHello, 45, "Hell"},
                      Case{1, "\xE2\x80\xA6", "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln", 60,
                           "Gr\xC3\xBC\xC3\x9F" "e\xE2\x80\xA6"}));

INSTANTIATE_TEST_SUITE_P(
    PrependMarker, Crop,
    ::testing::Values(Case{2, "...", kHello, 80, "...World"},
                      Case{2, "...", kHello, 30, "..."},
                      // Without a usable marker the rest still fits the width.
                      Case{2, "", kHello, 45, "orld"},
                      Case{2, "......", kHello, 45, "orld"},
                      Case{2, "\xE2\x80\xA6", "K\xC3\xB6ln \xC3\xBC" "ber alles", 50, "\xE2\x80\xA6" "lles"}));

// Whole folders in the middle give way to the marker while the last component stays. At 200 the
// result has 18 characters, and either neighbouring folder would push it past 20; at 250 "/Users"
// fits, making 24. The shortest such form, with a slash before the marker, needs 130 px, so at 129
// the marker simply replaces the front.
INSTANTIATE_TEST_SUITE_P(
    Path, Crop,
    ::testing::Values(Case{3, "\xE2\x80\xA6", kPath, 1000, kPath},
                      Case{3, "\xE2\x80\xA6", kPath, 200, "/\xE2\x80\xA6/2024/report.pdf"},
                      Case{3, "\xE2\x80\xA6", kPath, 250, "/Users/\xE2\x80\xA6/2024/report.pdf"},
                      Case{3, "\xE2\x80\xA6", kPath, 129, "\xE2\x80\xA6/report.pdf"}, // no room: as mode 2
                      Case{3, "\xE2\x80\xA6", "/Users/anna/Documents/", 150, "/\xE2\x80\xA6/Documents/"},
                      Case{3, "[...]", kPath, 40, ".pdf"},                   // marker too wide: as mode 2
                      Case{3, "...", "averyveryverylongname.txt", 100, "...ame.txt"}, // no "/": as mode 2
                      Case{3, "...", "longname/", 50, "...e/"}));                 // one "/": as mode 2

// Each step runs over the whole text before the width decides on the next, so a result can be
// narrower than asked. "Mississippi Queue" is 170 px, 160 without the space; at 150, collapsing
// the runs ends at 130.
INSTANTIATE_TEST_SUITE_P(
    Shrink, Crop,
    ::testing::Values(Case{5, "", "a b, c d!", 70, "ab,cd!"}, // spaces go first
                      Case{5, "", "a b, c d!", 50, "abcd"},   // then punctuation
                      Case{5, "", "Mississippi Queue", 200, "Mississippi Queue"},
                      Case{5, "", "Mississippi Queue", 160, "MississippiQueue"},
                      Case{5, "", "Mississippi Queue", 150, "MisisipiQueue"}, // runs collapsed
                      Case{5, "", "Mississippi Queue", 100, "MisisipiQ"},     // pairs of vowels
                      Case{5, "", "Mississippi Queue", 60, "MsspQ"},          // single vowels
                      Case{5, "", "Mississippi Queue", 30, "Mss"},            // then cut
                      Case{5, "", "Mississippi Queue", 0, ""},
                      Case{5, "", "na\xC3\xAFve caf\xC3\xA9", 70, "navecaf"})); // non-ASCII bytes removed

// First the words are joined with capitals, 22 characters; then runs are collapsed, 21, and vowels
// dropped, 15. After that longer words are limited to 5, 4, 3 and 2 letters, giving 14, 13, 11 and
// 9 characters, while "42x" stays whole. If even 9 are too many, the end is cut.
INSTANTIATE_TEST_SUITE_P(
    ShrinkWords, Crop,
    ::testing::Values(Case{6, "", "hello wonderful world 42x", 250, "hello wonderful world 42x"},
                      Case{6, "", "hello wonderful world 42x", 220, "HelloWonderfulWorld42x"},
                      Case{6, "", "hello wonderful world 42x", 210, "HeloWonderfulWorld42x"},
                      Case{6, "", "hello wonderful world 42x", 150, "HlWndrflWrld42x"},
                      Case{6, "", "hello wonderful world 42x", 140, "HlWndrfWrld42x"},
                      Case{6, "", "hello wonderful world 42x", 130, "HlWndrWrld42x"},
                      Case{6, "", "hello wonderful world 42x", 110, "HlWndWrl42x"},
                      Case{6, "", "hello wonderful world 42x", 90, "HlWnWr42x"},
                      Case{6, "", "hello wonderful world 42x", 50, "HlWnW"}, // no step is enough
                      Case{6, "", "hello wonderful world 42x", -5, ""}));

INSTANTIATE_TEST_SUITE_P(
    Middle, Crop,
    ::testing::Values(Case{8, "\xE2\x80\xA6", kAlpha, 110, "abcde\xE2\x80\xA6pqrst"},
                      Case{8, "\xE2\x80\xA6", kAlpha, 200, kAlpha},
                      Case{8, "\xE2\x80\xA6", kAlpha, 10, "\xE2\x80\xA6"},
                      Case{8, "[...]", kAlpha, 40, "abcd"})); // marker too wide: as mode 1

// At 110 three characters go to the marker and eight are split four and four. An odd remainder
// favours the end: at 100, nine become four and five. At 120 the end part is "again" with a space
// before it, which is dropped, so the result is 110 px wide.
INSTANTIATE_TEST_SUITE_P(
    MiddleByCharacters, Crop,
    ::testing::Values(Case{9, "...", kAlpha, 110, "abcd...qrst"},
                      Case{9, "...", kAlpha, 30, ".st"}, // the marker gives way too
                      Case{9, "\xE2\x80\xA6", "hello big world again", 100, "hell\xE2\x80\xA6" "again"},
                      Case{9, "\xE2\x80\xA6", "hello big world again", 120, "hello\xE2\x80\xA6" "again"}, // space trimmed
                      Case{9, "...", kAlpha, -10, ""}));

TEST(StringCropper, EmptyTextGivesEmptyStringInEveryMode) {
  for (int mode = 0; mode <= 10; ++mode)
    for (int width : {-5, 0, 100})
      EXPECT_EQ(crop(static_cast<StringCropper::eCropMode>(mode), "...", "", width), "") << mode;
  StringCropper plain;
  EXPECT_EQ(plain.getMode(), StringCropper::eCropCopy);
  EXPECT_EQ(plain.getMarker(), "");
  EXPECT_EQ(plain.cropString("abc", 0, measure, fit), "abc");
}

TEST(StringCropper, ResultsFitWheneverTheMarkerDoes) {
  // Includes multi-byte characters and bytes that are not valid UTF-8.
  const std::string texts[] = {kPath, "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln, sch\xC3\xB6n!",
                               "bad \xC3 bytes \x80\xFF here/and/there \xE2\x82", "a b  c   d"};
  for (int mode = 1; mode <= 9; ++mode) {
    for (const std::string& text : texts) {
      for (int width = 0; width <= measure(text.c_str()) + 10; width += 3) {
        StringCropper cropper(static_cast<StringCropper::eCropMode>(mode), "..");
        std::string result = cropper.cropString(text, width, measure, fit);
        // Modes 1 to 4 are held to the width once the 20 px marker fits; from mode 5 on the limit
        // must hold at each width tried.
        if (width >= measure("..") || mode >= 5) {
          EXPECT_LE(measure(result.c_str()), width) << "mode " << mode << " width " << width << " \"" << text << "\"";
        }
      }
    }
  }
}

TEST(StringCropper, AbbreviationsComeFirstLongestKeyFirst) {
  StringCropper cropper(StringCropper::eCropAbbreviate, "");
  // One key begins the other, so the order matters: trying "Wonder" first would turn "Wonderful"
  // into "Wful". Case is ignored in the match, as the capitals in the texts show.
  cropper.addAbbreviation("Wonder", "W");
  cropper.addAbbreviation("Wonderful", "Wdf");
  auto run = [&](const std::string& text, int width) { return cropper.cropString(text, width, measure, fit); };
  EXPECT_EQ(run("hello WONDERFUL world 42x", 250), "hello WONDERFUL world 42x");
  EXPECT_EQ(run("hello WONDERFUL world 42x", 220), "hello Wdf world 42x");
  // Each replacement is checked: the first one is enough here.
  EXPECT_EQ(run("Wonderful wonderful", 130), "Wdf wonderful");
  EXPECT_EQ(run("Wonderful wonderful", 70), "Wdf Wdf");
  // No abbreviation is enough: the words are shrunk after the replacements.
  EXPECT_EQ(run("hello WONDERFUL world 42x", 150), "HeloWdfWorld42x");
  // Without abbreviations mode 7 is mode 6.
  EXPECT_EQ(crop(StringCropper::eCropAbbreviate, "", "hello wonderful world 42x", 140), "HlWndrfWrld42x");
  // Orders longer keys first and keys of equal length alphabetically, so a map sorted this way
  // offers the longest match first.
  StringCropper::AbbreviationCompare less;
  EXPECT_TRUE(less("longer", "short"));
  EXPECT_TRUE(less("abc", "abd"));
  EXPECT_FALSE(less("abd", "abc"));
}

// Replaces the process-wide folder aliases for one test.
class FolderAliases : public ::testing::Test {
protected:
  void SetUp() override {
    m_saved = DETAIL::s_mapSymbolicFolders;
    m_savedInit = DETAIL::s_bSymbolicFoldersInitialized;
    DETAIL::s_mapSymbolicFolders.clear();
    // Marks the aliases as filled, so that this machine's own folders are not added to the emptied
    // map.
    DETAIL::s_bSymbolicFoldersInitialized = true;
  }
  void TearDown() override {
    DETAIL::s_mapSymbolicFolders = m_saved;
    DETAIL::s_bSymbolicFoldersInitialized = m_savedInit;
  }
  StringCropper::AbbreviationMap m_saved;
  bool m_savedInit = false;
};

TEST_F(FolderAliases, AddAliasNamesTheLastComponent) {
  // A trailing slash is dropped before the last component is taken. A path without a slash and the
  // root give no alias, so two entries remain.
  DETAIL::addAlias(boost::filesystem::path("/home/tester/"));
  DETAIL::addAlias(boost::filesystem::path("/home/tester/Documents"));
  DETAIL::addAlias(boost::filesystem::path("noslash"));
  DETAIL::addAlias(boost::filesystem::path("/"));
  const StringCropper::AbbreviationMap expected = {{"/home/tester", "[tester]"},
                                                   {"/home/tester/Documents", "[Documents]"}};
  EXPECT_EQ(DETAIL::s_mapSymbolicFolders, expected);
}

TEST_F(FolderAliases, PathModeReplacesTheLongestLeadingFolder) {
  DETAIL::addAlias(boost::filesystem::path("/home/tester"));
  DETAIL::addAlias(boost::filesystem::path("/home/tester/Documents"));
  auto run = [](const std::string& text, int width) { return crop(StringCropper::eCropPathAlias, "...", text, width); };
  // Both folders match here and the longer key wins. The alias is used even though the text would
  // fit 1000 px unchanged.
  EXPECT_EQ(run("/home/tester/Documents/a.txt", 1000), "[Documents]/a.txt");
  // A folder that sorts before the longer key still gets its alias.
  EXPECT_EQ(run("/home/tester/Aardvark/b.txt", 1000), "[tester]/Aardvark/b.txt");
  EXPECT_EQ(run("/home/tester", 1000), "[tester]");
  // Only whole folder names count.
  EXPECT_EQ(run("/home/testers/x", 1000), "/home/testers/x");
  EXPECT_EQ(run("/etc/hosts", 1000), "/etc/hosts");
  // The aliased path is then cropped as in mode 3.
  EXPECT_EQ(run("/home/tester/Documents/2024/May/report.pdf", 300), "[Documents]/.../May/report.pdf");
  // Mode 3 leaves folders alone.
  EXPECT_EQ(crop(StringCropper::eCropPath, "...", "/home/tester/Documents/a.txt", 1000),
            "/home/tester/Documents/a.txt");
}

TEST_F(FolderAliases, InitFillsOnceFromTheStandardFolders) {
  DETAIL::s_bSymbolicFoldersInitialized = false;
  DETAIL::initFileNameAliasMap(); // folders the system cannot name are left out, without an error
  EXPECT_TRUE(DETAIL::s_bSymbolicFoldersInitialized);
  std::string home = qz::filesystem::to_utf8_string(qz::filesystem::home_dir());
  // Brings the path to the form in which aliases are stored, without a trailing slash; a home of
  // "/" has no alias and is left out of the check.
  if (home.size() > 1 && home.back() == '/') home.pop_back();
  if (home.rfind('/') != std::string::npos && home != "/") {
    ASSERT_EQ(DETAIL::s_mapSymbolicFolders.count(home), 1u) << home;
    EXPECT_EQ(DETAIL::s_mapSymbolicFolders[home], "[" + home.substr(home.rfind('/') + 1) + "]");
  }
  // Emptied while the flag stays true: if the second call went by the map being empty, it would
  // fill it again.
  DETAIL::s_mapSymbolicFolders.clear();
  DETAIL::initFileNameAliasMap(); // already filled: nothing happens
  EXPECT_TRUE(DETAIL::s_mapSymbolicFolders.empty());
}

} // namespace
