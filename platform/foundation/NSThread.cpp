/*
 * Answers the main-thread query by asking the run loop layer.
 */
#include "foundation/NSThread.h"

#include "corefoundation/CFRunLoop.h"

namespace foundation {

BOOL NSThread::isMainThread() { return corefoundation::DETAIL::isMainThread(); }

} // namespace foundation
