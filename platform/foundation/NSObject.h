#pragma once
// Foundation stand-in: the reference-counted root object and autorelease pools.
// Objects are plain C++ objects made with new and an init method; they start
// with one reference, owned by whoever made them.

#include <atomic>
#include <vector>

namespace foundation {

using NSInteger = long;
using NSUInteger = unsigned long;
using BOOL = bool;
inline constexpr BOOL YES = true;
inline constexpr BOOL NO = false;

class NSObject {
public:
  NSObject();
  virtual ~NSObject();

  NSObject* retain();
  void release();
  NSObject* autorelease();
  NSUInteger retainCount() const { return m_refs.load(std::memory_order_relaxed); }

  // Called once, when the last reference goes; deletes the object.
  virtual void dealloc();

  // Number of objects alive, for tests that check nothing leaks.
  static long liveObjectCount();

  NSObject(const NSObject&) = delete;
  NSObject& operator=(const NSObject&) = delete;

private:
  std::atomic<NSUInteger> m_refs{1};
};

// Retain/release that tolerate null, as messages to nil do.
template <class T> T* objc_retain(T* obj) {
  if (obj) obj->retain();
  return obj;
}
inline void objc_release(NSObject* obj) {
  if (obj) obj->release();
}

// A pool collects autoreleased objects of its thread and releases them when
// it ends. Pools nest; with no pool on the thread, objects go to the
// thread's default pool, which drainThreadDefault() empties (the run loop
// does that once per turn).
class NSAutoreleasePool {
public:
  NSAutoreleasePool();
  ~NSAutoreleasePool();
  NSAutoreleasePool(const NSAutoreleasePool&) = delete;
  NSAutoreleasePool& operator=(const NSAutoreleasePool&) = delete;

  static void addObject(NSObject* obj);
  static void drainThreadDefault();

private:
  std::vector<NSObject*> m_objects;
  NSAutoreleasePool* m_previous;
};

} // namespace foundation
