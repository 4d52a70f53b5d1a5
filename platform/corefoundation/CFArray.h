#pragma once
// CoreFoundation stand-in: arrays of object references.

#include "corefoundation/CFBase.h"

#include <vector>

namespace corefoundation {

using CFArrayRetainCallBack = const void* (*)(CFAllocatorRef allocator, const void* value);
using CFArrayReleaseCallBack = void (*)(CFAllocatorRef allocator, const void* value);

// Only the retain and release call-backs are used: kCFTypeArrayCallBacks
// retains and releases the values, null call-backs leave them alone.
struct CFArrayCallBacks {
  CFIndex version;
  CFArrayRetainCallBack retain;
  CFArrayReleaseCallBack release;
  const void* copyDescription;
  const void* equal;
};
extern const CFArrayCallBacks kCFTypeArrayCallBacks;

class __CFArray final : public __CFType {
public:
  explicit __CFArray(const CFArrayCallBacks* callBacks);
  ~__CFArray() override;
  static CFTypeID staticTypeID();
  CFTypeID typeID() const override { return staticTypeID(); }

  const std::vector<const void*>& values() const { return m_values; }
  void append(const void* value);

private:
  CFArrayRetainCallBack m_retain = nullptr;
  CFArrayReleaseCallBack m_release = nullptr;
  std::vector<const void*> m_values;
};

using CFArrayRef = const __CFArray*;
using CFMutableArrayRef = __CFArray*;

CFTypeID CFArrayGetTypeID();
CFArrayRef CFArrayCreate(CFAllocatorRef alloc, const void** values, CFIndex numValues,
                         const CFArrayCallBacks* callBacks);
CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef alloc, CFIndex capacity, const CFArrayCallBacks* callBacks);
void CFArrayAppendValue(CFMutableArrayRef array, const void* value);
CFIndex CFArrayGetCount(CFArrayRef array);
// Null for an index outside the array.
const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex idx);

} // namespace corefoundation
