#pragma once
// Foundation stand-in: timers over the run loop's CFRunLoopTimer.
//
// A timer sends its selector to its target, with itself as the argument, when
// it fires in a run loop it was added to (NSRunLoop::addTimer_forMode). The
// run loop keeps a scheduled timer alive; the timer keeps its target and user
// info until it is invalidated, which a non-repeating timer is after firing.

#include "corefoundation/CFRunLoop.h"
#include "foundation/NSObject.h"

namespace foundation {

class NSRunLoop;

class NSTimer : public NSObject {
public:
  // A timer that first fires interval seconds from now (a repeating one at
  // least 0.1 ms apart). Autoreleased and not yet scheduled.
  static NSTimer* timerWithTimeInterval_target_selector_userInfo_repeats(NSTimeInterval interval, NSObject* target,
                                                                          SEL selector, NSObject* userInfo,
                                                                          BOOL repeats);
  // The same, added to the current thread's run loop in the default mode.
  static NSTimer* scheduledTimerWithTimeInterval_target_selector_userInfo_repeats(NSTimeInterval interval,
                                                                                   NSObject* target, SEL selector,
                                                                                   NSObject* userInfo, BOOL repeats);

  // Sends the message now; a non-repeating timer is invalidated by it.
  void fire();
  void invalidate();
  BOOL isValid() const;
  NSTimeInterval timeInterval() const { return m_interval; }
  // Absolute times on the platform clock (CFAbsoluteTimeGetCurrent).
  corefoundation::CFAbsoluteTime fireDate() const;
  void setFireDate(corefoundation::CFAbsoluteTime date);
  NSObject* userInfo() const { return m_userInfo; }

  corefoundation::CFRunLoopTimerRef cfTimer() const { return m_timer; }

  void dealloc() override;

private:
  NSTimer() = default;
  friend class NSRunLoop;

  static void fired(corefoundation::CFRunLoopTimerRef timer, void* info);
  static void retired(const void* info);
  void sendMessage();

  corefoundation::CFRunLoopTimerRef m_timer = nullptr;
  NSTimeInterval m_interval = 0;
  bool m_repeats = false;
  NSObject* m_target = nullptr;   // retained until invalidated
  NSObject* m_userInfo = nullptr; // retained until invalidated
  SEL m_selector;
  std::atomic<bool> m_scheduled{false}; // a run loop holds a reference
};

} // namespace foundation
