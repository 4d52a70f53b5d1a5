#include "gp/Authentication.h"
#include "gp/DebugTrace.h"
#include "gp/URI.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <unistd.h>

namespace {

using namespace QZ::GP;

// Sends the trace to a temporary file and gives back what was written.
class TraceCapture : public ::testing::Test {
protected:
  void SetUp() override {
    m_file = std::tmpfile();
    ASSERT_NE(m_file, nullptr);
    s_fErr = m_file;
  }
  void TearDown() override {
    QZ::GP::fcloseall();
    DebugTrace::clearGroupFilter();
  }
  std::string written() {
    std::string out;
    std::rewind(m_file);
    for (int c; (c = std::fgetc(m_file)) != EOF;) out.push_back(static_cast<char>(c));
    return out;
  }
  std::FILE* m_file = nullptr;
};

TEST_F(TraceCapture, GroupsDecideWhetherAndHowALineIsWritten) {
  struct Case {
    const char* group;
    const char* expected;
  } cases[] = {
      {nullptr, "hello\n"},          // no group: the text alone
      {"", "hello\n"},               // empty group: the text alone
      {"+skin", "skin: hello\n"},    // forced on, written without the plus
      {"skin", ""},                  // not enabled
      {"-skin", ""},                 // not enabled either
  };
  for (const auto& c : cases) {
    ASSERT_EQ(::ftruncate(fileno(m_file), 0), 0);
    std::rewind(m_file);
    EXPECT_EQ(DebugTrace::isGroupEnabled(c.group), *c.expected != '\0') << (c.group ? c.group : "null");
    DebugTrace::printLine(c.group, "hello");
    EXPECT_EQ(written(), c.expected) << (c.group ? c.group : "null");
  }
}

TEST_F(TraceCapture, EnabledGroupsAndTheFilterReset) {
  DebugTrace::s_setDebugTraceGroups.insert("skin");
  DebugTrace::s_setDebugTraceGroups.insert("-quiet");
  DebugTrace::printLine("skin", "found");
  DebugTrace::printLine("-quiet", "dash");
  DebugTrace::clearGroupFilter();
  EXPECT_FALSE(DebugTrace::isGroupEnabled("skin"));
  DebugTrace::printLine("skin", "lost");
  EXPECT_EQ(written(), "skin: found\nquiet: dash\n");
}

TEST_F(TraceCapture, WritesNoMoreThanTheSequenceHolds) {
  const char text[] = "abcdef";
  DebugTrace::printLine(nullptr, CharSequence<char>(text, 3));
  EXPECT_EQ(written(), "abc\n");
}

TEST(DebugTraceStderr, WithoutAnOutputFileLinesGoToStandardError) {
  ASSERT_EQ(s_fErr, nullptr);
  ::testing::internal::CaptureStderr();
  DebugTrace::printLine("+net", "up");
  DebugTrace::printLine("net", "hidden");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "net: up\n");
  QZ::GP::fcloseall(); // nothing open: nothing happens
  EXPECT_EQ(s_fErr, nullptr);
}

TEST_F(TraceCapture, DecodeUriDecodesEscapesAndPlusSigns) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"file:///Volumes/My%20Disk/a+b.txt", "file:///Volumes/My Disk/a b.txt"},
      {"%41%62%7a%7A", "Abzz"},
      {"%C3%A9t%C3%A9", "\xC3\xA9t\xC3\xA9"},
      {"%FF%00x", std::string("\xFF\0x", 3)}, // bytes are not checked
      {"", ""},
      {"%25", "%"},
  };
  for (const auto& c : cases) EXPECT_EQ(util::decodeURI(c.in), c.out) << c.in;
  EXPECT_EQ(written(), ""); // nothing to report
}

TEST_F(TraceCapture, DecodeUriRefusesMalformedEscapes) {
  const char* malformed[] = {"%", "abc%", "abc%4", "%G1", "%1G", "%zz", "a%%20", "ok%2"};
  // With the group off the result is empty and nothing is written.
  for (const char* in : malformed) EXPECT_EQ(util::decodeURI(in), "") << in;
  EXPECT_EQ(written(), "");
  // With the group on, one line per failed decoding, naming the whole input.
  DebugTrace::s_setDebugTraceGroups.insert("decodeURI");
  EXPECT_EQ(util::decodeURI("a%2"), "");
  EXPECT_EQ(util::decodeURI("%G1 b"), "");
  EXPECT_EQ(written(), "decodeURI: Warning: could not decode URI a%2\n"
                       "decodeURI: Warning: could not decode URI %G1 b\n");
}

TEST(AuthenticationService, StartsOnceUntilStopped) {
  Authentication::stop();
  EXPECT_TRUE(Authentication::start());
  EXPECT_FALSE(Authentication::start());
  Authentication::stop();
  Authentication::stop(); // stopping a stopped service is harmless
  EXPECT_TRUE(Authentication::start());
  Authentication::stop();
}

} // namespace
