#pragma once
// Runs each run-loop test on the manual clock (time moves only when every
// thread that uses it waits, from wake-up to wake-up, so that no verdict
// depends on how fast the machine runs the test) and checks that the test
// leaves no run-loop object behind.

#include "corefoundation/CFRunLoop.h"
#include "libsystem/ClockTesting.h"

#include <gtest/gtest.h>

#include <optional>

namespace corefoundation::testing {

class RunLoopFixture : public ::testing::Test {
protected:
  void SetUp() override {
    m_clock.emplace();
    m_live = CFLiveObjectCount();
  }
  void TearDown() override {
    runUntilIdle();
    m_clock.reset();
    EXPECT_EQ(CFLiveObjectCount(), m_live) << "run-loop objects leaked";
  }
  std::optional<libsystem::clock::ManualClock> m_clock;
  long m_live = 0;
};

} // namespace corefoundation::testing
