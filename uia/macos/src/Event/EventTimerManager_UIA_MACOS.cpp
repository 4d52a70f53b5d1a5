/*
 * Drives the timer manager's master tick from one-shot timers on the run loop. install creates a
 * callback object that arms the first timer; each firing arms the next one and then notifies the
 * bridge's subscribers. deinstall detaches the callback, which ends the chain, and then releases
 * it.
 */
#include "macos/src/Event/EventTimerBridge_UIA_MACOS.h"

#include "foundation/NSRunLoop.h"

namespace QZ::UIA {

using foundation::NSRunLoop;
using foundation::NSTimer;

EventTimerManager::EventTimerManager() : m_bridge(std::make_unique<EventTimerManagerMacosBridge>(*this)) {
  setSingleton(this);
}

namespace {

NSTimer* armTimer(ComOrreryLabsCocoaNSTimerCallback* target, float interval) {
  NSTimer* t = NSTimer::timerWithTimeInterval_target_selector_userInfo_repeats(
      interval, target, &ComOrreryLabsCocoaNSTimerCallback::onTimer, nullptr, foundation::NO);
  // The common modes let the timer fire also while AppKit tracks a menu or a window resize.
  NSRunLoop::currentRunLoop()->addTimer_forMode(t, foundation::NSRunLoopCommonModes);
  return t;
}

} // namespace

ComOrreryLabsCocoaNSTimerCallback* ComOrreryLabsCocoaNSTimerCallback::initWithEventTimerManagerMacosBridge(
    void* bridgePtr, const std::int64_t* periodMs) {
  bridge = bridgePtr;
  // Milliseconds become seconds: a period of 16 gives 0.016.
  interval = static_cast<float>(static_cast<double>(*periodMs) / 1000.0);
  timer = armTimer(this, interval);
  return this;
}

void ComOrreryLabsCocoaNSTimerCallback::detach() {
  if (timer) timer->invalidate();
  timer = nullptr;
  bridge = nullptr;
}

void ComOrreryLabsCocoaNSTimerCallback::onTimer(NSTimer*) {
  // After detach there is no bridge, so a late firing neither notifies nor arms another timer.
  if (!bridge) return;
  if (timer) timer->invalidate();
  // The next tick is armed before the subscribers run, so ticks keep their
  // period whenever the subscribers take less than one.
  timer = armTimer(this, interval);
  static_cast<EventTimerManagerMacosBridge*>(bridge)->notifySubscribers();
}

void EventTimerManagerMacosBridge::install(std::chrono::milliseconds period) {
  // A second install keeps the running timer and its period; a new period takes effect only after
  // deinstall.
  if (m_timerObject) return;
  std::int64_t ms = period.count();
  m_timerObject = (new ComOrreryLabsCocoaNSTimerCallback())->initWithEventTimerManagerMacosBridge(this, &ms);
}

void EventTimerManagerMacosBridge::deinstall() {
  if (!m_timerObject) return;
  m_timerObject->detach();
  m_timerObject->release();
  m_timerObject = nullptr;
}

} // namespace QZ::UIA
