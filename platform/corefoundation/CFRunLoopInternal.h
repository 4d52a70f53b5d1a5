#pragma once
// The run loop's internals, shared by its files: the objects behind the
// references, the one lock that guards them, and the helpers by which
// timers, sources and observers join and leave the modes of a loop.
//
//   CFRunLoop.cpp          loops per thread, stop, wake-up, modes, blocks
//   CFRunLoopTimer.cpp     timers
//   CFRunLoopSource.cpp    version-0 sources
//   CFRunLoopObserver.cpp  observers
//   CFFileDescriptor.cpp   file descriptors and their sources
//   CFRunLoopRun.cpp       the run: turns, callouts, waiting

#include "corefoundation/CFFileDescriptor.h"
#include "corefoundation/CFRunLoop.h"

#include "libsystem/Clock.h"

#include <atomic>
#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <sys/eventfd.h>
#include <unistd.h>

namespace corefoundation {

namespace DETAIL {

using Nanos = std::int64_t;
constexpr Nanos kForever = std::numeric_limits<Nanos>::max();

namespace clk = libsystem::clock;

inline Nanos nowNs() { return clk::now().time_since_epoch().count(); }

inline Nanos toNs(CFAbsoluteTime t) {
  if (!(t < 9.0e9)) return kForever; // also NaN
  if (t <= -9.0e9) return -kForever;
  return static_cast<Nanos>(std::llround(t * 1e9));
}

inline Nanos spanNs(CFTimeInterval s) {
  if (!(s > 0)) return 0;
  if (s >= 9.0e9) return kForever;
  return static_cast<Nanos>(std::llround(s * 1e9));
}

inline Nanos addSat(Nanos a, Nanos b) {
  if (b > 0 && a > kForever - b) return kForever;
  return a + b;
}

// Plain constants: loops may be made while the program loads.
constexpr const char* kDefaultName = "kCFRunLoopDefaultMode";
constexpr const char* kCommonName = "kCFRunLoopCommonModes";

inline std::string modeName(CFTypeRef mode) {
  auto* s = CFCastTo<__CFString>(mode);
  return s ? s->utf8() : kDefaultName;
}

// One lock guards the structure of every run loop and item; callouts always
// run with it released.
inline std::mutex& loopLock() {
  static std::mutex m;
  return m;
}

using Lock = std::unique_lock<std::mutex>;

// Work that must wait until the lock is released: dropping references (which
// may run release callbacks and destructors) and callbacks.
struct Deferred {
  std::vector<CFTypeRef> releases;
  std::vector<std::function<void()>> calls;
  Deferred() = default;
  Deferred(const Deferred&) = delete;
  Deferred& operator=(const Deferred&) = delete;
  ~Deferred() {
    for (auto& c : calls) c();
    for (CFTypeRef r : releases) CFRelease(r);
  }
};

// Which modes of its loop an item belongs to.
struct Membership {
  std::set<std::string> modes;
  bool common = false;

  bool empty() const { return modes.empty() && !common; }
  bool contains(const std::string& mode, const std::set<std::string>& commonModes) const {
    return modes.count(mode) || (common && commonModes.count(mode));
  }
  void add(const std::string& mode) {
    if (mode == kCommonName) common = true;
    else modes.insert(mode);
  }
  void remove(const std::string& mode) {
    if (mode == kCommonName) common = false;
    else modes.erase(mode);
  }
  bool has(const std::string& mode, const std::set<std::string>& commonModes) const {
    if (mode == kCommonName) return common;
    return contains(mode, commonModes);
  }
};

inline std::uint64_t nextSeq() {
  static std::atomic<std::uint64_t> seq{0};
  return ++seq;
}

inline pid_t currentTid() { return gettid(); }

// The common part of the run loop's objects: a type id per kind and the
// count of live objects that the leak checks read.
template <class Kind> class LoopObject : public __CFType {
public:
  LoopObject() { countObject(1); }
  ~LoopObject() override { countObject(-1); }
  static CFTypeID staticTypeID() {
    static const CFTypeID id = CFRegisterTypeID();
    return id;
  }
  CFTypeID typeID() const override { return staticTypeID(); }
};

// A run-loop object with a caller's context, whose reference on its info is
// dropped when the object goes.
template <class Kind, class Context> class ContextObject : public LoopObject<Kind> {
public:
  ~ContextObject() override {
    if (m_context.release && m_context.info) m_context.release(m_context.info);
  }
  // Lock held: the reference on the info is dropped once the lock is
  // released (the object is being invalidated).
  void releaseContextLater(Deferred& later) {
    if (m_context.release && m_context.info) {
      auto release = m_context.release;
      const void* info = m_context.info;
      later.calls.push_back([release, info] { release(info); });
    }
    m_context.info = nullptr;
  }
  Context m_context{};
};

} // namespace DETAIL


class __CFRunLoopTimer final : public DETAIL::ContextObject<__CFRunLoopTimer, CFRunLoopTimerContext> {
public:
  CFRunLoopRef m_loop = nullptr; // set while queued in a loop (which holds a reference)
  DETAIL::Membership m_in;
  DETAIL::Nanos m_fire = 0;
  DETAIL::Nanos m_interval = 0;
  std::uint64_t m_seq = DETAIL::nextSeq();
  CFIndex m_order = 0;
  bool m_valid = true;
  int m_firing = 0;
  bool m_fireDateSet = false; // the fire date was set during a callout
  CFRunLoopTimerCallBack m_callout = nullptr;
  std::function<void(CFRunLoopTimerRef)> m_handler;
};

class __CFFileDescriptor final : public DETAIL::ContextObject<__CFFileDescriptor, CFFileDescriptorContext> {
public:
  int m_fd = -1;
  bool m_closeOnInvalidate = false;
  bool m_valid = true;
  CFOptionFlags m_enabled = 0;
  CFFileDescriptorCallBack m_callout = nullptr;
  CFRunLoopSourceRef m_source = nullptr; // not retained; cleared when the source goes
};

class __CFRunLoopSource final : public DETAIL::ContextObject<__CFRunLoopSource, CFRunLoopSourceContext> {
public:
  ~__CFRunLoopSource() override;

  CFRunLoopRef m_loop = nullptr;
  DETAIL::Membership m_in;
  CFIndex m_order = 0;
  std::uint64_t m_seq = DETAIL::nextSeq();
  bool m_valid = true;
  bool m_signalled = false;
  CFFileDescriptorRef m_file = nullptr; // retained; a descriptor source when set
};

class __CFRunLoopObserver final : public DETAIL::ContextObject<__CFRunLoopObserver, CFRunLoopObserverContext> {
public:
  CFRunLoopRef m_loop = nullptr;
  DETAIL::Membership m_in;
  CFOptionFlags m_activities = 0;
  bool m_repeats = true;
  CFIndex m_order = 0;
  std::uint64_t m_seq = DETAIL::nextSeq();
  bool m_valid = true;
  CFRunLoopObserverCallBack m_callout = nullptr;
  std::function<void(CFRunLoopObserverRef, CFRunLoopActivity)> m_handler;
};

class __CFRunLoop final : public DETAIL::LoopObject<__CFRunLoop> {
public:
  explicit __CFRunLoop(pid_t tid) : m_tid(tid), m_wakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    m_commonModes.insert(DETAIL::kDefaultName);
  }
  ~__CFRunLoop() override {
    if (m_wakeFd >= 0) close(m_wakeFd);
  }

  using TimerKey = std::tuple<DETAIL::Nanos, std::uint64_t, __CFRunLoopTimer*>;

  void queueTimer(__CFRunLoopTimer* t) { m_timers.emplace(t->m_fire, t->m_seq, t); }
  void unqueueTimer(__CFRunLoopTimer* t) { m_timers.erase(TimerKey(t->m_fire, t->m_seq, t)); }

  void wake() {
    std::uint64_t one = 1;
    ssize_t r = write(m_wakeFd, &one, sizeof one);
    (void)r;
  }
  void wakeFromOtherThread() {
    if (m_tid != DETAIL::currentTid()) wake();
  }

  // Detaches every item (the loop's thread has ended); lock held.
  void detachAll(DETAIL::Deferred& later);

  struct Block {
    DETAIL::Membership in;
    std::function<void()> fn;
  };

  pid_t m_tid;
  int m_wakeFd;
  std::set<std::string> m_commonModes;
  std::vector<std::string> m_modeStack;
  bool m_stopped = false;
  std::atomic<bool> m_waiting{false};
  std::set<TimerKey> m_timers;
  std::vector<__CFRunLoopSource*> m_sources;
  std::vector<__CFRunLoopObserver*> m_observers;
  std::deque<Block> m_blocks;
};


namespace DETAIL {

inline bool inMode(const Membership& m, CFRunLoopRef rl, const std::string& mode) {
  return m.contains(mode, rl->m_commonModes);
}


// Copies a caller's context and takes the context's reference on its info.
template <class Context> void adoptContext(Context& into, const Context* from) {
  if (!from) return;
  into = *from;
  if (into.retain && into.info) into.info = const_cast<void*>(into.retain(into.info));
}

// Lock held. Adds a timer, source or observer to one mode of a loop; the first
// mode attaches it to the loop, which then holds a reference. False when the
// item is invalid or belongs to another loop.
template <class Item, class Attach>
bool joinModeLocked(CFRunLoopRef rl, Item* item, const std::string& name, Attach attach) {
  if (!item->m_valid || (item->m_loop && item->m_loop != rl)) return false;
  item->m_in.add(name);
  if (!item->m_loop) {
    item->m_loop = rl;
    CFRetain(item);
    attach();
  }
  return true;
}

// Lock held. Takes an item out of one mode; out of its last, it is detached.
template <class Item, class Detach>
void leaveModeLocked(CFRunLoopRef rl, Item* item, CFRunLoopMode mode, Detach detach) {
  if (item->m_loop != rl) return;
  item->m_in.remove(modeName(mode));
  if (item->m_in.empty()) detach();
}

template <class Item> Boolean isInMode(CFRunLoopRef rl, Item* item, CFRunLoopMode mode) {
  if (!rl || !item) return false;
  Lock lock(loopLock());
  return item->m_loop == rl && item->m_in.has(modeName(mode), rl->m_commonModes);
}

// Invalidates an item through its own locked step; the item is kept alive
// until the lock is given back, since the loop's reference may be the last.
template <class Item, class InvalidateLocked> void invalidateItem(Item* item, InvalidateLocked invalidateLocked) {
  if (!item) return;
  CFRetain(item);
  Deferred later;
  later.releases.push_back(item);
  Lock lock(loopLock());
  invalidateLocked(item, later);
}

template <class Item> Boolean isValidItem(Item* item) {
  if (!item) return false;
  Lock lock(loopLock());
  return item->m_valid;
}

// Lock held. Take an item out of its loop for good.
void timerInvalidateLocked(CFRunLoopTimerRef t, Deferred& later);
void sourceInvalidateLocked(CFRunLoopSourceRef s, Deferred& later);

} // namespace DETAIL

} // namespace corefoundation
