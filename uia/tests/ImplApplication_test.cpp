// Delayed and main-thread work of the application's platform part, from the
// main thread and from several threads at once.

#include "macos/src/Application/ImplApplication_UIA_MACOS.h"

#include "corefoundation/CFRunLoop.h"
#include "libsystem/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace QZ::UIA;
using namespace std::chrono_literals;
// Only a guard against a hang: runs end as soon as their condition holds.
constexpr auto kLimit = 3000s;
namespace cf = corefoundation;
using DETAIL::ImplApplication;

namespace {

class ImplApplicationTest : public ::testing::Test {
protected:
  void SetUp() override {
    m_scale = libsystem::clock::timeScale();
    libsystem::clock::setTimeScale(100);
  }
  void TearDown() override {
    cf::testing::runUntilIdle();
    libsystem::clock::setTimeScale(m_scale);
  }
  static bool runUntil(const std::function<bool()>& done) { return cf::testing::runUntil(done, kLimit); }
  // Stops the clock (nearly) while a test lays out timers whose order matters.
  static void freezeClock() { libsystem::clock::setTimeScale(1e-6); }
  static void runClock() { libsystem::clock::setTimeScale(100); }
  double m_scale = 1;
};

} // namespace

TEST_F(ImplApplicationTest, TimersRunOnceInDelayOrderWithHandlesInSequence) {
  ImplApplication impl(nullptr);
  std::vector<int> order;
  freezeClock();
  EXPECT_EQ(impl.executeAfter(30ms, [&] { order.push_back(3); }), 0u);
  EXPECT_EQ(impl.executeAfter(10ms, [&] { order.push_back(1); }), 1u);
  EXPECT_EQ(impl.executeAfter(0ms, [&] { order.push_back(0); }), 2u);
  EXPECT_EQ(impl.executeAfter(20ms, [&] { order.push_back(2); }), 3u);
  EXPECT_TRUE(order.empty()); // a zero delay never runs inside the call
  runClock();
  ASSERT_TRUE(runUntil([&] { return order.size() == 4; }));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  // Handles that ran, or were never issued, are ignored; ids go on.
  impl.cancelTimer(1);
  impl.cancelTimer(99);
  EXPECT_EQ(impl.executeAfter(0ms, [] {}), 4u);
}

TEST_F(ImplApplicationTest, CancelledTimersAndTimersOfAGoneApplicationNeverRun) {
  int ran = 0;
  auto impl = std::make_unique<ImplApplication>(nullptr);
  TimerHandle cancelled = impl->executeAfter(1ms, [&] { ran += 100; });
  impl->executeAfter(5ms, [&] { ++ran; });
  impl->cancelTimer(cancelled);
  ASSERT_TRUE(runUntil([&] { return ran == 1; }));
  impl->executeAfter(0ms, [&] { ran += 1000; });
  impl->executeAfter(5ms, [&] { ran += 1000; });
  impl.reset();
  cf::testing::runFor(50ms);
  EXPECT_EQ(ran, 1);
}

TEST_F(ImplApplicationTest, FunctionsMayScheduleCancelAndEvenDestroyTheirOwner) {
  auto impl = std::make_unique<ImplApplication>(nullptr);
  std::vector<int> log;
  TimerHandle victim = 0;
  impl->executeAfter(1ms, [&] {
    log.push_back(1);
    impl->cancelTimer(victim);                              // the same mutex: no deadlock
    impl->executeAfter(1ms, [&] { log.push_back(2); });     // scheduled from inside
  });
  victim = impl->executeAfter(2ms, [&] { log.push_back(99); });
  ASSERT_TRUE(runUntil([&] { return log.size() == 2; }));
  EXPECT_EQ(log, (std::vector<int>{1, 2}));
  bool ranOther = false;
  impl->executeAfter(1ms, [&] { impl.reset(); }); // the timer's function ends its owner
  impl->executeAfter(1ms, [&] { ranOther = true; });
  ASSERT_TRUE(runUntil([&] { return !impl; }));
  cf::testing::runFor(20ms);
  EXPECT_FALSE(ranOther);
}

// What a cancelled function captured goes when it is cancelled; its
// destructor may use the same application's timers (a common pattern for
// owners that cancel their own follow-up work).
TEST_F(ImplApplicationTest, CapturesReleasedByACancelMayUseTheTimers) {
  auto impl = std::make_unique<ImplApplication>(nullptr);
  int ran = 0;
  TimerHandle followUp = impl->executeAfter(5ms, [&] { ran += 100; });
  struct CancelsOnRelease {
    ImplApplication* impl;
    TimerHandle other;
    int* ran;
    ~CancelsOnRelease() {
      impl->cancelTimer(other);
      impl->executeAfter(1ms, [r = ran] { *r += 1000; });
    }
  };
  std::shared_ptr<CancelsOnRelease> guard(new CancelsOnRelease{impl.get(), followUp, &ran});
  TimerHandle first = impl->executeAfter(1ms, [guard] {});
  guard.reset();
  impl->cancelTimer(first); // releases the guard, which cancels the follow-up
  ASSERT_TRUE(runUntil([&] { return ran == 1000; })); // only what the release scheduled
  // The same from the destructor: nothing scheduled while it goes ever runs.
  std::shared_ptr<CancelsOnRelease> again(new CancelsOnRelease{impl.get(), 12345, &ran});
  impl->executeAfter(1ms, [again] {});
  again.reset();
  impl.reset();
  cf::testing::runFor(30ms);
  EXPECT_EQ(ran, 1000);
}

TEST_F(ImplApplicationTest, EmptyFunctionsRunNothingAndEndNothing) {
  ImplApplication impl(nullptr);
  impl.executeAfter(0ms, std::function<void()>());
  ImplApplication::executeOnMainThread(std::function<void()>());
  bool after = false;
  ImplApplication::executeOnMainThread([&] { after = true; });
  ASSERT_TRUE(runUntil([&] { return after; }));
}

TEST_F(ImplApplicationTest, ManyThreadsPostAndCancelAtOnce) {
  constexpr int kThreads = 6, kEach = 150;
  ImplApplication impl(nullptr);
  // Shared with the functions, so that none can outlive what it writes to.
  struct Seen {
    std::mutex m;
    std::set<int> ranAfter, ranNow;
    std::atomic<int> offMain{0}, cancelledRan{0};
  };
  auto seen = std::make_shared<Seen>();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&impl, seen, t] {
      for (int k = 0; k < kEach; ++k) {
        int key = t * kEach + k;
        bool cancel = k % 3 == 0;
        // A cancelled one is due late enough never to have started.
        auto delay = cancel ? std::chrono::microseconds(3600s) : std::chrono::microseconds(100 * (k % 7));
        TimerHandle h = impl.executeAfter(delay, [seen, key, cancel] {
          if (!cf::DETAIL::isMainThread()) ++seen->offMain;
          if (cancel) ++seen->cancelledRan;
          std::lock_guard<std::mutex> lock(seen->m);
          seen->ranAfter.insert(key);
        });
        if (cancel) impl.cancelTimer(h);
        ImplApplication::executeOnMainThread([seen, key] {
          if (!cf::DETAIL::isMainThread()) ++seen->offMain;
          std::lock_guard<std::mutex> lock(seen->m);
          seen->ranNow.insert(key);
        });
      }
    });
  }
  const size_t expectAfter = kThreads * kEach - kThreads * ((kEach + 2) / 3);
  auto all = [&] {
    std::lock_guard<std::mutex> lock(seen->m);
    return seen->ranAfter.size() == expectAfter && seen->ranNow.size() == size_t(kThreads * kEach);
  };
  bool done = runUntil(all);
  for (auto& th : threads) th.join();
  done = done || runUntil(all);
  ASSERT_TRUE(done);
  cf::testing::runFor(20ms);
  EXPECT_EQ(seen->cancelledRan, 0);
  EXPECT_EQ(seen->offMain, 0);
  EXPECT_EQ(seen->ranAfter.size(), expectAfter);
  // Every handle was unique.
  EXPECT_EQ(impl.executeAfter(0ms, [] {}), TimerHandle(kThreads * kEach));
}
