#pragma once
// Runs each run-loop test on a fast clock (waits of tens of milliseconds of
// scaled time pass in well under a millisecond) and checks that the test
// leaves no run-loop object behind.

#include "corefoundation/CFRunLoop.h"
#include "libsystem/Clock.h"

#include <gtest/gtest.h>

namespace corefoundation::testing {

class RunLoopFixture : public ::testing::Test {
protected:
  void SetUp() override {
    m_scale = libsystem::clock::timeScale();
    libsystem::clock::setTimeScale(50);
    m_live = CFLiveObjectCount();
  }
  void TearDown() override {
    runUntilIdle();
    libsystem::clock::setTimeScale(m_scale);
    EXPECT_EQ(CFLiveObjectCount(), m_live) << "run-loop objects leaked";
  }
  double m_scale = 1;
  long m_live = 0;
};

} // namespace corefoundation::testing
