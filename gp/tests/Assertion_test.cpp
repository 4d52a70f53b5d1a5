/*
 * Checks what a failed assertion reports and how it ends the process: exit status 1 after a
 * message box, a trap when a second failure starts inside the first, or an exception when that is
 * switched on. The fatal cases run as death tests, so handlers set inside their statements exist
 * only in the child process. The throwing test changes the static switch in this process, and the
 * fixture resets it afterwards.
 */
#include "gp/Assertion.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <csignal>
#include <cstdio>
#include <string>

using namespace QZ::GP;
using ::testing::HasSubstr;

namespace {

class AssertionTest : public ::testing::Test {
protected:
  // The threadsafe style runs the test program afresh for each death test instead of only forking,
  // so the child does not inherit a half-copied set of threads.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  void TearDown() override {
    Assertion::s_bThrowException = false;
    Assertion::s_PreAssertionHandler = nullptr;
    Assertion::s_TerminationHandler = nullptr;
  }
};

} // namespace

TEST_F(AssertionTest, ReportsWithAMessageBoxAndExitStatus1) {
  // The headless message box writes the box to standard error.
  EXPECT_EXIT(Assertion::DoFail("widget.cpp", 12, "Broken state"), ::testing::ExitedWithCode(1),
              HasSubstr("Error widget.cpp:12\n\nBroken state\n[OK]\n"));
  EXPECT_EXIT(Assertion::DoFail("widget.cpp", 12, ""), ::testing::ExitedWithCode(1),
              HasSubstr("Error widget.cpp:12\n\n\n[OK]\n")); // an empty text is present
}

TEST_F(AssertionTest, TextsThatCountAsAbsent) {
  const std::string tooLong(1024, 'x');
  const std::string longest(1023, 'y');
  // A text with a byte outside ASCII is dropped as a whole, leaving the title line followed
  // directly by the button.
  EXPECT_EXIT(Assertion::DoFail("a.cpp", 7, "caf\xC3\xA9"), ::testing::ExitedWithCode(1),
              HasSubstr("Error a.cpp:7\n[OK]\n"));
  EXPECT_EXIT(Assertion::DoFail("a.cpp", 7, nullptr), ::testing::ExitedWithCode(1), HasSubstr("Error a.cpp:7\n[OK]\n"));
  EXPECT_EXIT(Assertion::DoFail("a.cpp", 7, tooLong.c_str()), ::testing::ExitedWithCode(1),
              HasSubstr("Error a.cpp:7\n[OK]\n"));
  // The message is cut to 1,023 bytes.
  EXPECT_EXIT(Assertion::DoFail("a.cpp", 7, longest.c_str()), ::testing::ExitedWithCode(1),
              HasSubstr("Error a.cpp:7\n\n" + std::string(1023 - 15, 'y') + "\n[OK]\n"));
  EXPECT_EXIT(Assertion::DoFail(nullptr, 7, "t"), ::testing::ExitedWithCode(1),
              HasSubstr("Error <unknown file>:7\n\nt\n"));
}

TEST_F(AssertionTest, HandlersRunAroundTheBox) {
  EXPECT_EXIT(
      {
        Assertion::s_PreAssertionHandler = [](const char* file, int line, const char* text) {
          std::fprintf(stderr, "pre %s %d %s\n", file, line, text ? text : "null");
        };
        Assertion::s_TerminationHandler = [] { std::fprintf(stderr, "terminating\n"); };
        Assertion::DoFail("b.cpp", 3, "why");
      },
      ::testing::ExitedWithCode(1), HasSubstr("pre b.cpp 3 why\n"));
  EXPECT_EXIT(
      {
        Assertion::s_TerminationHandler = [] { std::fprintf(stderr, "terminating\n"); };
        Assertion::DoFail("b.cpp", 3, "why");
      },
      ::testing::ExitedWithCode(1), HasSubstr("[OK]\nterminating\n"));
}

TEST_F(AssertionTest, AFailureDuringAnotherStopsWithABreakpointTrap) {
  EXPECT_EXIT(
      {
        Assertion::s_PreAssertionHandler = [](const char*, int, const char*) { Assertion::DoFail("c.cpp", 1, "again"); };
        Assertion::DoFail("c.cpp", 1, "first");
      },
      ::testing::KilledBySignal(SIGTRAP), "");
}

TEST_F(AssertionTest, ThrowsWhenAskedTo) {
  Assertion::s_bThrowException = true;
  try {
    Assertion::DoFail("d.cpp", 42, "thrown");
    FAIL();
  } catch (const Assertion::exception& e) {
    EXPECT_STREQ(e.what(), "Assertion in d.cpp:42 thrown");
    EXPECT_STREQ(e.m_file, "d.cpp");
    EXPECT_EQ(e.m_line, 42);
  }
  try {
    // The non-ASCII text is left out together with the space before it.
    Assertion::DoFail("d.cpp", 42, "\x80");
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Assertion in d.cpp:42");
  }
  const std::string longText(2000, 'z');
  // Built directly, the exception cuts a 2,000-byte text instead of treating it as absent, as
  // DoFail does from 1,024 bytes on.
  Assertion::exception e("f", 1, longText.c_str());
  EXPECT_EQ(std::string(e.what()).size(), 1023u);
}
