#include "foundation/NSObject.h"

#include "corefoundation/CFRunLoop.h"

namespace foundation {

namespace {
std::atomic<long> s_live{0};
thread_local NSAutoreleasePool* t_topPool = nullptr;
thread_local std::vector<NSObject*> t_defaultPool;
} // namespace

NSObject::NSObject() { s_live.fetch_add(1, std::memory_order_relaxed); }
NSObject::~NSObject() { s_live.fetch_sub(1, std::memory_order_relaxed); }

NSObject* NSObject::retain() {
  m_refs.fetch_add(1, std::memory_order_relaxed);
  return this;
}

void NSObject::release() {
  if (m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1) dealloc();
}

NSObject* NSObject::autorelease() {
  NSAutoreleasePool::addObject(this);
  return this;
}

void NSObject::dealloc() { delete this; }

long NSObject::liveObjectCount() { return s_live.load(std::memory_order_relaxed); }

NSAutoreleasePool::NSAutoreleasePool() : m_previous(t_topPool) { t_topPool = this; }

NSAutoreleasePool::~NSAutoreleasePool() {
  releaseObjects();
  t_topPool = m_previous;
}

void NSAutoreleasePool::releaseObjects() {
  // Releasing may autorelease more objects into this pool: drain until empty.
  while (!m_objects.empty()) {
    std::vector<NSObject*> objects;
    objects.swap(m_objects);
    for (NSObject* o : objects) o->release();
  }
}

// The pools of the run loops running on this thread, innermost last.
struct RunLoopPools {
  static std::vector<NSAutoreleasePool*>& pools() {
    thread_local std::vector<NSAutoreleasePool*> t_pools;
    return t_pools;
  }
  static void entry() { pools().push_back(new NSAutoreleasePool()); }
  static void turnEnd(bool outermost) {
    if (!pools().empty()) pools().back()->releaseObjects();
    if (outermost) NSAutoreleasePool::drainThreadDefault();
  }
  static void exit() {
    if (pools().empty()) return;
    NSAutoreleasePool* pool = pools().back();
    pools().pop_back();
    delete pool;
  }
};

namespace DETAIL {
void prepareMainRunLoop(); // NSRunLoop.cpp
} // namespace DETAIL

namespace {
// Foundation's part of the run loops, set up while the program loads: the
// per-run pools, and AppKit's tracking and modal modes as common modes of
// the main loop. Making the main loop opens its wake-up descriptor: a program
// that puts closed standard descriptors on /dev/null does so before any
// static initializer (the updater's runs from .preinit_array).
const bool s_runLoopsPrepared = [] {
  corefoundation::DETAIL::addRunHooks({&RunLoopPools::entry, &RunLoopPools::turnEnd, &RunLoopPools::exit});
  DETAIL::prepareMainRunLoop();
  return true;
}();
} // namespace

void NSAutoreleasePool::addObject(NSObject* obj) {
  if (!obj) return;
  if (t_topPool) t_topPool->m_objects.push_back(obj);
  else t_defaultPool.push_back(obj);
}

void NSAutoreleasePool::drainThreadDefault() {
  while (!t_defaultPool.empty()) {
    std::vector<NSObject*> objects;
    objects.swap(t_defaultPool);
    for (NSObject* o : objects) o->release();
  }
}

} // namespace foundation
