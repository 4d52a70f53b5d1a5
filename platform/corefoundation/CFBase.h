#pragma once
// CoreFoundation stand-in: the reference-counted base object and the basic
// types. Every CF object is a C++ object derived from __CFType; a CFTypeRef
// points at it. New object kinds take a type id from CFRegisterTypeID().

#include <atomic>
#include <cstdint>

namespace corefoundation {

using CFIndex = long;
using CFTypeID = unsigned long;
using CFOptionFlags = unsigned long;
using Boolean = unsigned char;
using UniChar = std::uint16_t;
using CFHashCode = unsigned long;

struct CFRange {
  CFIndex location;
  CFIndex length;
};
inline CFRange CFRangeMake(CFIndex location, CFIndex length) { return CFRange{location, length}; }

// Allocators are accepted and ignored: every object lives on the C++ heap.
struct __CFAllocator;
using CFAllocatorRef = const __CFAllocator*;
inline constexpr CFAllocatorRef kCFAllocatorDefault = nullptr;

class __CFType {
public:
  virtual ~__CFType() = default;
  virtual CFTypeID typeID() const = 0;

  void retain() const { m_refs.fetch_add(1, std::memory_order_relaxed); }
  // Returns true when this call dropped the last reference.
  bool release() const { return m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1; }
  CFIndex retainCount() const { return m_refs.load(std::memory_order_relaxed); }

protected:
  __CFType() = default;
  __CFType(const __CFType&) = delete;
  __CFType& operator=(const __CFType&) = delete;

private:
  mutable std::atomic<CFIndex> m_refs{1};
};

using CFTypeRef = const void*;

// Objects are created with one reference (the Create/Copy rule).
CFTypeRef CFRetain(CFTypeRef cf);
void CFRelease(CFTypeRef cf);
CFIndex CFGetRetainCount(CFTypeRef cf);
CFTypeID CFGetTypeID(CFTypeRef cf);

// A fresh type id for a new object kind.
CFTypeID CFRegisterTypeID();

// The object behind a reference, or null when it is not of type T.
template <class T> const T* CFCastTo(CFTypeRef cf) {
  if (!cf) return nullptr;
  auto* base = static_cast<const __CFType*>(cf);
  return base->typeID() == T::staticTypeID() ? static_cast<const T*>(base) : nullptr;
}

// Number of CF objects alive, for tests that check nothing leaks.
long CFLiveObjectCount();

namespace DETAIL {
void countObject(int delta);
}

} // namespace corefoundation
