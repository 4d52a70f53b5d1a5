/*
 * Creates timers and keeps them in their loop's queue, which is sorted by fire date. Dates and
 * intervals come in as seconds and are held as nanoseconds. Queue changes happen under the shared
 * loop lock, and changes that could leave a sleeping loop with an outdated timeout wake it.
 * Rescheduling after a callout is left to the run code, which reads m_firing and m_fireDateSet.
 */
#include "corefoundation/CFRunLoopInternal.h"

namespace corefoundation {

using namespace DETAIL;

// Timers -------------------------------------------------------------------------------

// Lock held. Takes the timer out of its loop for good.
void DETAIL::timerInvalidateLocked(CFRunLoopTimerRef t, Deferred& later) {
  if (!t->m_valid) return;
  t->m_valid = false;
  if (t->m_loop) {
    CFRunLoopRef rl = t->m_loop;
    rl->unqueueTimer(t);
    t->m_loop = nullptr;
    t->m_in = Membership{};
    later.releases.push_back(t);
    rl->wakeFromOtherThread();
  }
  // Invalidation gives up the context and the handler at once, without waiting for the timer's
  // last reference to go.
  t->releaseContextLater(later);
  if (t->m_handler) later.calls.push_back([h = std::move(t->m_handler)]() mutable { h = nullptr; });
  t->m_handler = nullptr;
}

namespace {

CFRunLoopTimerRef makeTimer(CFAbsoluteTime fireDate, CFTimeInterval interval, CFIndex order) {
  auto* t = new __CFRunLoopTimer();
  t->m_fire = toNs(fireDate);
  t->m_interval = spanNs(interval);
  t->m_order = order;
  return t;
}

} // namespace

CFTypeID CFRunLoopTimerGetTypeID() { return __CFRunLoopTimer::staticTypeID(); }

CFRunLoopTimerRef CFRunLoopTimerCreate(CFAllocatorRef, CFAbsoluteTime fireDate, CFTimeInterval interval,
                                       CFOptionFlags, CFIndex order, CFRunLoopTimerCallBack callout,
                                       CFRunLoopTimerContext* context) {
  CFRunLoopTimerRef t = makeTimer(fireDate, interval, order);
  t->m_callout = callout;
  adoptContext(t->m_context, context);
  return t;
}

CFRunLoopTimerRef CFRunLoopTimerCreateWithHandler(CFAllocatorRef, CFAbsoluteTime fireDate, CFTimeInterval interval,
                                                  CFOptionFlags, CFIndex order,
                                                  std::function<void(CFRunLoopTimerRef)> handler) {
  CFRunLoopTimerRef t = makeTimer(fireDate, interval, order);
  t->m_handler = std::move(handler);
  return t;
}

void CFRunLoopAddTimer(CFRunLoopRef rl, CFRunLoopTimerRef t, CFRunLoopMode mode) {
  if (!rl || !t) return;
  std::string name = modeName(mode);
  Lock lock(loopLock());
  // A loop already asleep worked out its timeout without this timer, so it is woken to work it out
  // again.
  if (joinModeLocked(rl, t, name, [&] { rl->queueTimer(t); })) rl->wakeFromOtherThread();
}

void CFRunLoopRemoveTimer(CFRunLoopRef rl, CFRunLoopTimerRef t, CFRunLoopMode mode) {
  if (!rl || !t) return;
  Deferred later;
  Lock lock(loopLock());
  // No wake-up is needed: at worst the loop wakes at the removed timer's time, finds nothing due
  // and sleeps again.
  leaveModeLocked(rl, t, mode, [&] {
    rl->unqueueTimer(t);
    t->m_loop = nullptr;
    later.releases.push_back(t);
  });
}

Boolean CFRunLoopContainsTimer(CFRunLoopRef rl, CFRunLoopTimerRef t, CFRunLoopMode mode) {
  return isInMode(rl, t, mode);
}

void CFRunLoopTimerInvalidate(CFRunLoopTimerRef t) { invalidateItem(t, timerInvalidateLocked); }

Boolean CFRunLoopTimerIsValid(CFRunLoopTimerRef t) { return isValidItem(t); }

CFAbsoluteTime CFRunLoopTimerGetNextFireDate(CFRunLoopTimerRef t) {
  if (!t) return 0;
  Lock lock(loopLock());
  // A stored value of 2500000000 reads back as 2.5 seconds.
  return static_cast<double>(t->m_fire) / 1e9;
}

void CFRunLoopTimerSetNextFireDate(CFRunLoopTimerRef t, CFAbsoluteTime fireDate) {
  if (!t) return;
  Lock lock(loopLock());
  if (!t->m_valid) return;
  // The timer leaves the queue under its old date before m_fire changes, since the date is part of
  // the key.
  if (t->m_loop) t->m_loop->unqueueTimer(t);
  t->m_fire = toNs(fireDate);
  // Tells the code that runs after the callout to keep this date instead of adding the interval or
  // retiring a one-shot timer.
  if (t->m_firing) t->m_fireDateSet = true;
  if (t->m_loop) {
    t->m_loop->queueTimer(t);
    t->m_loop->wakeFromOtherThread();
  }
}

CFTimeInterval CFRunLoopTimerGetInterval(CFRunLoopTimerRef t) {
  return t ? static_cast<double>(t->m_interval) / 1e9 : 0;
}

// An interval of zero or less means one-shot, the same test that retires the timer after it fires.
Boolean CFRunLoopTimerDoesRepeat(CFRunLoopTimerRef t) { return t && t->m_interval > 0; }

CFAbsoluteTime CFRunLoopGetNextTimerFireDate(CFRunLoopRef rl, CFRunLoopMode mode) {
  if (!rl) return 0;
  std::string name = modeName(mode);
  Lock lock(loopLock());
  for (auto& key : rl->m_timers) {
    auto* t = std::get<2>(key);
    // The queue is in date order, so the first timer in the mode is the soonest. A repeating timer
    // still shows its old date during its own callout.
    if (inMode(t->m_in, rl, name)) return static_cast<double>(t->m_fire) / 1e9;
  }
  return 0;
}

} // namespace corefoundation
