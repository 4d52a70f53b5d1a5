/*
 * Runs whole scenarios through the run loop on a sped-up clock: firing order, periods, modes,
 * nested runs, exceptions, wake-ups from other threads, descriptors and run hooks. A test puts
 * items into a mode, drives the loop until a condition holds or it is idle, and then checks what
 * the callouts recorded. Timers made by the fixture's helpers belong to the loop alone, so a test
 * that looks at one after it may have retired retains it first. The last test installs hooks once
 * for the process, and they record into a list shared by the whole file.
 */
#include "corefoundation/CFFileDescriptor.h"
#include "corefoundation/CFRunLoop.h"

#include "RunLoopFixture.h"

#include "libsystem/ClockTesting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace corefoundation;
using namespace std::chrono_literals;
// Only a guard against a hang: runs end as soon as their condition holds.
constexpr auto kLimit = 3000s;

namespace {

// The fast clock and the leak check, with helpers that add timers.
class RunLoopTest : public corefoundation::testing::RunLoopFixture {
protected:
  // A handler timer added to the main loop; the loop holds the only reference.
  static CFRunLoopTimerRef addTimer(double delay, double interval, std::function<void(CFRunLoopTimerRef)> fn,
                                    CFRunLoopMode mode = kCFRunLoopDefaultMode) {
    // A negative delay gives a date in the past, so the timer is due in the first turn and even a
    // run of zero seconds serves it.
    return addTimerAt(CFAbsoluteTimeGetCurrent() + delay, std::move(fn), interval, mode);
  }
  // The creating reference is dropped once the loop has its own, so the returned pointer is
  // borrowed. It stays usable while the loop holds the timer; after a one-shot has fired or the
  // timer was invalidated, it is good only if the caller retained it.
  static CFRunLoopTimerRef addTimerAt(CFAbsoluteTime when, std::function<void(CFRunLoopTimerRef)> fn,
                                      double interval = 0, CFRunLoopMode mode = kCFRunLoopDefaultMode) {
    CFRunLoopTimerRef t = CFRunLoopTimerCreateWithHandler(nullptr, when, interval, 0, 0, std::move(fn));
    CFRunLoopAddTimer(CFRunLoopGetCurrent(), t, mode);
    CFRelease(t);
    return t;
  }

};

// A fresh mode for every use, so that repeated runs of a test do not share one.
CFRunLoopMode freshMode(const char* name) {
  // Shared by all names, so every call appends a new number and yields a mode that no earlier call
  // returned.
  static int serial = 0;
  return CFSTR((std::string(name) + std::to_string(++serial)).c_str());
}

} // namespace

// The timers are added as third, first, second with dates 10 ms apart, so the recorded 1, 2, 3 can
// come only from the fire dates.
TEST_F(RunLoopTest, TimersFireInFireDateOrderAndOneShotsRetire) {
  std::vector<int> order;
  CFAbsoluteTime base = CFAbsoluteTimeGetCurrent();
  addTimerAt(base + 0.030, [&](CFRunLoopTimerRef) { order.push_back(3); });
  CFRunLoopTimerRef first = addTimerAt(base + 0.010, [&](CFRunLoopTimerRef) { order.push_back(1); });
  // Without this reference the timer would be gone after firing, and the checks of its validity
  // and count below would read freed memory.
  CFRetain(first);
  addTimerAt(base + 0.020, [&](CFRunLoopTimerRef) { order.push_back(2); });
  ASSERT_TRUE(corefoundation::testing::runUntil([&] { return order.size() == 3; }, kLimit));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(CFRunLoopTimerIsValid(first));
  EXPECT_EQ(CFGetRetainCount(first), 1); // the loop let go of it
  // A date of 0 means that no timer is left in the mode, so all three one-shots have been taken
  // out.
  EXPECT_EQ(CFRunLoopGetNextTimerFireDate(CFRunLoopGetCurrent(), kCFRunLoopDefaultMode), 0);
  CFRelease(first);
}

TEST_F(RunLoopTest, RepeatingTimerKeepsItsPeriodUntilInvalidated) {
  int fired = 0;
  CFRunLoopTimerRef t = addTimer(0.010, 0.010, [&](CFRunLoopTimerRef self) {
    // The timer ends itself from inside its own third callout; the run must cope with that and not
    // fire it a fourth time.
    if (++fired == 3) CFRunLoopTimerInvalidate(self);
  });
  CFRetain(t);
  // The first planned date is the origin of the grid. It is read before the run, as firing moves
  // the date on.
  CFAbsoluteTime start = CFRunLoopTimerGetNextFireDate(t);
  ASSERT_TRUE(corefoundation::testing::runUntil([&] { return !CFRunLoopTimerIsValid(t); }, kLimit));
  EXPECT_EQ(fired, 3);
  // Missed periods are skipped, never bunched: the next date stays on the grid.
  double periods = (CFRunLoopTimerGetNextFireDate(t) - start) / 0.010;
  // The distance from the first date must be a whole number of periods. A date 0.020 s later gives
  // 2, while a timer rescheduled from the moment of a late firing would give a fraction. The
  // tolerance covers the rounding of doubles.
  EXPECT_NEAR(periods, std::round(periods), 1e-6);
  CFRelease(t);
}

// All timers here are a second overdue, so a run of zero seconds is enough to fire whatever the
// mode allows, and a counter that stays at 0 shows that the mode kept the timer out.
TEST_F(RunLoopTest, ModesDecideWhichTimersFire) {
  int inCustom = 0, inCommon = 0, inDefault = 0;
  CFRunLoopRef rl = CFRunLoopGetCurrent();
  CFRunLoopMode custom = freshMode("RunLoopTestCustomMode");
  addTimer(-1, 0, [&](CFRunLoopTimerRef) { ++inCustom; }, custom);
  addTimer(-1, 0, [&](CFRunLoopTimerRef) { ++inCommon; }, kCFRunLoopCommonModes);
  addTimer(-1, 0, [&](CFRunLoopTimerRef) { ++inDefault; }, kCFRunLoopDefaultMode);
  // The custom mode is not common yet: only its own timer fires there.
  EXPECT_EQ(CFRunLoopRunInMode(custom, 0, false), kCFRunLoopRunTimedOut);
  EXPECT_EQ(inCustom, 1);
  EXPECT_EQ(inCommon + inDefault, 0);
  // Once it is common, the common timer added before joins it.
  addTimer(-1, 0, [&](CFRunLoopTimerRef) { ++inCustom; }, custom);
  // Making a mode common also brings in the items that were added to the common modes earlier, so
  // the waiting common timer becomes due in the custom mode without being added again.
  CFRunLoopAddCommonMode(rl, custom);
  CFRunLoopRunInMode(custom, 0, false);
  EXPECT_EQ(inCustom, 2);
  EXPECT_EQ(inCommon, 1);
  EXPECT_EQ(inDefault, 0);
  // The default timer has been overdue all along and was held back by the mode alone. Running the
  // default mode now serves it.
  corefoundation::testing::runUntilIdle();
  EXPECT_EQ(inDefault, 1);
  // A mode with nothing in it finishes at once.
  EXPECT_EQ(CFRunLoopRunInMode(CFSTR("RunLoopTestEmptyMode"), 10, false), kCFRunLoopRunFinished);
}

// An overdue timer of the default mode starts a run in a modal mode from its callout. While that
// inner run lasts, the common ticker must go on, and the default-mode items must wait until the
// outer mode is served again.
TEST_F(RunLoopTest, NestedRunInAnotherModeServesCommonItemsOnly) {
  CFRunLoopRef rl = CFRunLoopGetCurrent();
  CFRunLoopMode modal = freshMode("RunLoopTestModalMode");
  CFRunLoopAddCommonMode(rl, modal);
  int outerFired = 0, commonTicks = 0, defaultOnly = 0;
  std::string modeInside;
  std::int32_t nestedResult = 0;
  CFRunLoopTimerRef ticker = addTimer(0.005, 0.005, [&](CFRunLoopTimerRef) { ++commonTicks; }, kCFRunLoopCommonModes);
  addTimer(0.001, 0, [&](CFRunLoopTimerRef) { ++defaultOnly; });
  addTimer(-1, 0.001, [&](CFRunLoopTimerRef self) {
    ++outerFired;
    // The timer repeats every millisecond, so this keeps a further firing from starting another
    // nested run.
    if (outerFired > 1) return;
    CFStringRef m = CFRunLoopCopyCurrentMode(rl);
    CFRelease(m);
    // A modal run: the common ticker keeps going, the default-mode timer and
    // this (firing) timer wait for the outer run.
    CFRunLoopPerformBlock(rl, modal, [&] {
      CFStringRef inner = CFRunLoopCopyCurrentMode(rl);
      modeInside = CFStringGetCStringPtr(inner, kCFStringEncodingUTF8);
      CFRelease(inner);
    });
    int ticksBefore = commonTicks;
    // This one-shot ends the nested run after 30 ms, which leaves room for several ticks of the 5
    // ms ticker. The limit of 100 s is never meant to be reached.
    addTimer(0.030, 0, [&](CFRunLoopTimerRef) { CFRunLoopStop(rl); }, modal);
    nestedResult = CFRunLoopRunInMode(modal, 100, false);
    EXPECT_GT(commonTicks, ticksBefore);
    // The timer was due after 1 ms and is long overdue here, so just its mode holds it back. That
    // the firing timer has not fired again is checked in the same way.
    EXPECT_EQ(defaultOnly, 0);
    EXPECT_EQ(outerFired, 1);
    CFRunLoopTimerInvalidate(self);
  });
  // Needs both the nested result and the default timer: the stop must end the inner run without
  // keeping the waiting timer from being served afterwards.
  ASSERT_TRUE(corefoundation::testing::runUntil([&] { return defaultOnly == 1 && nestedResult != 0; }, kLimit));
  EXPECT_EQ(nestedResult, kCFRunLoopRunStopped);
  EXPECT_EQ(modeInside, CFStringGetCStringPtr(modal, kCFStringEncodingUTF8));
  EXPECT_EQ(CFRunLoopCopyCurrentMode(rl), nullptr);
  CFRunLoopTimerInvalidate(ticker);
}

TEST_F(RunLoopTest, CalloutsMayInvalidateOthersAndThrowWithoutBreakingTheLoop) {
  int bFired = 0;
  CFRunLoopTimerRef b = nullptr;
  // `b` is captured by reference and assigned on the next line, before any run, so the callout
  // sees the real timer. Its date is 1 ms earlier than that of `b`, so it is served first and `b`
  // must be skipped although it is already due.
  addTimer(-0.002, 0, [&](CFRunLoopTimerRef) { CFRunLoopTimerInvalidate(b); });
  b = addTimer(-0.001, 0, [&](CFRunLoopTimerRef) { ++bFired; }); // due in the same turn
  CFRetain(b);
  corefoundation::testing::runUntilIdle();
  EXPECT_EQ(bFired, 0);
  CFRelease(b);

  int repeats = 0;
  CFRunLoopTimerRef thrower = addTimer(-0.001, 0.001, [&](CFRunLoopTimerRef) {
    // Throws in the first callout only, so the later run can show that the timer still fires.
    if (++repeats == 1) throw std::runtime_error("callout failed");
  });
  EXPECT_THROW(corefoundation::testing::runUntilIdle(), std::runtime_error);
  // The exception left through the run, which must still have cleared the current mode; a null
  // mode means that no run is active.
  EXPECT_EQ(CFRunLoopCopyCurrentMode(CFRunLoopGetCurrent()), nullptr);
  EXPECT_TRUE(CFRunLoopTimerIsValid(thrower)); // rescheduled despite the throw
  ASSERT_TRUE(corefoundation::testing::runUntil([&] { return repeats >= 2; }, kLimit));
  CFRunLoopTimerInvalidate(thrower);
}

// Four threads each add 25 blocks and 25 timers to the main loop and signal one shared source 25
// times, while this thread runs the loop. No block or timer may get lost, so 100 of each are
// expected.
TEST_F(RunLoopTest, OtherThreadsWakeTheLoopWithTimersSourcesAndBlocks) {
  CFRunLoopRef main = CFRunLoopGetMain();
  std::atomic<int> performed{0};
  CFRunLoopSourceContext ctx{};
  ctx.info = &performed;
  ctx.perform = [](void* info) { ++*static_cast<std::atomic<int>*>(info); };
  CFRunLoopSourceRef source = CFRunLoopSourceCreate(nullptr, 0, &ctx);
  CFRunLoopAddSource(main, source, kCFRunLoopCommonModes);

  std::atomic<int> blocks{0}, timers{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.push_back(libsystem::clock::testing::startUser([&] {
      EXPECT_EQ(CFRunLoopGetMain(), main);
      // Asking for the current loop on a worker gives that thread its own loop, so the workers
      // have to name the main loop explicitly.
      EXPECT_NE(CFRunLoopGetCurrent(), main);
      for (int k = 0; k < 25; ++k) {
        CFRunLoopPerformBlock(main, kCFRunLoopCommonModes, [&] { ++blocks; });
        CFRunLoopTimerRef t = CFRunLoopTimerCreateWithHandler(nullptr, CFAbsoluteTimeGetCurrent() + 0.001, 0, 0, 0,
                                                              [&](CFRunLoopTimerRef) { ++timers; });
        CFRunLoopAddTimer(main, t, kCFRunLoopDefaultMode);
        // The main loop holds the timer from here on and may fire it before the worker goes on.
        CFRelease(t);
        CFRunLoopSourceSignal(source);
        // Signalling only marks the source as pending; a sleeping loop needs the wake-up to notice
        // it.
        CFRunLoopWakeUp(main);
      }
    }));
  }
  // Signals given before the source is performed merge into one, so the 100 signals guarantee no
  // more than a single perform.
  bool done = corefoundation::testing::runUntil(
      [&] { return blocks == 100 && timers == 100 && performed >= 1; }, kLimit);
  for (auto& t : threads) t.join();
  EXPECT_TRUE(done);
  CFRunLoopSourceInvalidate(source);
  CFRelease(source);
}

TEST_F(RunLoopTest, StopEndsTheInnermostRunAndObserversSeeTheTurn) {
  CFRunLoopRef rl = CFRunLoopGetCurrent();
  std::vector<CFRunLoopActivity> seen;
  CFRunLoopObserverRef obs = CFRunLoopObserverCreateWithHandler(
      nullptr, kCFRunLoopEntry | kCFRunLoopBeforeWaiting | kCFRunLoopExit, true, 0,
      [&](CFRunLoopObserverRef, CFRunLoopActivity a) {
        seen.push_back(a);
        if (a == kCFRunLoopBeforeWaiting) CFRunLoopStop(rl); // honoured before the loop sleeps
      });
  CFRunLoopAddObserver(rl, obs, kCFRunLoopDefaultMode);
  CFRunLoopTimerRef far = addTimer(3600, 0, [](CFRunLoopTimerRef) {}); // keeps the mode from being empty
  // This run has no time limit, and the far timer keeps its mode filled, so the stop from the
  // observer is what ends it.
  CFRunLoopRun();
  CFRunLoopTimerInvalidate(far);
  // Stops the test here if the list is too short, as the checks below index into it.
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front(), kCFRunLoopEntry);
  EXPECT_EQ(seen[1], kCFRunLoopBeforeWaiting); // the display pass runs before sleeping
  EXPECT_EQ(seen.back(), kCFRunLoopExit);
  CFRunLoopObserverInvalidate(obs);
  CFRelease(obs);
}

// An enabled callback is good for one call. The byte is never read, so the descriptor stays
// readable and the number of calls depends on the enabling alone: 0 with the pipe empty, 1 after
// the write, 2 after enabling again.
TEST_F(RunLoopTest, DescriptorSourceCallsBackOncePerEnable) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  struct Seen {
    int calls = 0;
    CFOptionFlags types = 0;
  } seen;
  CFFileDescriptorContext ctx{};
  ctx.info = &seen;
  CFFileDescriptorRef f = CFFileDescriptorCreate(
      nullptr, fds[0], true,
      [](CFFileDescriptorRef, CFOptionFlags types, void* info) {
        auto* s = static_cast<Seen*>(info);
        ++s->calls;
        s->types = types;
      },
      &ctx);
  CFRunLoopSourceRef src = CFFileDescriptorCreateRunLoopSource(nullptr, f, 0);
  CFRunLoopAddSource(CFRunLoopGetCurrent(), src, kCFRunLoopDefaultMode);
  CFFileDescriptorEnableCallBacks(f, kCFFileDescriptorReadCallBack);
  corefoundation::testing::runUntilIdle();
  EXPECT_EQ(seen.calls, 0);

  std::thread writer = libsystem::clock::testing::startUser([&] { ASSERT_EQ(write(fds[1], "x", 1), 1); });
  EXPECT_TRUE(corefoundation::testing::runUntil([&] { return seen.calls == 1; }, kLimit));
  writer.join();
  EXPECT_EQ(seen.types, kCFFileDescriptorReadCallBack);
  corefoundation::testing::runUntilIdle(); // still readable, but not enabled again
  EXPECT_EQ(seen.calls, 1);
  CFFileDescriptorEnableCallBacks(f, kCFFileDescriptorReadCallBack);
  corefoundation::testing::runUntilIdle();
  EXPECT_EQ(seen.calls, 2);

  CFFileDescriptorInvalidate(f);
  // Invalidating the descriptor object takes its run loop source with it, so the source needs no
  // invalidation of its own.
  EXPECT_FALSE(CFRunLoopSourceIsValid(src));
  EXPECT_EQ(fcntl(fds[0], F_GETFD), -1); // closed with the descriptor object
  // The read end was closed by the invalidation, since closeOnInvalidate was true; the write end
  // still belongs to the test.
  close(fds[1]);
  CFRelease(src);
  CFRelease(f);
}

namespace {
// The hooks are plain function pointers without a context argument, so what they record has to
// live at namespace scope.
std::vector<std::string> s_hookCalls;
void hookEntry() { s_hookCalls.push_back("entry"); }
void hookTurnEnd(bool outermost) { s_hookCalls.push_back(outermost ? "turn" : "inner turn"); }
void hookExit() { s_hookCalls.push_back("exit"); }
} // namespace

// Checks the hooks first on a nested run that ends in an exception and then on an ordinary one.
// The second half checks that a worker's loop, with a timer still pending, is freed when its
// thread ends.
TEST_F(RunLoopTest, RunHooksBracketRunsAndTurnsAndWorkerLoopsGoWithTheirThread) {
  // A static initialiser runs once per process, so repeating the test does not add the hooks
  // again.
  static const bool installed = [] {
    DETAIL::addRunHooks({&hookEntry, &hookTurnEnd, &hookExit});
    return true;
  }();
  (void)installed;
  // The hooks stay installed between tests, so entries of earlier runs may be in the list.
  s_hookCalls.clear();
  CFRunLoopTimerRef keep = addTimer(3600, 0, [](CFRunLoopTimerRef) {}); // keeps the mode from being empty
  addTimer(-1, 0, [&](CFRunLoopTimerRef) {
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false); // one nested turn
    throw std::runtime_error("leaves both runs");
  });
  EXPECT_THROW(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false), std::runtime_error);
  CFRunLoopTimerInvalidate(keep);
  // Outer entry, then entry, turn and exit of the nested run, then the outer exit. The exception
  // leaves before the outer turn ends, so there is no "turn", yet the exit hook is still called.
  std::vector<std::string> nested{"entry", "entry", "inner turn", "exit", "exit"};
  EXPECT_EQ(s_hookCalls, nested);
  s_hookCalls.clear();
  corefoundation::testing::runUntilIdle();
  ASSERT_GE(s_hookCalls.size(), 3u);
  EXPECT_EQ(s_hookCalls[1], "turn");

  // Taken before the worker exists, so its loop, its mode contents and the pending timer all have
  // to be gone again for the count to match after the join.
  long live = CFLiveObjectCount();
  std::thread worker([&] {
    CFRunLoopRef own = CFRunLoopGetCurrent();
    EXPECT_FALSE(DETAIL::isMainThread());
    int fired = 0;
    CFRunLoopTimerRef t = CFRunLoopTimerCreateWithHandler(nullptr, CFAbsoluteTimeGetCurrent() + 0.002, 0, 0, 0,
                                                          [&](CFRunLoopTimerRef) { ++fired; });
    CFRunLoopAddTimer(own, t, kCFRunLoopDefaultMode);
    CFRelease(t);
    // A pending timer of its own keeps the loop alive until the thread ends.
    CFRunLoopTimerRef later = CFRunLoopTimerCreateWithHandler(nullptr, CFAbsoluteTimeGetCurrent() + 3600, 0, 0, 0,
                                                              [](CFRunLoopTimerRef) {});
    CFRunLoopAddTimer(own, later, kCFRunLoopDefaultMode);
    CFRelease(later);
    // Drives the loop of the thread it is called on, here the worker's own, so the first timer
    // fires on this thread and `fired` needs no atomic.
    EXPECT_TRUE(corefoundation::testing::runUntil([&] { return fired == 1; }, kLimit));
  });
  libsystem::clock::testing::joinWatching(worker);
  EXPECT_EQ(CFLiveObjectCount(), live);
}
