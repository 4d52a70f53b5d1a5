/*
 * Builds run loop observers and keeps a loop's observer list in step with them. An observer
 * carries either a plain callback with a context or a std::function handler, and adding, removing
 * or invalidating it changes its membership under the shared loop lock. References to drop and
 * handlers to destroy are put into a Deferred rather than dealt with under that lock.
 */
#include "corefoundation/CFRunLoopInternal.h"

#include <algorithm>

namespace corefoundation {

using namespace DETAIL;

// Observers --------------------------------------------------------------------------------

namespace {

// Lock held. A second call returns at the m_valid test, so the loop's reference is queued for
// release once at most.
void invalidateObserverLocked(CFRunLoopObserverRef o, Deferred& later) {
  if (!o->m_valid) return;
  o->m_valid = false;
  if (o->m_loop) {
    CFRunLoopRef rl = o->m_loop;
    rl->m_observers.erase(std::remove(rl->m_observers.begin(), rl->m_observers.end(), o), rl->m_observers.end());
    o->m_loop = nullptr;
    o->m_in = Membership{};
    later.releases.push_back(o);
  }
  // Destroying a handler destroys what it captured, which can run arbitrary destructors, so it
  // moves into a deferred call. A moved-from std::function has an unspecified value, hence the
  // explicit reset after it.
  if (o->m_handler) later.calls.push_back([h = std::move(o->m_handler)]() mutable { h = nullptr; });
  o->m_handler = nullptr;
}

CFRunLoopObserverRef makeObserver(CFOptionFlags activities, Boolean repeats, CFIndex order) {
  auto* o = new __CFRunLoopObserver();
  o->m_activities = activities;
  o->m_repeats = repeats;
  o->m_order = order;
  return o;
}

} // namespace

CFTypeID CFRunLoopObserverGetTypeID() { return __CFRunLoopObserver::staticTypeID(); }

CFRunLoopObserverRef CFRunLoopObserverCreate(CFAllocatorRef, CFOptionFlags activities, Boolean repeats,
                                             CFIndex order, CFRunLoopObserverCallBack callout,
                                             CFRunLoopObserverContext* context) {
  CFRunLoopObserverRef o = makeObserver(activities, repeats, order);
  o->m_callout = callout;
  adoptContext(o->m_context, context);
  return o;
}

CFRunLoopObserverRef CFRunLoopObserverCreateWithHandler(
    CFAllocatorRef, CFOptionFlags activities, Boolean repeats, CFIndex order,
    std::function<void(CFRunLoopObserverRef, CFRunLoopActivity)> handler) {
  CFRunLoopObserverRef o = makeObserver(activities, repeats, order);
  o->m_handler = std::move(handler);
  return o;
}

void CFRunLoopAddObserver(CFRunLoopRef rl, CFRunLoopObserverRef o, CFRunLoopMode mode) {
  if (!rl || !o) return;
  std::string name = modeName(mode);
  Lock lock(loopLock());
  joinModeLocked(rl, o, name, [&] { rl->m_observers.push_back(o); });
}

void CFRunLoopRemoveObserver(CFRunLoopRef rl, CFRunLoopObserverRef o, CFRunLoopMode mode) {
  if (!rl || !o) return;
  // Declared before the lock, so it is destroyed after the lock has been let go.
  Deferred later;
  Lock lock(loopLock());
  leaveModeLocked(rl, o, mode, [&] {
    rl->m_observers.erase(std::remove(rl->m_observers.begin(), rl->m_observers.end(), o), rl->m_observers.end());
    o->m_loop = nullptr;
    later.releases.push_back(o);
  });
}

void CFRunLoopObserverInvalidate(CFRunLoopObserverRef o) { invalidateItem(o, invalidateObserverLocked); }

Boolean CFRunLoopObserverIsValid(CFRunLoopObserverRef o) { return isValidItem(o); }

} // namespace corefoundation
