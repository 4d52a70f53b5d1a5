#include "corefoundation/CFRunLoopInternal.h"

#include <cmath>
#include <map>

namespace corefoundation {

using namespace DETAIL;

// Detaches every item (the loop's thread has ended); lock held.
void __CFRunLoop::detachAll(Deferred& later) {
  for (auto& key : m_timers) {
    auto* t = std::get<2>(key);
    t->m_loop = nullptr;
    t->m_in = Membership{};
    later.releases.push_back(t);
  }
  m_timers.clear();
  for (auto* s : m_sources) {
    s->m_loop = nullptr;
    s->m_in = Membership{};
    later.releases.push_back(s);
  }
  m_sources.clear();
  for (auto* o : m_observers) {
    o->m_loop = nullptr;
    o->m_in = Membership{};
    later.releases.push_back(o);
  }
  m_observers.clear();
  for (auto& b : m_blocks) later.calls.push_back([fn = std::move(b.fn)]() mutable { fn = nullptr; });
  m_blocks.clear();
}

// Threads and their loops ----------------------------------------------------------

namespace {

struct Registry {
  CFRunLoopRef main = nullptr;
  std::map<pid_t, CFRunLoopRef> loops;
};

Registry& registry() {
  static Registry* r = new Registry(); // lives for the process, like the main loop
  return *r;
}

// A worker thread's loop goes when its thread ends.
struct ThreadLoop {
  CFRunLoopRef loop = nullptr;
  ~ThreadLoop() {
    if (!loop || DETAIL::isMainThread()) return;
    Deferred later;
    {
      Lock lock(loopLock());
      registry().loops.erase(loop->m_tid);
      loop->detachAll(later);
    }
    later.releases.push_back(loop);
  }
};
thread_local ThreadLoop t_loop;

} // namespace

namespace DETAIL {

bool isMainThread() { return gettid() == getpid(); }

CFAbsoluteTime absoluteTimeOfNs(std::int64_t ns) {
  double t = static_cast<double>(ns) / 1e9;
  // The division is off by half a step at most: a step or two down are
  // enough (the bound matters only for dates toNs reads as never).
  for (int i = 0; i < 4 && toNs(t) > ns; ++i) t = std::nextafter(t, -HUGE_VAL);
  return t;
}

} // namespace DETAIL

const CFRunLoopMode kCFRunLoopDefaultMode = CFSTR("kCFRunLoopDefaultMode");
const CFRunLoopMode kCFRunLoopCommonModes = CFSTR("kCFRunLoopCommonModes");

CFAbsoluteTime CFAbsoluteTimeGetCurrent() { return DETAIL::absoluteTimeOfNs(nowNs()); }

CFTypeID CFRunLoopGetTypeID() { return __CFRunLoop::staticTypeID(); }

CFRunLoopRef CFRunLoopGetMain() {
  Lock lock(loopLock());
  Registry& r = registry();
  if (!r.main) {
    r.main = new __CFRunLoop(getpid());
    DETAIL::countObject(-1); // lives for the process and is not counted
  }
  return r.main;
}

CFRunLoopRef CFRunLoopGetCurrent() {
  if (t_loop.loop) return t_loop.loop;
  if (DETAIL::isMainThread()) {
    t_loop.loop = CFRunLoopGetMain();
    return t_loop.loop;
  }
  Lock lock(loopLock());
  auto* rl = new __CFRunLoop(currentTid());
  registry().loops[rl->m_tid] = rl;
  t_loop.loop = rl;
  return rl;
}

void CFRunLoopStop(CFRunLoopRef rl) {
  if (!rl) return;
  {
    Lock lock(loopLock());
    rl->m_stopped = true;
  }
  rl->wake();
}

void CFRunLoopWakeUp(CFRunLoopRef rl) {
  if (rl) rl->wake();
}

Boolean CFRunLoopIsWaiting(CFRunLoopRef rl) { return rl && rl->m_waiting.load(); }

CFRunLoopMode CFRunLoopCopyCurrentMode(CFRunLoopRef rl) {
  if (!rl) return nullptr;
  std::string mode;
  {
    Lock lock(loopLock());
    if (rl->m_modeStack.empty()) return nullptr;
    mode = rl->m_modeStack.back();
  }
  return static_cast<CFRunLoopMode>(CFRetain(CFSTR(mode.c_str())));
}

void CFRunLoopAddCommonMode(CFRunLoopRef rl, CFRunLoopMode mode) {
  if (!rl || !mode) return;
  std::string name = modeName(mode);
  if (name == kCommonName) return;
  {
    Lock lock(loopLock());
    rl->m_commonModes.insert(name);
  }
  rl->wakeFromOtherThread();
}

void CFRunLoopPerformBlock(CFRunLoopRef rl, CFTypeRef mode, std::function<void()> block) {
  if (!rl || !block) return;
  __CFRunLoop::Block b;
  b.in.add(modeName(mode));
  b.fn = std::move(block);
  Lock lock(loopLock());
  rl->m_blocks.push_back(std::move(b));
}

} // namespace corefoundation
