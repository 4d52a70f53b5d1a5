/*
 * Wraps the Core Foundation run loops in reference-counted objects and implements the delayed and
 * cross-thread messages of NSObject on top of them. Modes are translated to their Core Foundation
 * strings on the way in and back again in currentMode. A delayed message becomes a one-shot timer
 * on the current loop; a cross-thread message becomes a block queued on the main loop, with an
 * optional wait until it has run. Receiver and argument travel inside the block, which holds a
 * reference to each.
 */
#include "foundation/NSRunLoop.h"

#include "foundation/NSThread.h"
#include "foundation/NSTimer.h"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace foundation {

namespace cf = corefoundation;

namespace {

// The initial reference is never released, so these strings last for the whole process.
NSString* constantString(const char* text) { return (new NSString())->initWithUTF8String(text); }

// Holds one reference to an object for as long as a delayed message needs it.
struct Held {
  NSObject* object;
  explicit Held(NSObject* o) : object(objc_retain(o)) {}
  ~Held() { objc_release(object); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
};

} // namespace

NSRunLoopMode const NSDefaultRunLoopMode = constantString("kCFRunLoopDefaultMode");
NSRunLoopMode const NSRunLoopCommonModes = constantString("kCFRunLoopCommonModes");
NSRunLoopMode const NSEventTrackingRunLoopMode = constantString("NSEventTrackingRunLoopMode");
NSRunLoopMode const NSModalPanelRunLoopMode = constantString("NSModalPanelRunLoopMode");

namespace DETAIL {

cf::CFRunLoopMode toCFMode(NSRunLoopMode mode) {
  return mode ? cf::CFSTR(mode->UTF8String()) : cf::kCFRunLoopDefaultMode;
}

// Called while the program loads (see NSObject.cpp).
void prepareMainRunLoop() {
  cf::CFRunLoopRef main = cf::CFRunLoopGetMain();
  // Uses literals rather than the constants above: this runs from a static initializer in another
  // source file, possibly before those constants have been constructed.
  cf::CFRunLoopAddCommonMode(main, cf::CFSTR("NSEventTrackingRunLoopMode"));
  cf::CFRunLoopAddCommonMode(main, cf::CFSTR("NSModalPanelRunLoopMode"));
}

} // namespace DETAIL

NSRunLoop::NSRunLoop(cf::CFRunLoopRef loop)
    : m_loop(static_cast<cf::CFRunLoopRef>(const_cast<void*>(cf::CFRetain(loop)))) {}

void NSRunLoop::dealloc() {
  cf::CFRelease(m_loop);
  NSObject::dealloc();
}

NSRunLoop* NSRunLoop::mainRunLoop() {
  static NSRunLoop* main = new NSRunLoop(cf::CFRunLoopGetMain()); // lives for the process
  return main;
}

NSRunLoop* NSRunLoop::currentRunLoop() {
  // The main thread shares the process-wide wrapper; other threads get their own, released by the
  // thread_local's destructor when the thread ends.
  if (NSThread::isMainThread()) return mainRunLoop();
  struct ThreadRunLoop {
    NSRunLoop* loop = nullptr;
    ~ThreadRunLoop() { objc_release(loop); }
  };
  thread_local ThreadRunLoop t;
  if (!t.loop) t.loop = new NSRunLoop(cf::CFRunLoopGetCurrent());
  return t.loop;
}

NSRunLoopMode NSRunLoop::currentMode() const {
  cf::CFRunLoopMode mode = cf::CFRunLoopCopyCurrentMode(m_loop);
  if (!mode) return nullptr;
  NSString* s = NSString::stringWithUTF8String(cf::CFStringGetCStringPtr(mode, cf::kCFStringEncodingUTF8));
  // Released only after the text has been copied into the new string, because the character
  // pointer belongs to the mode.
  cf::CFRelease(mode);
  return s;
}

void NSRunLoop::addTimer_forMode(NSTimer* timer, NSRunLoopMode mode) {
  if (!timer || !timer->isValid()) return;
  // The flag allows one retain however many modes the timer is added to. It is taken before the
  // loop can fire the timer.
  if (!timer->m_scheduled.exchange(true)) timer->retain();
  cf::CFRunLoopAddTimer(m_loop, timer->m_timer, DETAIL::toCFMode(mode));
  // Invalidated on another thread meanwhile: the run loop does not keep it.
  if (!timer->isValid() && timer->m_scheduled.exchange(false)) timer->release();
}

void NSRunLoop::run() { cf::CFRunLoopRun(); }

BOOL NSRunLoop::runMode_beforeDate(NSRunLoopMode mode, cf::CFAbsoluteTime limitDate) {
  // A limit already in the past becomes 0, which makes a single pass without waiting; a limit 2.5
  // seconds ahead gives 2.5.
  double seconds = limitDate - cf::CFAbsoluteTimeGetCurrent();
  return cf::CFRunLoopRunInMode(DETAIL::toCFMode(mode), seconds > 0 ? seconds : 0, true) != cf::kCFRunLoopRunFinished;
}

// Delayed and cross-thread messages (declared with NSObject) ------------------------

void NSObject::performSelector_withObject_afterDelay(const SEL& selector, NSObject* object, NSTimeInterval delay) {
  if (!selector) return;
  // Held cannot be copied, but the handler must be, so its copies share one holder and the
  // reference goes with the last of them.
  auto target = std::make_shared<Held>(this);
  auto argument = std::make_shared<Held>(object);
  cf::CFRunLoopTimerRef timer = cf::CFRunLoopTimerCreateWithHandler(
      nullptr, cf::CFAbsoluteTimeGetCurrent() + (delay > 0 ? delay : 0), 0, 0, 0,
      [selector, target, argument](cf::CFRunLoopTimerRef) { selector.send(target->object, argument->object); });
  cf::CFRunLoopAddTimer(cf::CFRunLoopGetCurrent(), timer, cf::kCFRunLoopDefaultMode);
  cf::CFRelease(timer);
}

void NSObject::performSelectorOnMainThread_withObject_waitUntilDone(const SEL& selector, NSObject* object,
                                                                    BOOL wait) {
  if (!selector) return;
  // Queueing and then waiting here would deadlock, since this is the thread that has to run the
  // block.
  if (wait && NSThread::isMainThread()) {
    selector.send(this, object);
    return;
  }
  auto target = std::make_shared<Held>(this);
  auto argument = std::make_shared<Held>(object);
  cf::CFRunLoopRef main = cf::CFRunLoopGetMain();
  if (!wait) {
    cf::CFRunLoopPerformBlock(main, cf::kCFRunLoopCommonModes,
                              [selector, target, argument] { selector.send(target->object, argument->object); });
    // Queueing a block does not wake a sleeping loop, so without this call the message could sit
    // until something else happens.
    cf::CFRunLoopWakeUp(main);
    return;
  }
  struct Sync {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  // Shared with the block, so the mutex and condition variable still exist while the main thread
  // finishes signalling, even if the waiter has already returned.
  auto sync = std::make_shared<Sync>();
  cf::CFRunLoopPerformBlock(main, cf::kCFRunLoopCommonModes, [selector, target, argument, sync] {
    // Signals from a destructor, so the waiter is also let go when the method throws and the stack
    // unwinds.
    struct Done {
      Sync& s;
      ~Done() {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.done = true;
        s.cv.notify_all();
      }
    } done{*sync};
    selector.send(target->object, argument->object);
  });
  cf::CFRunLoopWakeUp(main);
  std::unique_lock<std::mutex> lock(sync->mutex);
  // The predicate covers a block that finished before the wait began, as well as spurious
  // wake-ups. The caller stays blocked until the main loop runs in a common mode.
  sync->cv.wait(lock, [&] { return sync->done; });
}

} // namespace foundation
