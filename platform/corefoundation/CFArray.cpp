/*
 * Implements arrays as reference-counted objects around a vector of pointers. The call-backs given
 * at creation decide ownership: each appended value passes through the retain call-back, and the
 * destructor passes each stored value to the release call-back. Fixed and mutable arrays are the
 * same class and differ in the constness of the reference.
 */
#include "corefoundation/CFArray.h"

namespace corefoundation {

namespace {
const void* retainValue(CFAllocatorRef, const void* value) { return CFRetain(value); }
void releaseValue(CFAllocatorRef, const void* value) { CFRelease(value); }
} // namespace

const CFArrayCallBacks kCFTypeArrayCallBacks = {0, retainValue, releaseValue, nullptr, nullptr};

__CFArray::__CFArray(const CFArrayCallBacks* callBacks) {
  // The function pointers are copied, so the call-back struct need not outlive the array.
  if (callBacks) {
    m_retain = callBacks->retain;
    m_release = callBacks->release;
  }
  DETAIL::countObject(1);
}

__CFArray::~__CFArray() {
  if (m_release)
    for (const void* v : m_values) m_release(nullptr, v);
  DETAIL::countObject(-1);
}

CFTypeID __CFArray::staticTypeID() {
  static const CFTypeID id = CFRegisterTypeID();
  return id;
}

void __CFArray::append(const void* value) {
  // What the retain call-back returns is stored, and that is what gets released later.
  m_values.push_back(m_retain ? m_retain(nullptr, value) : value);
}

CFTypeID CFArrayGetTypeID() { return __CFArray::staticTypeID(); }

CFArrayRef CFArrayCreate(CFAllocatorRef, const void** values, CFIndex numValues, const CFArrayCallBacks* callBacks) {
  // A null values pointer is accepted for a count of 0.
  if (numValues < 0 || (numValues > 0 && !values)) return nullptr;
  auto* array = new __CFArray(callBacks);
  for (CFIndex i = 0; i < numValues; ++i) array->append(values[i]);
  return array;
}

CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef, CFIndex, const CFArrayCallBacks* callBacks) {
  return new __CFArray(callBacks);
}

void CFArrayAppendValue(CFMutableArrayRef array, const void* value) {
  if (array) array->append(value);
}

CFIndex CFArrayGetCount(CFArrayRef array) { return array ? static_cast<CFIndex>(array->values().size()) : 0; }

// The value is not retained for the caller; it is borrowed from the array.
const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex idx) {
  if (!array || idx < 0 || static_cast<std::size_t>(idx) >= array->values().size()) return nullptr;
  return array->values()[static_cast<std::size_t>(idx)];
}

} // namespace corefoundation
