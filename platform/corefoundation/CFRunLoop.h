#pragma once
// CoreFoundation stand-in: the run loop.
//
// Every thread has at most one run loop, made on first request; the main
// thread's loop is the program's main loop. A loop runs in one mode at a time
// (runs nest, each with its own mode) and serves, in each turn, the items
// added to that mode: timers (one ordered queue per loop, on the platform
// clock), signalled sources, file-descriptor sources (CFFileDescriptor.h),
// blocks handed over with CFRunLoopPerformBlock, and observers that watch the
// turn's stages (the display pass hangs on kCFRunLoopBeforeWaiting). An item
// added for kCFRunLoopCommonModes belongs to every mode in the loop's common
// set, also to modes made common later. Between turns the loop sleeps in
// ppoll on an eventfd (CFRunLoopWakeUp) and the descriptors of its
// file-descriptor sources, until the next timer of the mode is due.
//
// Adding and removing items, signalling sources, CFRunLoopPerformBlock,
// CFRunLoopWakeUp and CFRunLoopStop may be called from any thread; running a
// loop belongs to its own thread. Callouts run without any lock held, so they
// may change the loop, run it nested, or throw: an exception leaves the loop's
// bookkeeping intact and propagates out of the run call.

#include "corefoundation/CFBase.h"
#include "corefoundation/CFString.h"

#include <chrono>
#include <cstdint>
#include <functional>

namespace corefoundation {

// Absolute time in seconds on the platform clock (libsystem/Clock.h); it
// follows the clock's time scale. Intervals are seconds of scaled time.
using CFTimeInterval = double;
using CFAbsoluteTime = CFTimeInterval;
CFAbsoluteTime CFAbsoluteTimeGetCurrent();

class __CFRunLoop;
class __CFRunLoopTimer;
class __CFRunLoopSource;
class __CFRunLoopObserver;
using CFRunLoopRef = __CFRunLoop*;
using CFRunLoopTimerRef = __CFRunLoopTimer*;
using CFRunLoopSourceRef = __CFRunLoopSource*;
using CFRunLoopObserverRef = __CFRunLoopObserver*;
using CFRunLoopMode = CFStringRef;

extern const CFRunLoopMode kCFRunLoopDefaultMode;
extern const CFRunLoopMode kCFRunLoopCommonModes;

// Results of CFRunLoopRunInMode.
enum : std::int32_t {
  kCFRunLoopRunFinished = 1,      // the mode has no sources, timers or blocks
  kCFRunLoopRunStopped = 2,       // CFRunLoopStop
  kCFRunLoopRunTimedOut = 3,      // the time given has passed
  kCFRunLoopRunHandledSource = 4, // returnAfterSourceHandled and a source was handled
};

// Stages of a turn that observers can watch.
using CFRunLoopActivity = CFOptionFlags;
enum : CFOptionFlags {
  kCFRunLoopEntry = 1UL << 0,
  kCFRunLoopBeforeTimers = 1UL << 1,
  kCFRunLoopBeforeSources = 1UL << 2,
  kCFRunLoopBeforeWaiting = 1UL << 5,
  kCFRunLoopAfterWaiting = 1UL << 6,
  kCFRunLoopExit = 1UL << 7,
  kCFRunLoopAllActivities = 0x0FFFFFFFUL,
};

CFTypeID CFRunLoopGetTypeID();
CFRunLoopRef CFRunLoopGetCurrent();
CFRunLoopRef CFRunLoopGetMain();

// Runs the current thread's loop in kCFRunLoopDefaultMode until it is stopped
// or the mode becomes empty.
void CFRunLoopRun();
// Runs the current thread's loop in the mode for at most seconds (0: one turn
// without waiting). Must be called on the loop's own thread.
std::int32_t CFRunLoopRunInMode(CFRunLoopMode mode, CFTimeInterval seconds, Boolean returnAfterSourceHandled);
// Makes the innermost run of the loop return kCFRunLoopRunStopped; when the
// loop is not running (or its run ends for another reason first), its next
// run stops after one turn.
void CFRunLoopStop(CFRunLoopRef rl);
void CFRunLoopWakeUp(CFRunLoopRef rl);
Boolean CFRunLoopIsWaiting(CFRunLoopRef rl);
// The mode of the innermost run (a new reference), or null when not running.
CFRunLoopMode CFRunLoopCopyCurrentMode(CFRunLoopRef rl);
void CFRunLoopAddCommonMode(CFRunLoopRef rl, CFRunLoopMode mode);

// Runs the block once, on the loop's thread, in the next turn of a run in the
// mode (or one of the common modes). Does not wake the loop.
void CFRunLoopPerformBlock(CFRunLoopRef rl, CFTypeRef mode, std::function<void()> block);

// Timers ----------------------------------------------------------------------

struct CFRunLoopTimerContext {
  CFIndex version;
  void* info;
  const void* (*retain)(const void* info);
  void (*release)(const void* info);
  CFStringRef (*copyDescription)(const void* info);
};
using CFRunLoopTimerCallBack = void (*)(CFRunLoopTimerRef timer, void* info);

// A timer fires at fireDate and then every interval seconds (interval <= 0:
// once). The context's info is retained at creation and released when the
// timer is invalidated. A timer belongs to at most one run loop.
CFTypeID CFRunLoopTimerGetTypeID();
CFRunLoopTimerRef CFRunLoopTimerCreate(CFAllocatorRef alloc, CFAbsoluteTime fireDate, CFTimeInterval interval,
                                       CFOptionFlags flags, CFIndex order, CFRunLoopTimerCallBack callout,
                                       CFRunLoopTimerContext* context);
CFRunLoopTimerRef CFRunLoopTimerCreateWithHandler(CFAllocatorRef alloc, CFAbsoluteTime fireDate,
                                                  CFTimeInterval interval, CFOptionFlags flags, CFIndex order,
                                                  std::function<void(CFRunLoopTimerRef)> handler);
void CFRunLoopAddTimer(CFRunLoopRef rl, CFRunLoopTimerRef timer, CFRunLoopMode mode);
void CFRunLoopRemoveTimer(CFRunLoopRef rl, CFRunLoopTimerRef timer, CFRunLoopMode mode);
Boolean CFRunLoopContainsTimer(CFRunLoopRef rl, CFRunLoopTimerRef timer, CFRunLoopMode mode);
// Removes the timer from its loop for good; a timer never fires once this
// returns (one whose callout is running finishes it).
void CFRunLoopTimerInvalidate(CFRunLoopTimerRef timer);
Boolean CFRunLoopTimerIsValid(CFRunLoopTimerRef timer);
CFAbsoluteTime CFRunLoopTimerGetNextFireDate(CFRunLoopTimerRef timer);
void CFRunLoopTimerSetNextFireDate(CFRunLoopTimerRef timer, CFAbsoluteTime fireDate);
CFTimeInterval CFRunLoopTimerGetInterval(CFRunLoopTimerRef timer);
Boolean CFRunLoopTimerDoesRepeat(CFRunLoopTimerRef timer);
// The time of the earliest valid timer of the mode, or 0 when it has none.
CFAbsoluteTime CFRunLoopGetNextTimerFireDate(CFRunLoopRef rl, CFRunLoopMode mode);

// Sources (version 0: performed in a turn after CFRunLoopSourceSignal) -------

struct CFRunLoopSourceContext {
  CFIndex version;
  void* info;
  const void* (*retain)(const void* info);
  void (*release)(const void* info);
  CFStringRef (*copyDescription)(const void* info);
  Boolean (*equal)(const void* info1, const void* info2);
  CFHashCode (*hash)(const void* info);
  void (*schedule)(void* info, CFRunLoopRef rl, CFRunLoopMode mode);
  void (*cancel)(void* info, CFRunLoopRef rl, CFRunLoopMode mode);
  void (*perform)(void* info);
};

CFTypeID CFRunLoopSourceGetTypeID();
CFRunLoopSourceRef CFRunLoopSourceCreate(CFAllocatorRef alloc, CFIndex order, CFRunLoopSourceContext* context);
void CFRunLoopAddSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode);
void CFRunLoopRemoveSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode);
Boolean CFRunLoopContainsSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode);
// Thread-safe; pair it with CFRunLoopWakeUp when the loop may be asleep.
void CFRunLoopSourceSignal(CFRunLoopSourceRef source);
void CFRunLoopSourceInvalidate(CFRunLoopSourceRef source);
Boolean CFRunLoopSourceIsValid(CFRunLoopSourceRef source);
CFIndex CFRunLoopSourceGetOrder(CFRunLoopSourceRef source);

// Observers ---------------------------------------------------------------------

struct CFRunLoopObserverContext {
  CFIndex version;
  void* info;
  const void* (*retain)(const void* info);
  void (*release)(const void* info);
  CFStringRef (*copyDescription)(const void* info);
};
using CFRunLoopObserverCallBack = void (*)(CFRunLoopObserverRef observer, CFRunLoopActivity activity, void* info);

CFTypeID CFRunLoopObserverGetTypeID();
CFRunLoopObserverRef CFRunLoopObserverCreate(CFAllocatorRef alloc, CFOptionFlags activities, Boolean repeats,
                                             CFIndex order, CFRunLoopObserverCallBack callout,
                                             CFRunLoopObserverContext* context);
CFRunLoopObserverRef CFRunLoopObserverCreateWithHandler(
    CFAllocatorRef alloc, CFOptionFlags activities, Boolean repeats, CFIndex order,
    std::function<void(CFRunLoopObserverRef, CFRunLoopActivity)> handler);
void CFRunLoopAddObserver(CFRunLoopRef rl, CFRunLoopObserverRef observer, CFRunLoopMode mode);
void CFRunLoopRemoveObserver(CFRunLoopRef rl, CFRunLoopObserverRef observer, CFRunLoopMode mode);
void CFRunLoopObserverInvalidate(CFRunLoopObserverRef observer);
Boolean CFRunLoopObserverIsValid(CFRunLoopObserverRef observer);

// Driving a loop from tests ------------------------------------------------------
//
// These run the current thread's loop on the platform clock, so that a test
// can let delayed work happen in scaled time without timing anything itself.
namespace testing {

using duration = std::chrono::nanoseconds;

// Runs turns without waiting until a turn finds nothing to do: no due timer,
// no signalled source, no block, no ready descriptor. Returns the number of
// turns that did something. Timers due later are left pending.
int runUntilIdle(CFRunLoopMode mode = nullptr);
// Runs the loop for a span of scaled time, also when the mode is empty.
void runFor(duration span, CFRunLoopMode mode = nullptr);
// Runs the loop until done() holds (checked after every turn) or a span of
// scaled time has passed; returns done().
bool runUntil(const std::function<bool()>& done, duration limit, CFRunLoopMode mode = nullptr);

} // namespace testing

namespace DETAIL {
// The date of a nanosecond count of the platform clock: the nearest double at
// or before it. From 2^23 s after the clock's start a double's step is wider
// than a nanosecond, and a date that rounded up would leave a timer set for
// that count not yet due (on the manual clock, until time moves).
CFAbsoluteTime absoluteTimeOfNs(std::int64_t ns);
// True on the process's initial thread, which owns the main run loop.
bool isMainThread();
// Functions run on the running thread around every run: entry when a run
// starts, turnEnd after every turn (outermost: no other run of this thread is
// under way), exit when the run returns, also by an exception. Foundation
// keeps an autorelease pool per run here and drains it once per turn.
struct RunHooks {
  void (*entry)();
  void (*turnEnd)(bool outermost);
  void (*exit)();
};
void addRunHooks(const RunHooks& hooks);
} // namespace DETAIL

} // namespace corefoundation
