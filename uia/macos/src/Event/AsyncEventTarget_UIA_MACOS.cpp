/*
 * Carries asynchronous events to the main thread by way of the default notification centre.
 * initPlatform creates a dispatcher and the notification name and registers receiveEvent for that
 * name. receiveEvent passes the payload over to the main thread, where dispatchEvent hands its
 * code and destination to AsyncEventTargetImpl::dispatchEvent. The atomic flag gates both stages,
 * so a payload that arrives once deInitPlatform has cleared it is released and goes no further.
 */
#include "macos/src/Event/AsyncNotification_UIA_MACOS.h"

#include <uia/AsyncEventTarget.h>

#include "foundation/NSNotificationCenter.h"
#include "foundation/NSThread.h"

#include <atomic>

namespace QZ::UIA {

using namespace foundation;

namespace {

ComOrreryLabsAsyncNotificationDispatcher* s_theAsyncEventDispatcher = nullptr;
NSString* AsyncNotificationName = nullptr;
// Read on posting threads.
std::atomic<bool> s_bAsyncNSNotificationsInitialized{false};

} // namespace

NSString* asyncNotificationName() { return AsyncNotificationName; }

void ComOrreryLabsAsyncNotificationDispatcher::receiveEvent(NSNotification* notification) {
  auto* payload = notification ? dynamic_cast<ComOrreryLabsAsyncNotification*>(notification->object()) : nullptr;
  if (!payload) return;
  if (!s_bAsyncNSNotificationsInitialized) {
    payload->release(); // the reference handed to the receiver
    return;
  }
  // A post from the main thread is dispatched before the post returns; from another thread, NO
  // lets the poster go on without waiting for delivery.
  if (NSThread::isMainThread()) performSelector_withObject(&ComOrreryLabsAsyncNotificationDispatcher::dispatchEvent, payload);
  else
    performSelectorOnMainThread_withObject_waitUntilDone(&ComOrreryLabsAsyncNotificationDispatcher::dispatchEvent,
                                                         payload, NO);
}

void ComOrreryLabsAsyncNotificationDispatcher::dispatchEvent(ComOrreryLabsAsyncNotification* payload) {
  if (!payload) return;
  // Gives back the poster's reference on each way out, whether or not the event is dispatched
  // below.
  struct Release {
    NSObject* o;
    ~Release() { o->release(); }
  } release{payload};
  // Asked again because the receiver can be shut down between the post and this main-thread call.
  if (s_bAsyncNSNotificationsInitialized) AsyncEventTargetImpl::dispatchEvent(payload->theCode, payload->theDest);
}

bool AsyncEventTargetImpl::initPlatform(bool noPlatform) {
  if (noPlatform || s_bAsyncNSNotificationsInitialized) return true;
  s_theAsyncEventDispatcher = (new ComOrreryLabsAsyncNotificationDispatcher())->init();
  AsyncNotificationName = (new NSString())->initWithUTF8String("ComOrreryLabsAsyncNotificationDispatcherNotification");
  s_bAsyncNSNotificationsInitialized = true;
  NSNotificationCenter::defaultCenter()->addObserver_selector_name_object(
      s_theAsyncEventDispatcher, &ComOrreryLabsAsyncNotificationDispatcher::receiveEvent, AsyncNotificationName,
      nullptr);
  return true;
}

void AsyncEventTargetImpl::deInitPlatform() {
  if (!s_bAsyncNSNotificationsInitialized) return;
  // Cleared before the teardown, so a payload still queued for the main thread is released by
  // dispatchEvent and not delivered.
  s_bAsyncNSNotificationsInitialized = false;
  NSNotificationCenter::defaultCenter()->removeObserver(s_theAsyncEventDispatcher);
  s_theAsyncEventDispatcher->release();
  AsyncNotificationName->release();
  s_theAsyncEventDispatcher = nullptr;
  AsyncNotificationName = nullptr;
}

} // namespace QZ::UIA
