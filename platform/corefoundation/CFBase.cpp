/*
 * Implements the calls shared by reference-counted objects, treating a reference as a pointer to
 * the __CFType base. Retain and release accept null, and the release that drops the last reference
 * deletes the object through its virtual destructor.
 */
#include "corefoundation/CFBase.h"

namespace corefoundation {

namespace {
// Starts at 1, since CFGetTypeID answers 0 for null.
std::atomic<CFTypeID> s_nextTypeID{1};
std::atomic<long> s_liveObjects{0};
} // namespace

namespace DETAIL {
void countObject(int delta) { s_liveObjects.fetch_add(delta, std::memory_order_relaxed); }
} // namespace DETAIL

CFTypeRef CFRetain(CFTypeRef cf) {
  if (cf) static_cast<const __CFType*>(cf)->retain();
  return cf;
}

void CFRelease(CFTypeRef cf) {
  if (!cf) return;
  auto* obj = static_cast<const __CFType*>(cf);
  if (obj->release()) delete obj;
}

CFIndex CFGetRetainCount(CFTypeRef cf) {
  return cf ? static_cast<const __CFType*>(cf)->retainCount() : 0;
}

CFTypeID CFGetTypeID(CFTypeRef cf) {
  return cf ? static_cast<const __CFType*>(cf)->typeID() : 0;
}

CFTypeID CFRegisterTypeID() { return s_nextTypeID.fetch_add(1); }

long CFLiveObjectCount() { return s_liveObjects.load(std::memory_order_relaxed); }

} // namespace corefoundation
