#pragma once
// CoreFoundation stand-in: file descriptors as run-loop sources. The loop
// polls the descriptor while it sleeps; when it becomes readable (or
// writable), the callbacks of that kind are disabled and the callout runs in
// the next turn. Enable them again to hear of the next change. This is how a
// window-server connection joins the main loop.

#include "corefoundation/CFRunLoop.h"

namespace corefoundation {

class __CFFileDescriptor;
using CFFileDescriptorRef = __CFFileDescriptor*;
using CFFileDescriptorNativeDescriptor = int;

enum : CFOptionFlags {
  kCFFileDescriptorReadCallBack = 1UL << 0,
  kCFFileDescriptorWriteCallBack = 1UL << 1,
};

struct CFFileDescriptorContext {
  CFIndex version;
  void* info;
  const void* (*retain)(const void* info);
  void (*release)(const void* info);
  CFStringRef (*copyDescription)(const void* info);
};
using CFFileDescriptorCallBack = void (*)(CFFileDescriptorRef f, CFOptionFlags callBackTypes, void* info);

CFTypeID CFFileDescriptorGetTypeID();
CFFileDescriptorRef CFFileDescriptorCreate(CFAllocatorRef alloc, CFFileDescriptorNativeDescriptor fd,
                                           Boolean closeOnInvalidate, CFFileDescriptorCallBack callout,
                                           const CFFileDescriptorContext* context);
CFFileDescriptorNativeDescriptor CFFileDescriptorGetNativeDescriptor(CFFileDescriptorRef f);
void CFFileDescriptorEnableCallBacks(CFFileDescriptorRef f, CFOptionFlags callBackTypes);
void CFFileDescriptorDisableCallBacks(CFFileDescriptorRef f, CFOptionFlags callBackTypes);
// Invalidates the descriptor's source too, and closes the descriptor when it
// was created with closeOnInvalidate.
void CFFileDescriptorInvalidate(CFFileDescriptorRef f);
Boolean CFFileDescriptorIsValid(CFFileDescriptorRef f);
// One source per descriptor: a second call returns the same source (retained).
CFRunLoopSourceRef CFFileDescriptorCreateRunLoopSource(CFAllocatorRef alloc, CFFileDescriptorRef f, CFIndex order);

} // namespace corefoundation
