// The style parser: byte-order marks, message filing and sinks, constants
// across imports, and imports of files (found, missing, recursive, relative
// to the importer, refused).

#include "StyleTestSupport.h"

#include "gp/Stream.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace QZ::VWK::StyleTest {
namespace {

namespace fs = boost::filesystem;

// The encoding is checked for refused texts too: the parser reports which mark it found even when
// it parses nothing.
struct BomCase {
  const char* what;
  std::string bytes;
  bool ok;
  StyleParser2::eEncoding encoding;
  std::string rules;
  std::string errors;
};

void PrintTo(const BomCase& c, std::ostream* os) { *os << c.what; }

class ByteOrderMarks : public ::testing::TestWithParam<BomCase> {};

TEST_P(ByteOrderMarks, DecideWhatIsParsed) {
  const BomCase& c = GetParam();
  // A writable copy, because data() of the const parameter would give a const pointer. It is
  // declared before the stream so that the buffer outlives it.
  std::string bytes = c.bytes;
  GP::MemoryStream stream;
  ASSERT_TRUE(stream.init(GP::IStorage::eRead, bytes.data(), bytes.size()));
  StyleParser2 parser;
  EXPECT_EQ(parser.processStream(stream, "sheet.txt"), c.ok);
  EXPECT_EQ(parser.getEncoding(), c.encoding);
  EXPECT_EQ(rulesText(parser), c.rules);
  EXPECT_EQ(errorsText(parser), c.errors);
}

const std::string kRefused = "0: Unsupported buffer encoding";
// Texts with zero bytes need an explicit length, or the string would end at the first zero. The
// UTF-32 LE mark begins with the same two bytes as the UTF-16 LE mark, so the longer one has to be
// recognised first. Literals are split after \xBF and \xFE because a hex escape would swallow the
// following A.
const BomCase kBoms[] = {
    {"no mark", "A{w:1}", true, StyleParser2::eNone, "L0 A { w=i1/0; }", ""},
    {"UTF-8 mark is skipped", "\xEF\xBB\xBF" "A{w:1}", true, StyleParser2::eUTF8, "L0 A { w=i1/0; }", ""},
    {"UTF-16 BE refused", std::string("\xFE\xFF\0A\0{", 6), false, StyleParser2::eUTF16BE, "", kRefused},
    {"UTF-16 LE refused", std::string("\xFF\xFE" "A\0{\0", 6), false, StyleParser2::eUTF16LE, "", kRefused},
    {"UTF-32 BE refused", std::string("\0\0\xFE\xFF\0\0\0A", 8), false, StyleParser2::eUTF32BE, "", kRefused},
    {"UTF-32 LE refused", std::string("\xFF\xFE\0\0A\0\0\0", 8), false, StyleParser2::eUTF32LE, "", kRefused},
    {"three bytes are too short for a mark", "\xEF\xBB\xBF", true, StyleParser2::eNone, "",
     "1: Expecting statement, whitespace or eoi"},
    {"empty text", "", true, StyleParser2::eNone, "", ""},
};
INSTANTIATE_TEST_SUITE_P(Parser, ByteOrderMarks, ::testing::ValuesIn(kBoms));

TEST(StyleParser2, ProcessStringKeepsAMark) {
  StyleParser2 parser;
  // Only the stream route is shown to skip the mark. Here it reaches the grammar as ordinary text,
  // and the skip to the line end takes the rule with it.
  EXPECT_TRUE(parser.processString(std::string("\xEF\xBB\xBF" "A{w:1}")));
  EXPECT_EQ(rulesText(parser), "");
  EXPECT_EQ(errorsText(parser), "1: Expecting statement, whitespace or eoi");
  EXPECT_EQ(parser.getRules().size(), 0u);
}

TEST(StyleParser2, ProcessStringStopsAtZeroByte) {
  StyleParser2 parser;
  const char text[] = "A{w:1}\0B{w:2}";
  // The length leaves out the terminator but includes the zero in the middle and the second rule:
  // 13 bytes. So it is the parser that stops at the zero, not the sequence.
  EXPECT_TRUE(parser.processString(GP::CharSequence<char>(text, sizeof text - 1)));
  EXPECT_EQ(rulesText(parser), "L0 A { w=i1/0; }");
}

TEST(StyleParser2, MessagesGoToEverySinkInOrder) {
  std::vector<std::string> first;
  // The sink list is static and this lambda refers to a local vector, so it has to be removed
  // before the test ends.
  StyleSheetErrorsLogSource::m_logSinks.push_back([&](std::string m) { first.push_back(m); });
  SinkRecorder second;
  StyleParser2 parser;
  parser.processString(std::string("A{w:1 2}\n@define $c 1;\n@define $c 2;"));
  // begin() is the lambda above only if no other sink was registered before this test; the
  // recorder came later and stays.
  StyleSheetErrorsLogSource::m_logSinks.erase(StyleSheetErrorsLogSource::m_logSinks.begin());
  const std::vector<std::string> expected = {
      "Stylesheet error: :1 - PARSER ERROR at line 1: Expecting } or ;",
      "Stylesheet error: :3 - PARSER ERROR at line 3: constant already defined",
  };
  EXPECT_EQ(first, expected);
  EXPECT_EQ(second.messages, expected);
  // Filed under the parser's path, by line.
  ASSERT_EQ(parser.getErrors().count(""), 1u);
  EXPECT_EQ(parser.getErrors().at("").size(), 2u);
}

TEST(StyleParser2, SelectorsRecordTheirFile) {
  StyleParser2 parser;
  parser.processString(std::string("A{w:1}"));
  ASSERT_EQ(parser.getRules().size(), 1u);
  EXPECT_EQ(parser.getRules()[0].selectors[0].getFile().string(), "(StyleParser2::processString)");
}

// Sheets in a temporary folder, parsed with processFile.
class Imports : public ::testing::Test {
protected:
  void SetUp() override {
    m_dir = fs::temp_directory_path() / fs::unique_path("style-imports-%%%%%%%%");
    fs::create_directories(m_dir / "sub");
    // canonical() needs an existing path, so it runs after the folders are made. It resolves links
    // in the temporary path, so that path() gives the same text as the parser's messages and
    // import list.
    m_dir = fs::canonical(m_dir);
  }
  void TearDown() override { fs::remove_all(m_dir); }

  void write(const std::string& name, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is parsed. Binary mode keeps line ends as written.
    std::ofstream(m_dir / name, std::ios::binary) << text;
  }
  std::string path(const std::string& name) const { return (m_dir / name).string(); }

  // Parses main.txt; returns the rules.
  std::string parseMain(StyleParser2& parser) {
    EXPECT_TRUE(parser.processFile(m_dir / "main.txt"));
    return rulesText(parser);
  }

  fs::path m_dir;
};

TEST_F(Imports, RelativeToTheImporterInTextOrderWithSharedConstants) {
  write("main.txt", "@define $c 7;\n@import url('sub/b.txt');\nM{w:$d}");
  write("sub/b.txt", "B{w:$c}\n@define $d 9;\n@import url(\"c.txt\");\nB2{w:1 2}");
  write("sub/c.txt", "C{w:3}");
  StyleParser2 parser;
  // Rules appear where their import stands: B, then C from the nested sheet, then M. $c passes
  // down into b.txt as 7, and $d, defined there, is known in main.txt afterwards as 9.
  EXPECT_EQ(parseMain(parser), "L0 B { w=i7/0; }\nL0 C { w=i3/0; }\nL3 M { w=i9/0; }");
  // The imported sheet's own error is filed under its path with its own line.
  ASSERT_EQ(parser.getErrors().count(path("sub/b.txt")), 1u);
  EXPECT_EQ(parser.getErrors().at(path("sub/b.txt")).begin()->first, 4u);
  // A selector keeps only the file name, while messages and imports use the full path.
  EXPECT_EQ(parser.getRules()[0].selectors[0].getFile().string(), "b.txt");
  EXPECT_EQ(parser.getImports(), (std::set<std::string>{path("sub/b.txt"), path("sub/c.txt")}));
}

TEST_F(Imports, MissingFileIsReportedAndTriedAgain) {
  write("main.txt", "@import url('nope.txt');\n@import url('nope.txt');\nM{w:1}");
  StyleParser2 parser;
  EXPECT_EQ(parseMain(parser), "L3 M { w=i1/0; }");
  const std::string message = "Failed to import stylesheet " + path("nope.txt");
  EXPECT_EQ(errorsText(parser), "1: " + message + "\n2: " + message);
  // A failed import is not recorded, so the second attempt is made afresh and fails with the same
  // message instead of being called recursive.
  EXPECT_TRUE(parser.getImports().empty());
}

TEST_F(Imports, ASheetImportingItselfIsParsedOnceMore) {
  write("main.txt", "M{w:1}\n@import url('main.txt');");
  StyleParser2 parser;
  // The sheet given to processFile does not count as imported, so its first import of itself is
  // accepted. The inner pass yields M, its own import is refused, and the outer M is the second
  // rule.
  EXPECT_EQ(parseMain(parser), "L0 M { w=i1/0; }\nL0 M { w=i1/0; }");
  EXPECT_EQ(errorsText(parser), "2: recursive import of stylesheet main.txt");
}

TEST_F(Imports, OneFileInManySpellingsIsOneSheet) {
  write("main.txt", "@import url('./main.txt');\n@import url('.//main.txt');\n@import url('sub/../main.txt');\nM{w:1}");
  StyleParser2 parser;
  EXPECT_EQ(parseMain(parser), "L4 M { w=i1/0; }\nL4 M { w=i1/0; }");
  EXPECT_EQ(errorsText(parser),
            // One file: the messages of both levels are filed together, by line.
            "1: recursive import of stylesheet ./main.txt\n2: recursive import of stylesheet .//main.txt\n"
            "2: recursive import of stylesheet .//main.txt\n3: recursive import of stylesheet sub/../main.txt\n"
            "3: recursive import of stylesheet sub/../main.txt");
}

TEST_F(Imports, SecondImportOfANameIsRefused) {
  write("main.txt", "@import url('b.txt');\n@import url('b.txt');");
  write("b.txt", "B{w:1}");
  StyleParser2 parser;
  EXPECT_EQ(parseMain(parser), "L0 B { w=i1/0; }");
  // The message says recursive although b.txt imports nothing: a repeated import is enough.
  EXPECT_EQ(errorsText(parser), "2: recursive import of stylesheet b.txt");
}

TEST_F(Imports, AbsolutePath) {
  write("main.txt", "@import url('" + path("sub/c.txt") + "');");
  write("sub/c.txt", "C{w:3}");
  StyleParser2 parser;
  EXPECT_EQ(parseMain(parser), "L0 C { w=i3/0; }");
  EXPECT_EQ(errorsText(parser), "");
}

TEST_F(Imports, OnlyRegularFilesAreRead) {
  // Opening a FIFO for reading normally blocks until a writer appears, so a parser that opened it
  // without checking the file type would hang this test.
  ASSERT_EQ(::mkfifo(path("fifo.txt").c_str(), 0600), 0);
  fs::create_directories(m_dir / "folder.txt");
  write("main.txt", "@import url('fifo.txt');\n@import url('folder.txt');\nM{w:1}");
  StyleParser2 parser;
  EXPECT_EQ(parseMain(parser), "L3 M { w=i1/0; }");
  EXPECT_EQ(errorsText(parser), "1: Failed to import stylesheet " + path("fifo.txt") +
                                    "\n2: Failed to import stylesheet " + path("folder.txt"));
  EXPECT_FALSE(parser.processFile(m_dir / "fifo.txt"));
}

TEST_F(Imports, NestingStopsAtSixteen) {
  // Twenty files exist, so d17.txt is there and its failure below comes from the depth limit
  // alone. Each sheet imports before its own rule, which puts the deepest rule first.
  for (int i = 0; i < 20; ++i)
    write("d" + std::to_string(i) + ".txt",
          "@import url('d" + std::to_string(i + 1) + ".txt');\nD" + std::to_string(i) + "{w:" + std::to_string(i) + "}");
  StyleParser2 parser;
  ASSERT_TRUE(parser.processFile(m_dir / "d0.txt"));
  // d0.txt plus sixteen nested imports, d1 to d16.
  ASSERT_EQ(parser.getRules().size(), 17u);
  EXPECT_EQ(selectorText(parser.getRules().front().selectors[0]), "D16");
  EXPECT_EQ(selectorText(parser.getRules().back().selectors[0]), "D0");
  ASSERT_EQ(parser.getErrors().count(path("d16.txt")), 1u);
  EXPECT_EQ(parser.getErrors().at(path("d16.txt")).begin()->second,
            "PARSER ERROR at line 1: Failed to import stylesheet " + path("d17.txt"));
}

TEST_F(Imports, ProcessFileOfAMissingFileFilesNothing) {
  StyleParser2 parser;
  EXPECT_FALSE(parser.processFile(m_dir / "none.txt"));
  // Unlike a missing import, a missing top-level file shows only in the return value.
  EXPECT_TRUE(parser.getErrors().empty());
}

} // namespace
} // namespace QZ::VWK::StyleTest

namespace QZ::VWK::StyleTest {
namespace {

// Inputs the fuzz target found; each must parse to its end without a fault.
TEST(StyleParser2, FuzzFindingsParse) {
  for (const char* name : {"crash-long-fraction.txt"}) {
    std::ifstream in(std::string(QZ_TEST_DATA_DIR) + "/stylesheet_fuzz/" + name, std::ios::binary);
    // Without this check a missing data file would read as empty text, which parses successfully,
    // and the test would pass without testing anything.
    ASSERT_TRUE(in) << name;
    // The extra parentheses keep this from being read as a function declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    StyleParser2 parser;
    parser.checkBOM(text);
    EXPECT_TRUE(parser.processBuffer(text, name)) << name;
    // A fresh parser, so that rules and constants of the first run cannot influence this one.
    StyleParser2 second;
    EXPECT_TRUE(second.processString(text)) << name;
  }
}

} // namespace
} // namespace QZ::VWK::StyleTest
