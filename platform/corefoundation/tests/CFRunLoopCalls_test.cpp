// The run loop's calls that the scenario tests of CFRunLoop_test.cpp do not
// reach: removing items (also from another thread), moving a timer's fire
// date, timers and observers made with a callout and a context, disabling
// descriptor callbacks, and the results of a run.

#include "corefoundation/CFFileDescriptor.h"
#include "corefoundation/CFRunLoop.h"

#include "RunLoopFixture.h"

#include "libsystem/ClockTesting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace corefoundation;
using namespace std::chrono_literals;

namespace {

constexpr auto kLimit = 3000s; // a guard against a hang only

using RunLoopCalls = corefoundation::testing::RunLoopFixture;

// The counter is shared by all names and grows on each call, so no two calls give the same mode:
// "a" and then "b" become "a1" and "b2" in a new process. Items left behind in one case's mode
// therefore cannot be served in the next case, or when a test is repeated in the same process.
CFRunLoopMode freshMode(const char* name) {
  static int serial = 0;
  return CFSTR((std::string(name) + std::to_string(++serial)).c_str());
}

// Gives the absolute date that lies so many seconds after the current reading of the loop's clock.
// The date is fixed at the call, so a timer made with in(0) is already due when it is added.
CFAbsoluteTime in(double seconds) { return CFAbsoluteTimeGetCurrent() + seconds; }

// One kind of run-loop item, seen through the calls common to all three.
struct Kind {
  const char* name;
  // Makes an item that counts in `hits` whenever the loop serves it: a
  // timer (due at once when armed, else in 0.5 s), a source (signalled when
  // armed), an observer of every turn.
  CFTypeRef (*make)(std::atomic<int>* hits, bool armed);
  // Gives an unarmed item its work from another thread (signals a source).
  void (*arm)(CFTypeRef);
  // These take a plain CFTypeRef and each table entry casts it back to its own type, so an item
  // must be passed only to the functions of the Kind that made it.
  void (*add)(CFRunLoopRef, CFTypeRef, CFRunLoopMode);
  void (*remove)(CFRunLoopRef, CFTypeRef, CFRunLoopMode);
  void (*invalidate)(CFTypeRef);
};

// The outer lambdas capture nothing, which lets them convert to the plain function pointers of
// Kind. The items keep the raw `hits` pointer, so the counter has to outlive the item or at least
// its invalidation.
const Kind kKinds[] = {
    {"timer",
     [](std::atomic<int>* hits, bool armed) -> CFTypeRef {
       // The interval of 0.001 s makes the timer repeat. It stays valid after it fires, so a
       // removal that failed would show as further hits instead of being hidden by a one-shot
       // retiring.
       return CFRunLoopTimerCreateWithHandler(nullptr, in(armed ? 0 : 0.5), 0.001, 0, 0,
                                              [hits](CFRunLoopTimerRef) { ++*hits; });
     },
     [](CFTypeRef) {},
     [](CFRunLoopRef rl, CFTypeRef i, CFRunLoopMode m) { CFRunLoopAddTimer(rl, (CFRunLoopTimerRef)i, m); },
     [](CFRunLoopRef rl, CFTypeRef i, CFRunLoopMode m) { CFRunLoopRemoveTimer(rl, (CFRunLoopTimerRef)i, m); },
     [](CFTypeRef i) { CFRunLoopTimerInvalidate((CFRunLoopTimerRef)i); }},
    {"source",
     [](std::atomic<int>* hits, bool armed) -> CFTypeRef {
       // The context has no retain or release callback: the source borrows the counter, and the
       // perform callout gets it back through `info`.
       CFRunLoopSourceContext ctx{};
       ctx.info = hits;
       ctx.perform = [](void* info) { ++*static_cast<std::atomic<int>*>(info); };
       CFRunLoopSourceRef s = CFRunLoopSourceCreate(nullptr, 0, &ctx);
       // The signal is given before the source is in any mode. It has to stay pending until a run
       // serves the source, which the first test relies on when it adds the source again after
       // removing it.
       if (armed) CFRunLoopSourceSignal(s);
       return s;
     },
     [](CFTypeRef i) { CFRunLoopSourceSignal((CFRunLoopSourceRef)i); },
     [](CFRunLoopRef rl, CFTypeRef i, CFRunLoopMode m) { CFRunLoopAddSource(rl, (CFRunLoopSourceRef)i, m); },
     [](CFRunLoopRef rl, CFTypeRef i, CFRunLoopMode m) { CFRunLoopRemoveSource(rl, (CFRunLoopSourceRef)i, m); },
     [](CFTypeRef i) { CFRunLoopSourceInvalidate((CFRunLoopSourceRef)i); }},
    {"observer",
     [](std::atomic<int>* hits, bool) -> CFTypeRef {
       // An observer has no due date and needs no signal, so `armed` is ignored. Repeating, it
       // counts once for each turn that reaches the timers stage.
       return CFRunLoopObserverCreateWithHandler(nullptr, kCFRunLoopBeforeTimers, true, 0,
                                                 [hits](CFRunLoopObserverRef, CFRunLoopActivity) { ++*hits; });
     },
     [](CFTypeRef) {},
     [](CFRunLoopRef rl, CFTypeRef i, CFRunLoopMode m) { CFRunLoopAddObserver(rl, (CFRunLoopObserverRef)i, m); },
     [](CFRunLoopRef rl, CFTypeRef i, CFRunLoopMode m) { CFRunLoopRemoveObserver(rl, (CFRunLoopObserverRef)i, m); },
     [](CFTypeRef i) { CFRunLoopObserverInvalidate((CFRunLoopObserverRef)i); }},
};

} // namespace

// The item is put into two modes and taken out step by step. The reference count shows whether the
// loop still holds it, and zero-second runs show whether it is still served; being due from the
// start, it would be hit by the first run that wrongly includes it.
TEST_F(RunLoopCalls, RemoveTakesAnItemOutOfOneModeAndTheLastModeDetachesIt) {
  CFRunLoopRef rl = CFRunLoopGetCurrent();
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.name);
    CFRunLoopMode a = freshMode("a"), b = freshMode("b");
    std::atomic<int> hits{0};
    CFTypeRef item = k.make(&hits, true);
    k.add(rl, item, a);
    k.add(rl, item, b);
    // One reference comes from `make` and one from the loop. The loop holds a single reference
    // however many modes the item is in, so the count is 2 here and not 3.
    EXPECT_EQ(CFGetRetainCount(item), 2) << "the loop holds the item";
    k.remove(rl, item, a);
    k.remove(rl, item, a); // not in that mode any more: nothing happens
    // The item was the only thing in this mode, so the run has nothing to serve and returns
    // without waiting.
    CFRunLoopRunInMode(a, 0, false);
    EXPECT_EQ(hits, 0) << "not served in a mode it left";
    EXPECT_EQ(CFGetRetainCount(item), 2) << "still in mode b";
    k.remove(nullptr, item, b); // a null loop is ignored
    EXPECT_EQ(CFGetRetainCount(item), 2);
    k.remove(rl, item, b);
    EXPECT_EQ(CFGetRetainCount(item), 1) << "out of its last mode, the loop lets it go";
    CFRunLoopRunInMode(b, 0, false);
    EXPECT_EQ(hits, 0);
    // Detached, it may join a mode again and is served there.
    k.add(rl, item, b);
    // The item is still armed from its creation: the timer's date has passed without a firing and
    // the source's signal was never consumed, so neither needs to be armed again.
    corefoundation::testing::runUntil([&] { return hits > 0; }, kLimit, b);
    EXPECT_GT(hits, 0);
    // Invalidation comes before the counter goes out of scope at the end of the iteration; the
    // repeating timer and the observer could otherwise still write to it in a later run.
    k.invalidate(item);
    CFRelease(item);
  }
}

// This thread runs the main loop while the worker removes the item, so the removal meets a loop
// that is blocked in its wait and not one between two turns. Unarmed items are used, so that a
// timer or source has no reason to be served before the removal.
TEST_F(RunLoopCalls, RemoveFromAnotherThreadWhileTheLoopSleeps) {
  CFRunLoopRef main = CFRunLoopGetMain();
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.name);
    CFRunLoopMode mode = freshMode("sleep");
    std::atomic<int> hits{0};
    CFTypeRef item = k.make(&hits, false);
    k.add(main, item, mode);
    // Without a second item, the removal would empty the mode, and a run in an empty mode finishes
    // at once instead of sleeping.
    CFRunLoopTimerRef keep = CFRunLoopTimerCreateWithHandler(nullptr, in(3600), 0, 0, 0, [](CFRunLoopTimerRef) {});
    CFRunLoopAddTimer(main, keep, mode); // the mode stays non-empty
    std::atomic<bool> removed{false};
    std::thread worker = libsystem::clock::testing::startUser([&] {
      // Bounds the spin in case the loop is never seen waiting. The worker then goes on
      // regardless, so the join below cannot hang on this loop.
      auto giveUp = std::chrono::steady_clock::now() + 60s;
      while (!CFRunLoopIsWaiting(main) && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
      // The order matters. The source is signalled after it left the mode, so a perform would
      // prove that the removal failed, and `removed` is set before the wake-up, so the woken run
      // finds its condition true.
      k.remove(main, item, mode);
      k.arm(item);
      removed = true;
      CFRunLoopWakeUp(main);
    });
    corefoundation::testing::runUntil([&] { return removed.load(); }, kLimit, mode);
    worker.join();
    // The observer has already counted the turns before the removal, so later hits are compared
    // with this reading and not with zero.
    const int atRemoval = hits;
    // The timer was due 0.5 s after it was made, so 600 ms takes the loop past that date. A timer
    // that was still in the mode would fire within this run.
    corefoundation::testing::runFor(std::chrono::milliseconds(600), mode);
    EXPECT_EQ(hits, atRemoval) << "a removed item is not served again";
    EXPECT_EQ(CFGetRetainCount(item), 1);
    if (CFGetTypeID(item) != CFRunLoopObserverGetTypeID()) {
      EXPECT_EQ(hits, 0) << "removed before it was due";
    }
    CFRunLoopTimerInvalidate(keep);
    CFRelease(keep);
    k.invalidate(item);
    CFRelease(item);
  }
}

// Each case starts a timer, optionally moves its date before the run or in its first callout, and
// counts the firings in a window of 0.3 s. Dates that must not be reached, 1 s or 3600 s ahead,
// lie well outside the window.
TEST_F(RunLoopCalls, SettingTheNextFireDate) {
  CFRunLoopRef rl = CFRunLoopGetCurrent();
  struct Case {
    const char* what;
    double interval;     // of the timer
    double firstIn;      // its first fire date, from now
    double movedIn;      // the date set before the run (NaN: not set)
    bool moveInCallout;  // also set a date 1 s ahead from its first callout
    // An exact count, except for 5, which the check below reads as "at least 4".
    int firesIn0_3s;     // fires within 0.3 s of scaled time
  };
  // In the last row the dates are 0.05, 0.10, 0.15 and so on, so about five fall inside the
  // window. The row above it has the same period but moves its date to 1 s ahead in the first
  // callout, which leaves one firing.
  const Case cases[] = {
      {"brought forward", 0, 3600, 0.1, false, 1},
      {"put off", 0, 0.1, 3600, false, 0},
      {"a one-shot set again in its callout fires again later", 0, 0.05, std::nan(""), true, 1},
      {"a repeating timer set in its callout skips its period", 0.05, 0.05, std::nan(""), true, 1},
      {"a repeating timer left alone keeps its period", 0.05, 0.05, std::nan(""), false, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CFRunLoopMode mode = freshMode("fire");
    int fired = 0;
    CFAbsoluteTime setInCallout = 0;
    CFRunLoopTimerRef t =
        CFRunLoopTimerCreateWithHandler(nullptr, in(c.firstIn), c.interval, 0, 0, [&](CFRunLoopTimerRef self) {
          ++fired;
          // The date is moved in the first callout alone, so `setInCallout` stays the value that
          // the timer's date is compared with after the run.
          if (c.moveInCallout && fired == 1) {
            setInCallout = in(1);
            CFRunLoopTimerSetNextFireDate(self, setInCallout);
          }
        });
    CFRunLoopAddTimer(rl, t, mode);
    if (!std::isnan(c.movedIn)) {
      CFAbsoluteTime when = in(c.movedIn);
      CFRunLoopTimerSetNextFireDate(t, when);
      // The timer is the only one in its mode, so its own date and the earliest date of the mode
      // must both follow the change at once, before any turn of the loop.
      EXPECT_DOUBLE_EQ(CFRunLoopTimerGetNextFireDate(t), when);
      EXPECT_DOUBLE_EQ(CFRunLoopGetNextTimerFireDate(rl, mode), when);
    }
    corefoundation::testing::runFor(std::chrono::milliseconds(300), mode);
    // A late turn skips the periods it missed, so the repeating timer is only held to a lower
    // bound. The other counts are exact.
    if (c.firesIn0_3s == 5) EXPECT_GE(fired, 4);
    else EXPECT_EQ(fired, c.firesIn0_3s);
    if (c.moveInCallout) {
      // A one-shot normally becomes invalid after it fires; a new date set during the callout has
      // to keep it alive. For the repeating timer, the date set must win over the next step of its
      // period.
      EXPECT_TRUE(CFRunLoopTimerIsValid(t));
      EXPECT_NEAR(CFRunLoopTimerGetNextFireDate(t), setInCallout, 1e-6);
    }
    CFRunLoopTimerInvalidate(t);
    // Read after the invalidation, so the comparison shows just the effect of setting a date on an
    // invalid timer.
    const CFAbsoluteTime before = CFRunLoopTimerGetNextFireDate(t);
    CFRunLoopTimerSetNextFireDate(t, in(0)); // an invalid timer keeps its date
    EXPECT_DOUBLE_EQ(CFRunLoopTimerGetNextFireDate(t), before);
    CFRelease(t);
  }
}

// Follows the context's info through a timer's life: retained once at creation, passed to the
// callout, and released once at invalidation. One-shot and repeating timers go through the same
// steps.
TEST_F(RunLoopCalls, TimerWithCalloutAndContext) {
  struct Info {
    int retains = 0, releases = 0, fired = 0;
  } info;
  CFRunLoopTimerContext ctx{};
  ctx.info = &info;
  // The callback type takes a const pointer, so the cast is needed to count. What it returns is
  // the pointer the timer goes on to use, so it must hand back `p` itself.
  ctx.retain = [](const void* p) {
    ++static_cast<Info*>(const_cast<void*>(p))->retains;
    return p;
  };
  ctx.release = [](const void* p) { ++static_cast<Info*>(const_cast<void*>(p))->releases; };
  struct Row {
    double interval;
    bool repeats;
  };
  // An interval of 0 or below means one-shot, and a negative one reads back as 0: the row with -1
  // expects DoesRepeat false and an interval of 0, while 0.25 is returned as given.
  for (Row r : {Row{0, false}, Row{-1, false}, Row{0.25, true}}) {
    // The context points at this same object for every row, so the counts start again from zero
    // while the address stays the same.
    info = Info{};
    CFRunLoopTimerRef t = CFRunLoopTimerCreate(
        nullptr, in(0), r.interval, 0, 0, [](CFRunLoopTimerRef, void* p) { ++static_cast<Info*>(p)->fired; }, &ctx);
    EXPECT_EQ(info.retains, 1);
    EXPECT_EQ(CFGetTypeID(t), CFRunLoopTimerGetTypeID());
    EXPECT_EQ(CFRunLoopTimerDoesRepeat(t), r.repeats) << r.interval;
    EXPECT_DOUBLE_EQ(CFRunLoopTimerGetInterval(t), r.repeats ? r.interval : 0);
    CFRunLoopMode mode = freshMode("ctx");
    CFRunLoopAddTimer(CFRunLoopGetCurrent(), t, mode);
    EXPECT_TRUE(CFRunLoopContainsTimer(CFRunLoopGetCurrent(), t, mode));
    EXPECT_FALSE(CFRunLoopContainsTimer(CFRunLoopGetCurrent(), t, kCFRunLoopDefaultMode));
    corefoundation::testing::runUntilIdle(mode);
    // The repeating timer also counts 1, because its next date is 0.25 s away and running until
    // idle does not wait for it.
    EXPECT_EQ(info.fired, 1);
    EXPECT_EQ(CFRunLoopTimerIsValid(t), r.repeats) << "a one-shot retires after firing";
    // The one-shot is already invalid here, since it retired after firing. The count of 1 below
    // therefore also shows that a second invalidation does not release the info again.
    CFRunLoopTimerInvalidate(t);
    EXPECT_EQ(info.releases, 1) << "the info goes with the invalidation";
    CFRelease(t);
    // The last reference going away must not release the info a second time.
    EXPECT_EQ(info.releases, 1);
  }
  EXPECT_EQ(CFRunLoopTimerGetInterval(nullptr), 0);
  EXPECT_FALSE(CFRunLoopTimerDoesRepeat(nullptr));
}

// A timer set for the time read as now fires at once, also where the clock
// is so far from its start that a date's step is wider than a nanosecond
// (from 2^23 s on; the dates of 64 nanoseconds in a row, at 2^24 s or more).
TEST_F(RunLoopCalls, ATimerForNowFiresFarFromTheClocksStart) {
  // This is 2^24. A double has 52 fraction bits, so neighbouring dates here are 2^-28 s apart,
  // about 3.7 ns: a nanosecond clock takes several steps for each step of the date, and a date may
  // round to slightly after the time it was read from.
  constexpr double kFar = 16777216.0;
  const double now = CFAbsoluteTimeGetCurrent();
  // Jumps ahead only when the clock is still below the mark.
  if (now < kFar) m_clock->advance(std::chrono::nanoseconds(static_cast<long long>((kFar - now) * 1e9)));
  for (int step = 0; step < 64; ++step) {
    int fired = 0;
    // The info is a local int without retain or release callbacks, so the timer has to be
    // invalidated before the iteration ends.
    CFRunLoopTimerContext ctx{0, &fired, nullptr, nullptr, nullptr};
    const CFAbsoluteTime date = CFAbsoluteTimeGetCurrent();
    CFRunLoopTimerRef t =
        CFRunLoopTimerCreate(nullptr, date, 0, 0, 0, [](CFRunLoopTimerRef, void* p) { ++*static_cast<int*>(p); }, &ctx);
    CFRunLoopMode mode = freshMode("now");
    CFRunLoopAddTimer(CFRunLoopGetCurrent(), t, mode);
    corefoundation::testing::runUntilIdle(mode);
    EXPECT_EQ(fired, 1) << std::fixed << "a timer for " << date;
    CFRunLoopTimerInvalidate(t);
    CFRelease(t);
    // One nanosecond is less than the distance between two dates, so the 64 rounds pass through
    // different positions between them, those that round down and those that round up.
    m_clock->advance(std::chrono::nanoseconds(1));
  }
}

// Three observers share one mode and one log, so the log shows both the order of the calls and the
// activities each observer was given. Their infos count retains and releases, to be balanced at
// the end.
TEST_F(RunLoopCalls, ObserverWithCalloutContextActivitiesAndOrder) {
  struct Info {
    std::vector<std::string>* log;
    const char* name;
    int retains = 0, releases = 0;
  };
  std::vector<std::string> log;
  Info first{&log, "first"}, second{&log, "second"}, once{&log, "once"};
  auto make = [](Info* info, CFOptionFlags activities, bool repeats, CFIndex order) {
    CFRunLoopObserverContext ctx{};
    ctx.info = info;
    ctx.retain = [](const void* p) {
      ++static_cast<Info*>(const_cast<void*>(p))->retains;
      return p;
    };
    ctx.release = [](const void* p) { ++static_cast<Info*>(const_cast<void*>(p))->releases; };
    return CFRunLoopObserverCreate(
        nullptr, activities, repeats, order,
        [](CFRunLoopObserverRef, CFRunLoopActivity a, void* p) {
          auto* i = static_cast<Info*>(p);
          // Everything other than entry and exit is logged as ":turn", so an unwanted call for any
          // stage in between would show up in the comparison.
          i->log->push_back(std::string(i->name) + (a == kCFRunLoopEntry ? ":entry" : a == kCFRunLoopExit ? ":exit" : ":turn"));
        },
        &ctx);
  };
  // The observer with the highest order is made and added first. The expected log can then come
  // only from sorting by order, not from the order of adding.
  CFRunLoopObserverRef a = make(&second, kCFRunLoopEntry | kCFRunLoopExit, true, 2);
  CFRunLoopObserverRef b = make(&first, kCFRunLoopEntry, true, 1);
  // It watches all activities but does not repeat, so the entry uses it up and no ":turn" or
  // ":exit" of its own may follow.
  CFRunLoopObserverRef c = make(&once, kCFRunLoopAllActivities, false, 0);
  EXPECT_EQ(first.retains + second.retains + once.retains, 3);
  EXPECT_EQ(CFGetTypeID(a), CFRunLoopObserverGetTypeID());
  CFRunLoopMode mode = freshMode("obs");
  CFRunLoopRef rl = CFRunLoopGetCurrent();
  for (auto* o : {a, b, c}) CFRunLoopAddObserver(rl, o, mode);
  CFRunLoopPerformBlock(rl, mode, [] {}); // something to run, so the run does not finish at once
  CFRunLoopRunInMode(mode, 0, false);
  // At entry the orders 0, 1 and 2 give once, first, second. At exit `once` is spent and `first`
  // does not watch that activity, which leaves `second`.
  const std::vector<std::string> expected{"once:entry", "first:entry", "second:entry", "second:exit"};
  EXPECT_EQ(log, expected) << "by order; a non-repeating observer only once; only the watched activities";
  EXPECT_FALSE(CFRunLoopObserverIsValid(c));
  EXPECT_TRUE(CFRunLoopObserverIsValid(a));
  for (auto* o : {a, b, c}) {
    // For `c` this is a second invalidation, as its single call already made it invalid. The sum
    // of three releases below would be exceeded if its info were released twice.
    CFRunLoopObserverInvalidate(o);
    CFRelease(o);
  }
  EXPECT_EQ(first.releases + second.releases + once.releases, 3) << "the info goes with the observer";
}

// Each case enables some callback types on one end of a pipe, disables some of them again and
// checks which types are reported. The same pipe serves all cases, so no case may close it or read
// from it.
TEST_F(RunLoopCalls, DescriptorCallbacksCanBeDisabled) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  struct Seen {
    int calls = 0;
    CFOptionFlags types = 0;
  };
  auto callout = [](CFFileDescriptorRef, CFOptionFlags types, void* info) {
    auto* s = static_cast<Seen*>(info);
    ++s->calls;
    s->types |= types;
  };
  struct Case {
    const char* what;
    int end;             // 0: the read end (with a byte waiting), 1: the write end
    CFOptionFlags enable, disable;
    CFOptionFlags expected;
  };
  // The byte is never read, so the read end stays readable for every case. One byte does not fill
  // the pipe, so the write end stays writable as well.
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  // A disable mask of 0 takes nothing away. In the fourth row just the read type is left on the
  // write end, which has nothing to read, so no callback is expected although the descriptor is
  // writable.
  const Case cases[] = {
      {"read enabled", 0, kCFFileDescriptorReadCallBack, 0, kCFFileDescriptorReadCallBack},
      {"read disabled again", 0, kCFFileDescriptorReadCallBack, kCFFileDescriptorReadCallBack, 0},
      {"write enabled", 1, kCFFileDescriptorWriteCallBack, 0, kCFFileDescriptorWriteCallBack},
      {"both, write disabled", 1, kCFFileDescriptorReadCallBack | kCFFileDescriptorWriteCallBack,
       kCFFileDescriptorWriteCallBack, 0},
      {"read disabled, write kept", 1, kCFFileDescriptorReadCallBack | kCFFileDescriptorWriteCallBack,
       kCFFileDescriptorReadCallBack, kCFFileDescriptorWriteCallBack},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Seen seen;
    CFFileDescriptorContext ctx{};
    ctx.info = &seen;
    // Passing false for closeOnInvalidate leaves the descriptor open for the cases that follow.
    CFFileDescriptorRef f = CFFileDescriptorCreate(nullptr, fds[c.end], false, callout, &ctx);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(CFGetTypeID(f), CFFileDescriptorGetTypeID());
    EXPECT_EQ(CFFileDescriptorGetNativeDescriptor(f), fds[c.end]);
    CFRunLoopSourceRef src = CFFileDescriptorCreateRunLoopSource(nullptr, f, 0);
    CFRunLoopMode mode = freshMode("fd");
    CFRunLoopAddSource(CFRunLoopGetCurrent(), src, mode);
    EXPECT_TRUE(CFRunLoopContainsSource(CFRunLoopGetCurrent(), src, mode));
    CFFileDescriptorEnableCallBacks(f, c.enable);
    CFFileDescriptorDisableCallBacks(f, c.disable);
    corefoundation::testing::runUntilIdle(mode);
    EXPECT_EQ(seen.types, c.expected);
    // The end stays ready for the whole run, yet there is one call: a callback is spent when
    // delivered and has to be enabled again.
    EXPECT_EQ(seen.calls, c.expected ? 1 : 0);
    EXPECT_TRUE(CFFileDescriptorIsValid(f));
    CFFileDescriptorInvalidate(f);
    EXPECT_FALSE(CFFileDescriptorIsValid(f));
    EXPECT_NE(fcntl(fds[c.end], F_GETFD), -1) << "not closed without closeOnInvalidate";
    CFRelease(src);
    CFRelease(f);
  }
  EXPECT_EQ(CFFileDescriptorCreate(nullptr, -1, false, callout, nullptr), nullptr);
  close(fds[0]);
  close(fds[1]);
}

// Each case fills a new mode through `setUp`, runs it once with the given limit and flag, and
// compares the returned code. The helpers below are building blocks that the cases combine.
TEST_F(RunLoopCalls, RunResults) {
  CFRunLoopRef rl = CFRunLoopGetCurrent();
  struct Case {
    const char* what;
    // Puts items into the mode and hands over its references in the vector; the loop at the end
    // invalidates and releases what it finds there.
    std::function<void(CFRunLoopMode, std::vector<CFTypeRef>&)> setUp;
    double seconds;
    bool returnAfterSourceHandled;
    std::int32_t result;
  };
  auto signalledSource = [](CFRunLoopMode mode, std::vector<CFTypeRef>& keep) {
    CFRunLoopSourceContext ctx{};
    ctx.perform = [](void*) {};
    CFRunLoopSourceRef s = CFRunLoopSourceCreate(nullptr, 0, &ctx);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), s, mode);
    CFRunLoopSourceSignal(s);
    keep.push_back(s);
  };
  auto farTimer = [](CFRunLoopMode mode, std::vector<CFTypeRef>& keep) {
    CFRunLoopTimerRef t = CFRunLoopTimerCreateWithHandler(nullptr, in(3600), 0, 0, 0, [](CFRunLoopTimerRef) {});
    CFRunLoopAddTimer(CFRunLoopGetCurrent(), t, mode);
    keep.push_back(t);
  };
  auto readableDescriptor = [](CFRunLoopMode mode, std::vector<CFTypeRef>& keep) {
    int fds[2];
    // If the pipe cannot be prepared, nothing is added, and the case then fails on its result.
    if (pipe(fds) != 0 || write(fds[1], "x", 1) != 1) return;
    ::close(fds[1]);
    // With closeOnInvalidate true, the clean-up at the end of the case also closes the read end.
    // The write end is closed already, but the byte stays in the pipe and keeps this end readable.
    CFFileDescriptorRef f = CFFileDescriptorCreate(nullptr, fds[0], true, [](CFFileDescriptorRef, CFOptionFlags, void*) {}, nullptr);
    CFRunLoopSourceRef s = CFFileDescriptorCreateRunLoopSource(nullptr, f, 0);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), s, mode);
    CFFileDescriptorEnableCallBacks(f, kCFFileDescriptorReadCallBack);
    keep.push_back(s);
    keep.push_back(f);
  };
  // Limits of 10 s or 30 s belong to runs that must end early for another reason, and those of
  // 0.05 s or 0 to runs that must use up their time. The result code tells the two apart.
  const Case cases[] = {
      {"an empty mode", [](CFRunLoopMode, std::vector<CFTypeRef>&) {}, 10, false, kCFRunLoopRunFinished},
      {"a mode emptied by its one block", [](CFRunLoopMode m, std::vector<CFTypeRef>&) {
         CFRunLoopPerformBlock(CFRunLoopGetCurrent(), m, [] {});
       }, 10, false, kCFRunLoopRunFinished},
      {"nothing due in the time given", farTimer, 0.05, false, kCFRunLoopRunTimedOut},
      {"no wait at all", farTimer, 0, false, kCFRunLoopRunTimedOut},
      {"a signalled source, returning after it", signalledSource, 30, true, kCFRunLoopRunHandledSource},
      {"a signalled source, not returning after it",
       [&](CFRunLoopMode m, std::vector<CFTypeRef>& keep) {
         signalledSource(m, keep);
         farTimer(m, keep);
       },
       0.05, false, kCFRunLoopRunTimedOut},
      {"a ready descriptor, returning after it",
       [&](CFRunLoopMode m, std::vector<CFTypeRef>& keep) {
         readableDescriptor(m, keep);
         farTimer(m, keep);
       },
       30, true, kCFRunLoopRunHandledSource},
      {"a timer is no source",
       [&](CFRunLoopMode m, std::vector<CFTypeRef>& keep) {
         // The flag asks the run to return after a handled source. A fired timer does not count as
         // one, so the run goes on until its 0.05 s are over.
         CFRunLoopTimerRef t = CFRunLoopTimerCreateWithHandler(nullptr, in(0), 0, 0, 0, [](CFRunLoopTimerRef) {});
         CFRunLoopAddTimer(CFRunLoopGetCurrent(), t, m);
         keep.push_back(t);
         farTimer(m, keep);
       },
       0.05, true, kCFRunLoopRunTimedOut},
      {"stopped before the run",
       [&](CFRunLoopMode m, std::vector<CFTypeRef>& keep) {
         farTimer(m, keep);
         // The stop is given while no run is active. It has to be remembered and to end the next
         // run, which would otherwise wait for its 30 s.
         CFRunLoopStop(CFRunLoopGetCurrent());
       },
       30, false, kCFRunLoopRunStopped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CFRunLoopMode mode = freshMode("result");
    std::vector<CFTypeRef> keep;
    c.setUp(mode, keep);
    EXPECT_EQ(CFRunLoopRunInMode(mode, c.seconds, c.returnAfterSourceHandled), c.result);
    for (CFTypeRef o : keep) {
      // The type decides which invalidation applies. It takes timers and sources out of the loop,
      // and for the descriptor it also closes the native one.
      if (CFGetTypeID(o) == CFRunLoopTimerGetTypeID()) CFRunLoopTimerInvalidate((CFRunLoopTimerRef)o);
      if (CFGetTypeID(o) == CFRunLoopSourceGetTypeID()) CFRunLoopSourceInvalidate((CFRunLoopSourceRef)o);
      if (CFGetTypeID(o) == CFFileDescriptorGetTypeID()) CFFileDescriptorInvalidate((CFFileDescriptorRef)o);
      CFRelease(o);
    }
  }
  EXPECT_EQ(CFGetTypeID(rl), CFRunLoopGetTypeID());
}

// The run is given a far timer and a very long limit, so the stop from the other thread is what
// can end it in reasonable time. The result code confirms that it did.
TEST_F(RunLoopCalls, AStopFromAnotherThreadEndsASleepingRun) {
  CFRunLoopRef main = CFRunLoopGetMain();
  CFRunLoopMode mode = freshMode("stop");
  CFRunLoopTimerRef keep = CFRunLoopTimerCreateWithHandler(nullptr, in(3600), 0, 0, 0, [](CFRunLoopTimerRef) {});
  CFRunLoopAddTimer(main, keep, mode);
  EXPECT_FALSE(CFRunLoopIsWaiting(main));
  std::atomic<bool> sawWaiting{false};
  std::thread stopper = libsystem::clock::testing::startUser([&] {
    auto giveUp = std::chrono::steady_clock::now() + 60s;
    while (!CFRunLoopIsWaiting(main) && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
    // Read before the stop, because the stop ends the wait. It also tells a loop that was really
    // asleep from a spin that gave up after its 60 s.
    sawWaiting = CFRunLoopIsWaiting(main);
    CFRunLoopStop(main);
  });
  EXPECT_EQ(CFRunLoopRunInMode(mode, 1.0e6, false), kCFRunLoopRunStopped);
  stopper.join();
  EXPECT_TRUE(sawWaiting);
  EXPECT_FALSE(CFRunLoopIsWaiting(main));
  CFRunLoopTimerInvalidate(keep);
  CFRelease(keep);
}

// Sources with the orders 3, -1 and 2 are added and signalled in that sequence and must be
// performed as -1, 2, 3, so neither the order of adding nor that of signalling decides.
TEST_F(RunLoopCalls, SignalledSourcesArePerformedByOrder) {
  std::vector<CFIndex> performed;
  struct Info {
    std::vector<CFIndex>* log;
    CFIndex order;
  };
  CFRunLoopMode mode = freshMode("order");
  // The vector is complete before the loop below takes the addresses of its elements. Growing it
  // later could move them and leave the sources with dangling info pointers.
  std::vector<Info> infos{{&performed, 3}, {&performed, -1}, {&performed, 2}};
  std::vector<CFRunLoopSourceRef> sources;
  for (Info& i : infos) {
    CFRunLoopSourceContext ctx{};
    ctx.info = &i;
    ctx.perform = [](void* p) {
      auto* info = static_cast<Info*>(p);
      info->log->push_back(info->order);
    };
    CFRunLoopSourceRef s = CFRunLoopSourceCreate(nullptr, i.order, &ctx);
    EXPECT_EQ(CFRunLoopSourceGetOrder(s), i.order);
    EXPECT_EQ(CFGetTypeID(s), CFRunLoopSourceGetTypeID());
    CFRunLoopAddSource(CFRunLoopGetCurrent(), s, mode);
    CFRunLoopSourceSignal(s);
    sources.push_back(s);
  }
  corefoundation::testing::runUntilIdle(mode);
  EXPECT_EQ(performed, (std::vector<CFIndex>{-1, 2, 3}));
  for (auto* s : sources) {
    // The sources point into `infos`, so they are invalidated while it still exists.
    CFRunLoopSourceInvalidate(s);
    CFRelease(s);
  }
}
