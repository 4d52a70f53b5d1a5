#include "libsystem/Clock.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
namespace clk = libsystem::clock;

class ClockScale : public ::testing::Test {
protected:
  void TearDown() override { clk::setTimeScale(1.0); }
};

TEST_F(ClockScale, ScaledSleepAdvancesScaledTimeByTheWait) {
  clk::setTimeScale(100.0);
  auto realStart = std::chrono::steady_clock::now();
  auto start = clk::now();
  clk::sleepFor(2500ms);
  auto scaledElapsed = clk::now() - start;
  auto realElapsed = std::chrono::steady_clock::now() - realStart;
  EXPECT_GE(scaledElapsed, 2500ms);
  EXPECT_LT(realElapsed, 1000ms);
}

TEST_F(ClockScale, ChangingTheScaleKeepsTimeMonotonic) {
  auto a = clk::now();
  clk::setTimeScale(1000.0);
  auto b = clk::now();
  clk::setTimeScale(1.0);
  auto c = clk::now();
  EXPECT_LE(a, b);
  EXPECT_LE(b, c);
}

TEST_F(ClockScale, RefusesANonPositiveScale) {
  clk::setTimeScale(4.0);
  clk::setTimeScale(0.0);
  clk::setTimeScale(-2.0);
  EXPECT_DOUBLE_EQ(clk::timeScale(), 4.0);
  EXPECT_EQ(clk::toReal(4s), 1s);
}

TEST(MachTime, TimeBaseIsNanoseconds) {
  libsystem::mach_timebase_info_data_t info{0, 0};
  EXPECT_EQ(libsystem::mach_timebase_info(&info), libsystem::KERN_SUCCESS);
  EXPECT_EQ(info.numer, 1u);
  EXPECT_EQ(info.denom, 1u);
  auto first = libsystem::mach_absolute_time();
  auto second = libsystem::mach_absolute_time();
  EXPECT_LE(first, second);
}
