/*
 * Puts an object face on a CFRunLoopTimer. The CF timer keeps the time and calls fired, which
 * sends the selector to the target. Invalidation ends in retired, which lets go of the target, the
 * user info and the reference that stands for the run loop.
 */
#include "foundation/NSTimer.h"

#include "foundation/NSRunLoop.h"

#include <utility>

namespace foundation {

namespace cf = corefoundation;

NSTimer* NSTimer::timerWithTimeInterval_target_selector_userInfo_repeats(NSTimeInterval interval, NSObject* target,
                                                                         SEL selector, NSObject* userInfo,
                                                                         BOOL repeats) {
  // Written as a negation so that NaN is caught along with zero and negative values. A repeating
  // timer asked for 0 gets 0.0001 s, since an interval of 0 means a one-shot to CoreFoundation; a
  // one-shot asked for -1 gets 0 and is due at once.
  if (!(interval > 0)) interval = repeats ? 0.0001 : 0;
  auto* t = new NSTimer();
  t->m_interval = interval;
  t->m_repeats = repeats;
  t->m_target = objc_retain(target);
  t->m_userInfo = objc_retain(userInfo);
  t->m_selector = std::move(selector);
  // The context's release runs when the CF timer is invalidated: that is when
  // the timer lets go of its target and the run loop of the timer.
  cf::CFRunLoopTimerContext ctx{0, t, nullptr, &NSTimer::retired, nullptr};
  // The context has no retain callback, so the CF timer does not itself keep t alive.
  t->m_timer = cf::CFRunLoopTimerCreate(nullptr, cf::CFAbsoluteTimeGetCurrent() + interval, repeats ? interval : 0, 0,
                                        0, &NSTimer::fired, &ctx);
  t->autorelease();
  return t;
}

NSTimer* NSTimer::scheduledTimerWithTimeInterval_target_selector_userInfo_repeats(NSTimeInterval interval,
                                                                                  NSObject* target, SEL selector,
                                                                                  NSObject* userInfo, BOOL repeats) {
  NSTimer* t = timerWithTimeInterval_target_selector_userInfo_repeats(interval, target, std::move(selector), userInfo,
                                                                      repeats);
  NSRunLoop::currentRunLoop()->addTimer_forMode(t, NSDefaultRunLoopMode);
  return t;
}

void NSTimer::fired(cf::CFRunLoopTimerRef, void* info) { static_cast<NSTimer*>(info)->sendMessage(); }

void NSTimer::retired(const void* info) {
  auto* t = static_cast<NSTimer*>(const_cast<void*>(info));
  // The fields are emptied before anything is released, because a release may run a dealloc that
  // looks at this timer again.
  NSObject* target = std::exchange(t->m_target, nullptr);
  NSObject* userInfo = std::exchange(t->m_userInfo, nullptr);
  bool scheduled = t->m_scheduled.exchange(false);
  objc_release(target);
  objc_release(userInfo);
  // This comes last since it may drop the final reference and destroy t. The exchange above lets
  // the reference be given back once.
  if (scheduled) t->release();
}

void NSTimer::sendMessage() {
  // Both stay alive for the call, also when it invalidates this timer.
  retain();
  NSObject* target = objc_retain(m_target);
  // A destructor does the releasing so that both references are also given back when the called
  // method throws.
  struct Release {
    NSTimer* self;
    NSObject* target;
    ~Release() {
      objc_release(target);
      self->release();
    }
  } release{this, target};
  SEL selector = m_selector;
  selector.send(target, this);
}

void NSTimer::fire() {
  // A one-shot that has been fired is invalid, so firing it again sends nothing.
  if (!isValid()) return;
  sendMessage();
  if (!m_repeats) invalidate();
}

void NSTimer::invalidate() { cf::CFRunLoopTimerInvalidate(m_timer); }

BOOL NSTimer::isValid() const { return cf::CFRunLoopTimerIsValid(m_timer); }

cf::CFAbsoluteTime NSTimer::fireDate() const { return cf::CFRunLoopTimerGetNextFireDate(m_timer); }

void NSTimer::setFireDate(cf::CFAbsoluteTime date) { cf::CFRunLoopTimerSetNextFireDate(m_timer, date); }

void NSTimer::dealloc() {
  // For a timer not invalidated before, this is where its target and user info go; it must happen
  // while the object is still whole, as retired works on its fields.
  cf::CFRunLoopTimerInvalidate(m_timer);
  cf::CFRelease(m_timer);
  NSObject::dealloc();
}

} // namespace foundation
