#include "dispatch/dispatch.h"

#include "corefoundation/CFRunLoop.h"
#include "libsystem/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace dispatch;
using namespace std::chrono_literals;
// Only a guard against a hang: runs end as soon as their condition holds.
constexpr auto kLimit = 3000s;
namespace cf = corefoundation;

namespace {

class MainQueueTest : public ::testing::Test {
protected:
  void SetUp() override {
    m_scale = libsystem::clock::timeScale();
    libsystem::clock::setTimeScale(50);
  }
  void TearDown() override {
    cf::testing::runUntilIdle();
    libsystem::clock::setTimeScale(m_scale);
  }
  double m_scale = 1;
};

std::int64_t ms(int n) { return static_cast<std::int64_t>(n) * static_cast<std::int64_t>(NSEC_PER_MSEC); }

} // namespace

TEST_F(MainQueueTest, BlocksRunLaterInOrderOnTheMainLoop) {
  std::vector<int> order;
  dispatch_async(dispatch_get_main_queue(), [&] {
    order.push_back(1);
    // Queued while the queue drains: runs in a later turn, after the others.
    dispatch_async(dispatch_get_main_queue(), [&] { order.push_back(4); });
  });
  dispatch_after(DISPATCH_TIME_NOW, dispatch_get_main_queue(), [&] { order.push_back(3); });
  dispatch_async(dispatch_get_main_queue(), [&] { order.push_back(2); });
  EXPECT_TRUE(order.empty()); // never inside the call
  cf::testing::runUntilIdle();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
  dispatch_async(dispatch_get_main_queue(), dispatch_block_t{}); // nil is ignored
  dispatch_async(nullptr, [] { FAIL(); });
  cf::testing::runUntilIdle();
}

// A block for now runs in the next turns, also where the clock is so far from
// its start that a date's step is wider than a nanosecond (the times of 64
// nanoseconds in a row at 2^24 s or more, on the manual clock).
TEST_F(MainQueueTest, ABlockForNowRunsFarFromTheClocksStart) {
  libsystem::clock::ManualClock clock;
  constexpr std::int64_t kFar = std::int64_t(1) << 24;
  const std::int64_t now = static_cast<std::int64_t>(dispatch_time(DISPATCH_TIME_NOW, 0));
  if (now < kFar * 1000000000) clock.advance(std::chrono::nanoseconds(kFar * 1000000000 - now));
  for (int step = 0; step < 64; ++step) {
    int ran = 0;
    dispatch_after(DISPATCH_TIME_NOW, dispatch_get_main_queue(), [&] { ++ran; });
    cf::testing::runUntilIdle();
    EXPECT_EQ(ran, 1) << "at " << dispatch_time(DISPATCH_TIME_NOW, 0) << " ns";
    clock.advance(std::chrono::nanoseconds(1));
  }
}

TEST_F(MainQueueTest, ManyThreadsPostingAtOnceAllReachTheMainThreadInTheirOrder) {
  constexpr int kThreads = 6, kEach = 200;
  std::mutex m;
  std::map<int, std::vector<int>> seen;
  std::atomic<int> offMain{0}, total{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < kEach; ++k) {
        dispatch_async(dispatch_get_main_queue(), [&, t, k] {
          if (!cf::DETAIL::isMainThread()) ++offMain;
          std::lock_guard<std::mutex> lock(m);
          seen[t].push_back(k);
          ++total;
        });
        if (k % 50 == 0) dispatch_after(dispatch_time(DISPATCH_TIME_NOW, ms(1)), dispatch_get_main_queue(), [&] { ++total; });
      }
    });
  }
  bool done = cf::testing::runUntil([&] { return total == kThreads * (kEach + kEach / 50); }, kLimit);
  for (auto& th : threads) th.join();
  ASSERT_TRUE(done);
  EXPECT_EQ(offMain, 0);
  for (auto& [t, ks] : seen) {
    ASSERT_EQ(ks.size(), static_cast<size_t>(kEach));
    for (int k = 0; k < kEach; ++k) EXPECT_EQ(ks[k], k) << "thread " << t;
  }
}

TEST_F(MainQueueTest, DelayedBlocksRunInTimeOrder) {
  std::vector<int> order;
  dispatch_time_t base = dispatch_time(DISPATCH_TIME_NOW, 0);
  dispatch_after(dispatch_time(base, ms(30)), dispatch_get_main_queue(), [&] { order.push_back(3); });
  dispatch_after(dispatch_time(base, ms(10)), dispatch_get_main_queue(), [&] { order.push_back(1); });
  // Wall-clock times live on the same (scaled) time line.
  dispatch_time_t wall = dispatch_walltime(nullptr, ms(5));
  EXPECT_GE(wall, base + ms(5));
  EXPECT_LT(wall, base + ms(5) + 3600 * NSEC_PER_SEC);
  dispatch_after(dispatch_time(base, ms(20)), dispatch_get_main_queue(), [&] { order.push_back(2); });
  dispatch_after(DISPATCH_TIME_FOREVER, dispatch_get_main_queue(), [&] { order.push_back(99); });
  ASSERT_TRUE(cf::testing::runUntil([&] { return order.size() == 3; }, kLimit));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(MainQueueTest, CancelledBlocksNeverRunAndLetGoOfWhatTheyHold) {
  auto held = std::make_shared<int>(7);
  int ran = 0;
  dispatch_block_t b = dispatch_block_create(DISPATCH_BLOCK_DETACHED, [&ran, held] { ++ran; });
  dispatch_block_t copy = b;
  EXPECT_TRUE(copy == b);
  dispatch_after(dispatch_time(DISPATCH_TIME_NOW, ms(1)), dispatch_get_main_queue(), b);
  dispatch_async(dispatch_get_main_queue(), b);
  EXPECT_EQ(held.use_count(), 2);
  std::thread([copy] { dispatch_block_cancel(copy); }).join();
  EXPECT_EQ(held.use_count(), 1); // released at cancel, not when the queue lets go
  EXPECT_EQ(dispatch_block_testcancel(b), 1);
  cf::testing::runFor(20ms);
  EXPECT_EQ(ran, 0);

  // A block that cancels itself while it runs finishes that run only.
  dispatch_block_t self;
  self = dispatch_block_create(0, [&] {
    ++ran;
    dispatch_block_cancel(self);
  });
  self();
  self();
  EXPECT_EQ(ran, 1);
  self = nullptr;
}

TEST_F(MainQueueTest, ServedInCommonModesOnlyAndSurvivesAThrowingBlock) {
  cf::CFRunLoopMode lone = cf::CFSTR("DispatchTestPrivateMode");
  int ran = 0;
  dispatch_async(dispatch_get_main_queue(), [&] { ++ran; });
  cf::CFRunLoopRunInMode(lone, 0, false); // finished: the mode is empty
  EXPECT_EQ(ran, 0);

  dispatch_async(dispatch_get_main_queue(), [] { throw std::runtime_error("block failed"); });
  dispatch_async(dispatch_get_main_queue(), [&] { ++ran; });
  EXPECT_THROW(cf::testing::runUntilIdle(), std::runtime_error);
  cf::testing::runUntilIdle();
  EXPECT_EQ(ran, 2);
}
