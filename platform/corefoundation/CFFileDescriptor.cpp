/*
 * Wraps a native descriptor in an object that a run loop can watch through one source. Creation
 * stores the callout and context with no callbacks requested here; the caller then makes the
 * source and enables the kinds it wants. Changes to the enabled set, the validity and the source
 * link are made under the shared loop lock, and invalidation hands its closing and releasing work
 * to a deferred list.
 */
#include "corefoundation/CFRunLoopInternal.h"

namespace corefoundation {

using namespace DETAIL;

// File descriptors ----------------------------------------------------------------------

CFTypeID CFFileDescriptorGetTypeID() { return __CFFileDescriptor::staticTypeID(); }

CFFileDescriptorRef CFFileDescriptorCreate(CFAllocatorRef, CFFileDescriptorNativeDescriptor fd,
                                           Boolean closeOnInvalidate, CFFileDescriptorCallBack callout,
                                           const CFFileDescriptorContext* context) {
  if (fd < 0) return nullptr;
  auto* f = new __CFFileDescriptor();
  f->m_fd = fd;
  f->m_closeOnInvalidate = closeOnInvalidate;
  f->m_callout = callout;
  adoptContext(f->m_context, context);
  return f;
}

CFFileDescriptorNativeDescriptor CFFileDescriptorGetNativeDescriptor(CFFileDescriptorRef f) {
  return f ? f->m_fd : -1;
}

void CFFileDescriptorEnableCallBacks(CFFileDescriptorRef f, CFOptionFlags types) {
  if (!f) return;
  Lock lock(loopLock());
  if (!f->m_valid) return;
  // Bits other than read and write are dropped. The loop is then woken so that one already asleep
  // can take up the new set; a source not yet on a loop has nothing to wake.
  f->m_enabled |= types & (kCFFileDescriptorReadCallBack | kCFFileDescriptorWriteCallBack);
  if (f->m_source && f->m_source->m_loop) f->m_source->m_loop->wakeFromOtherThread();
}

void CFFileDescriptorDisableCallBacks(CFFileDescriptorRef f, CFOptionFlags types) {
  if (!f) return;
  Lock lock(loopLock());
  f->m_enabled &= ~types;
}

void CFFileDescriptorInvalidate(CFFileDescriptorRef f) {
  if (!f) return;
  CFRetain(f);
  // Declared before the lock and so destroyed after it is released. The extra reference taken
  // above is handed to this list, which keeps the object alive through the steps below and also
  // covers the early return for an already invalid descriptor.
  Deferred later;
  later.releases.push_back(f);
  Lock lock(loopLock());
  if (!f->m_valid) return;
  f->m_valid = false;
  f->m_enabled = 0;
  if (f->m_source) sourceInvalidateLocked(f->m_source, later);
  if (f->m_closeOnInvalidate && f->m_fd >= 0) {
    int fd = f->m_fd;
    later.calls.push_back([fd] { close(fd); });
  }
  f->releaseContextLater(later);
}

Boolean CFFileDescriptorIsValid(CFFileDescriptorRef f) { return isValidItem(f); }

CFRunLoopSourceRef CFFileDescriptorCreateRunLoopSource(CFAllocatorRef, CFFileDescriptorRef f, CFIndex order) {
  if (!f) return nullptr;
  Lock lock(loopLock());
  if (!f->m_valid) return nullptr;
  if (f->m_source) return static_cast<CFRunLoopSourceRef>(const_cast<void*>(CFRetain(f->m_source)));
  auto* s = new __CFRunLoopSource();
  s->m_order = order;
  s->m_file = f;
  CFRetain(f);
  // The source retains the descriptor, but this back link takes no reference, which avoids a
  // cycle. The caller owns the new source.
  f->m_source = s;
  return s;
}

} // namespace corefoundation
