/*
 * Checks which trace messages pass the gate and where they end up: in the system log, captured by
 * the fixture, or in a stream picked by the report level. Report level, allowed categories and
 * stream slots are shared by the whole process, so the tests write them directly, trace, and then
 * compare the captured text. The fixture resets them after each test, which keeps the tests
 * independent of their order.
 */
#include "dvl2/Logging.h"

#include <libsystem/Syslog.h>

#include <gtest/gtest.h>

#include <sstream>

using namespace QZ::DVL2;

namespace {

// Puts the load-time settings back after each test.
class LoggingTest : public ::testing::Test {
protected:
  void TearDown() override {
    // Has to equal the load-time value that the first test expects, or that test would fail
    // whenever another ran before it.
    Logging::detail::__reportLevelAsUInt = 2;
    Logging::allowedCategories.clear();
    for (auto*& s : Logging::destinationStream) s = nullptr;
  }
  libsystem::SyslogCapture syslog;
};

} // namespace

TEST_F(LoggingTest, LoadTimeSettingsSendErrorsToTheSystemLogAndDropDetail) {
  EXPECT_EQ(Logging::detail::__reportLevelAsUInt, 2u);
  QZ_DVL2_TRACE(Logging::eLevelDetail, "DFUDevice", "%s: DFU_ABORT failed with status 0x%x (%s)\n", 0xE000404Fu,
                "Pipe has stalled");
  QZ_DVL2_TRACE(Logging::eLevelError, "DFUDevice", "%s: Unsupported wTransferSize (%d)\n", 0);
  Logging::detail::__trace__msg(Logging::eLevelCritical, "%s: critical\n", "X");
  auto m = syslog.messages();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].first, LOG_ERR);
  // The macro fills the first %s with the category, so its callers pass only the remaining
  // arguments.
  EXPECT_EQ(m[0].second, "DFUDevice: Unsupported wTransferSize (0)\n");
  EXPECT_EQ(m[1].first, LOG_CRIT);
}

TEST_F(LoggingTest, TheGateNeedsTheLevelAndForDetailTheCategory) {
  // Detail passes only at level 1 with its category allowed. Error passes at 2 without a category
  // and stops at 3, where critical still passes.
  const struct {
    unsigned reportLevel;
    bool allowed;
    Logging::Level level;
    bool produced;
  } cases[] = {
      {2, true, Logging::eLevelDetail, false}, {1, false, Logging::eLevelDetail, false},
      {1, true, Logging::eLevelDetail, true},  {2, false, Logging::eLevelError, true},
      {3, false, Logging::eLevelError, false}, {3, false, Logging::eLevelCritical, true},
  };
  for (const auto& c : cases) {
    Logging::detail::__reportLevelAsUInt = c.reportLevel;
    Logging::allowedCategories.clear();
    if (c.allowed) Logging::allowedCategories.insert("DFUDevice");
    EXPECT_EQ(Logging::isProduced(c.level, "DFUDevice"), c.produced) << c.reportLevel << " " << c.level;
  }
  EXPECT_FALSE(Logging::isAllowedCategory(nullptr));
}

TEST_F(LoggingTest, DetailWithoutAStreamIsDroppedEvenWhenAllowed) {
  Logging::detail::__reportLevelAsUInt = 1;
  Logging::allowedCategories.insert("DFUDevice");
  QZ_DVL2_TRACE(Logging::eLevelDetail, "DFUDevice", "%s: DFU_GETSTATE failed with status 0x%x (%s)\n", 1u, "x");
  EXPECT_TRUE(syslog.messages().empty());
}

TEST_F(LoggingTest, TheStreamOfTheReportLevelTakesEveryLevelCutAt1023Characters) {
  std::ostringstream out;
  Logging::detail::__reportLevelAsUInt = 1;
  Logging::allowedCategories.insert("DFUDevice");
  // The slot index is the report level, not the message's level, so the error below lands here as
  // well.
  Logging::destinationStream[1] = &out;
  QZ_DVL2_TRACE(Logging::eLevelDetail, "DFUDevice", "%s: DFU_DNLOAD failed with status 0x%x (%s)\n", 0xE00002EDu,
                "device not responding");
  EXPECT_EQ(out.str(), "DFUDevice: DFU_DNLOAD failed with status 0xe00002ed (device not responding)\n");
  out.str("");
  std::string longText(3000, 'x');
  QZ_DVL2_TRACE(Logging::eLevelError, "DFUDevice", "%s: %s\n", longText.c_str());
  // The prefix takes 11 characters, which leaves 1012 of the 3000 x's; the closing newline is cut
  // off too.
  EXPECT_EQ(out.str().size(), 1023u);
  EXPECT_EQ(out.str().substr(0, 11), "DFUDevice: ");
  EXPECT_TRUE(syslog.messages().empty()); // the stream took the error
}
