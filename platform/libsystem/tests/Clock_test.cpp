#include "libsystem/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <limits>
#include <optional>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
namespace clk = libsystem::clock;

class ClockScale : public ::testing::Test {
protected:
  void TearDown() override { clk::setTimeScale(1.0); }
};

TEST_F(ClockScale, ScaledSleepAdvancesScaledTimeByTheWait) {
  // 60 s of scaled time take 60 ms: anything under half the span shows the
  // scale at work, however slowly the machine wakes the sleeper.
  clk::setTimeScale(1000.0);
  auto realStart = std::chrono::steady_clock::now();
  auto start = clk::now();
  clk::sleepFor(60s);
  auto scaledElapsed = clk::now() - start;
  auto realElapsed = std::chrono::steady_clock::now() - realStart;
  EXPECT_GE(scaledElapsed, 60s);
  EXPECT_LT(realElapsed, 30s);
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

TEST_F(ClockScale, RefusesAnInfiniteOrHugeScale) {
  clk::setTimeScale(4.0);
  clk::setTimeScale(std::numeric_limits<double>::infinity());
  clk::setTimeScale(1e30);
  EXPECT_DOUBLE_EQ(clk::timeScale(), 4.0);
}

// A hold stands the scaled line still, nested holds included, and a sleep
// on it lasts until the last release.
TEST_F(ClockScale, AHoldStandsTheLineStillAndItsSleepsWait) {
  clk::setTimeScale(1000.0);
  clk::holdTime();
  const auto held = clk::now();
  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    clk::sleepFor(1s); // a millisecond of real time without the hold
    woke = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(clk::now(), held);
  EXPECT_FALSE(woke);
  clk::holdTime();
  clk::releaseTime();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(clk::now(), held);
  EXPECT_FALSE(woke);
  clk::releaseTime();
  sleeper.join();
  EXPECT_TRUE(woke);
  EXPECT_GE(clk::now(), held + 1s);
}

// The line goes on from where it stood: the held span is not counted.
TEST_F(ClockScale, AReleasedHoldLeavesOutTheHeldSpan) {
  clk::holdTime();
  const auto held = clk::now();
  std::this_thread::sleep_for(100ms);
  const auto beforeRelease = std::chrono::steady_clock::now();
  clk::releaseTime();
  const auto scaled = clk::now() - held;
  const auto real = std::chrono::steady_clock::now() - beforeRelease;
  EXPECT_GE(scaled, 0ns);
  EXPECT_LE(scaled, real);
}

// A sleep plans again with a new scale: a long sleep ends soon once the
// clock runs faster.
TEST_F(ClockScale, ASleepFollowsANewScale) {
  std::atomic<bool> started{false};
  std::thread sleeper([&] {
    started = true;
    clk::sleepFor(1000s); // a tenth of a second at the largest scale
  });
  while (!started) std::this_thread::yield();
  std::this_thread::sleep_for(20ms);
  clk::setTimeScale(clk::kMaxTimeScale);
  sleeper.join();
}

// A time scale given as text takes only a plain decimal number in range.
TEST(ClockScaleText, TakesOnlyPlainDecimalNumbersInRange) {
  struct Case {
    const char* text;
    std::optional<double> scale;
  };
  const Case cases[] = {
      {"20", 20.0},     {"1", 1.0},         {"2.5", 2.5},        {"0.5", 0.5},        {"10000", 10000.0},
      {"0.01", 0.01},   {"20abc", {}},      {"0x10", {}},        {"1e30", {}},        {"1e3", {}},
      {"inf", {}},      {"nan", {}},        {"", {}},            {" 4", {}},          {"4 ", {}},
      {"-4", {}},       {"+4", {}},         {"0", {}},           {"0.001", {}},       {"10001", {}},
      {".5", {}},       {"5.", {}},         {"1.2.3", {}},       {"99999999999999999999999", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(clk::parseTimeScale(c.text), c.scale);
  }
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

// The manual face: time moves only when advanced, or when every thread that
// uses the clock waits on it.
TEST(ManualClock, TimeStandsStillUntilAdvanced) {
  clk::ManualClock clock;
  const auto t0 = clk::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(20)); // real time passes, the clock's does not
  EXPECT_EQ(clk::now(), t0);
  clock.advance(std::chrono::seconds(5));
  EXPECT_EQ(clk::now() - t0, std::chrono::seconds(5));
  clock.advance(std::chrono::seconds(-1)); // never backwards
  EXPECT_EQ(clk::now() - t0, std::chrono::seconds(5));
}

TEST(ManualClock, ASleepingThreadWakesWhenTimeIsAdvancedToItsDeadline) {
  clk::ManualClock clock;
  const auto t0 = clk::now();
  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    clk::sleepFor(std::chrono::seconds(10));
    woke = true;
  });
  // This thread uses the clock and does not wait on it: no jump.
  while (clock.waiting() == 0) std::this_thread::yield();
  clock.advance(std::chrono::milliseconds(9999));
  EXPECT_FALSE(woke);
  clock.advance(std::chrono::milliseconds(1));
  sleeper.join();
  EXPECT_TRUE(woke);
  EXPECT_EQ(clk::now() - t0, std::chrono::seconds(10));
}

TEST(ManualClock, WithEveryUserWaitingTimeJumpsFromWakeUpToWakeUp) {
  clk::ManualClock clock;
  const auto t0 = clk::now();
  std::vector<clk::duration> wakes;
  clk::announceUser(); // no jump before the worker has arrived
  std::thread worker([&] {
    clk::arriveAsUser();
    for (int i = 0; i < 5; ++i) {
      clk::sleepFor(std::chrono::minutes(10));
      wakes.push_back(clk::now() - t0);
    }
  });
  clock.runFor(std::chrono::hours(1)); // returns at once in real time
  worker.join();
  EXPECT_EQ(clk::now() - t0, std::chrono::hours(1));
  ASSERT_EQ(wakes.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(wakes[i], std::chrono::minutes(10 * (i + 1)));
}

// A user that joins another thread without holding the clock still is a user
// again afterwards: time does not jump past its work once the join is over.
TEST(ManualClock, AUserThatWatchedForAWhileUsesTheClockAgain) {
  clk::ManualClock clock;
  const auto t0 = clk::now();
  { clk::Participation watching(false); }
  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    clk::sleepFor(std::chrono::seconds(1));
    woke = true;
  });
  while (clock.waiting() == 0 && !woke) std::this_thread::yield();
  EXPECT_EQ(clk::now(), t0) << "time jumped while this thread ran";
  clock.advance(std::chrono::seconds(1));
  sleeper.join();
  EXPECT_TRUE(woke);
}

// A thread announced but never started holds time no longer once withdrawn.
TEST(ManualClock, AWithdrawnUserDoesNotHoldTimeStill) {
  clk::ManualClock clock;
  const auto t0 = clk::now();
  clk::announceUser();
  clk::withdrawUser();
  clock.runFor(std::chrono::minutes(1)); // hangs while the announcement stands
  EXPECT_EQ(clk::now() - t0, std::chrono::minutes(1));
}

TEST(ManualClock, AWaitThroughAnotherPrimitiveIsWokenWhenDue) {
  clk::ManualClock clock;
  std::mutex m;
  std::condition_variable cv;
  std::atomic<bool> done{false};
  const auto deadline = clk::now() + std::chrono::seconds(3);
  std::thread waiter([&] {
    clk::Wait wait(deadline, [&] { cv.notify_all(); });
    std::unique_lock<std::mutex> lock(m);
    while (!wait.due()) cv.wait_for(lock, wait.realTimeout());
    done = true;
  });
  while (clock.waiting() == 0) std::this_thread::yield();
  EXPECT_FALSE(done);
  clock.advance(std::chrono::seconds(3));
  waiter.join();
  EXPECT_TRUE(done);
}

TEST(ManualClock, LeavingTheManualFaceKeepsTimeContinuous) {
  clk::time_point atEnd;
  {
    clk::ManualClock clock;
    clock.advance(std::chrono::hours(2));
    atEnd = clk::now();
  }
  EXPECT_FALSE(clk::isManual());
  const auto after = clk::now();
  EXPECT_GE(after, atEnd);
  EXPECT_LT(after - atEnd, std::chrono::seconds(60));
}
