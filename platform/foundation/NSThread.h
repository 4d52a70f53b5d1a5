#pragma once
// Foundation stand-in: the thread queries the run-loop code needs.

#include "foundation/NSObject.h"

namespace foundation {

class NSThread {
public:
  // True on the process's initial thread, which runs the main run loop.
  static BOOL isMainThread();
};

} // namespace foundation
