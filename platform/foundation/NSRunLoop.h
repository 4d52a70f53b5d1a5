#pragma once
// Foundation stand-in: the object face of a thread's CFRunLoop.

#include "corefoundation/CFRunLoop.h"
#include "foundation/NSObject.h"
#include "foundation/NSString.h"

namespace foundation {

class NSTimer;

using NSRunLoopMode = NSString*;
extern NSRunLoopMode const NSDefaultRunLoopMode; // "kCFRunLoopDefaultMode"
extern NSRunLoopMode const NSRunLoopCommonModes; // "kCFRunLoopCommonModes"
// AppKit's modes for mouse tracking and modal panels; both are common modes
// of the main run loop, so that common-mode timers and the main queue keep
// running during a drag or a modal dialog.
extern NSRunLoopMode const NSEventTrackingRunLoopMode;
extern NSRunLoopMode const NSModalPanelRunLoopMode;

class NSRunLoop : public NSObject {
public:
  static NSRunLoop* currentRunLoop();
  static NSRunLoop* mainRunLoop();

  corefoundation::CFRunLoopRef getCFRunLoop() const { return m_loop; }
  // The mode of the innermost run (autoreleased), or nil when not running.
  NSRunLoopMode currentMode() const;

  void addTimer_forMode(NSTimer* timer, NSRunLoopMode mode);

  // Runs the loop in the default mode until it is stopped or has nothing left.
  void run();
  // Runs the loop in the mode until one source has been handled or the limit
  // date (an absolute time on the platform clock) has come; NO when the mode
  // has nothing in it.
  BOOL runMode_beforeDate(NSRunLoopMode mode, corefoundation::CFAbsoluteTime limitDate);

  void dealloc() override;

private:
  explicit NSRunLoop(corefoundation::CFRunLoopRef loop);
  corefoundation::CFRunLoopRef m_loop; // retained
};

namespace DETAIL {
corefoundation::CFRunLoopMode toCFMode(NSRunLoopMode mode);
}

} // namespace foundation
