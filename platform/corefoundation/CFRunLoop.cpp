#include "corefoundation/CFRunLoop.h"
#include "corefoundation/CFFileDescriptor.h"

#include "libsystem/Clock.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace corefoundation {

namespace {

using Nanos = std::int64_t;
constexpr Nanos kForever = std::numeric_limits<Nanos>::max();

namespace clk = libsystem::clock;

Nanos nowNs() { return clk::now().time_since_epoch().count(); }

Nanos toNs(CFAbsoluteTime t) {
  if (!(t < 9.0e9)) return kForever; // also NaN
  if (t <= -9.0e9) return -kForever;
  return static_cast<Nanos>(std::llround(t * 1e9));
}

Nanos spanNs(CFTimeInterval s) {
  if (!(s > 0)) return 0;
  if (s >= 9.0e9) return kForever;
  return static_cast<Nanos>(std::llround(s * 1e9));
}

Nanos addSat(Nanos a, Nanos b) {
  if (b > 0 && a > kForever - b) return kForever;
  return a + b;
}

// Plain constants: loops may be made while the program loads.
constexpr const char* kDefaultName = "kCFRunLoopDefaultMode";
constexpr const char* kCommonName = "kCFRunLoopCommonModes";

std::string modeName(CFTypeRef mode) {
  auto* s = CFCastTo<__CFString>(mode);
  return s ? s->utf8() : kDefaultName;
}

// One lock guards the structure of every run loop and item; callouts always
// run with it released.
std::mutex& loopLock() {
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

std::uint64_t nextSeq() {
  static std::atomic<std::uint64_t> seq{0};
  return ++seq;
}

pid_t currentTid() { return gettid(); }

} // namespace

// Objects ----------------------------------------------------------------------

class __CFRunLoopTimer final : public __CFType {
public:
  __CFRunLoopTimer() { DETAIL::countObject(1); }
  ~__CFRunLoopTimer() override {
    if (m_context.release && m_context.info) m_context.release(m_context.info);
    DETAIL::countObject(-1);
  }
  static CFTypeID staticTypeID() {
    static const CFTypeID id = CFRegisterTypeID();
    return id;
  }
  CFTypeID typeID() const override { return staticTypeID(); }

  CFRunLoopRef m_loop = nullptr; // set while queued in a loop (which holds a reference)
  Membership m_in;
  Nanos m_fire = 0;
  Nanos m_interval = 0;
  std::uint64_t m_seq = nextSeq();
  CFIndex m_order = 0;
  bool m_valid = true;
  int m_firing = 0;
  bool m_fireDateSet = false; // the fire date was set during a callout
  CFRunLoopTimerCallBack m_callout = nullptr;
  CFRunLoopTimerContext m_context{};
  std::function<void(CFRunLoopTimerRef)> m_handler;
};

class __CFFileDescriptor final : public __CFType {
public:
  __CFFileDescriptor() { DETAIL::countObject(1); }
  ~__CFFileDescriptor() override {
    if (m_context.release && m_context.info) m_context.release(m_context.info);
    DETAIL::countObject(-1);
  }
  static CFTypeID staticTypeID() {
    static const CFTypeID id = CFRegisterTypeID();
    return id;
  }
  CFTypeID typeID() const override { return staticTypeID(); }

  int m_fd = -1;
  bool m_closeOnInvalidate = false;
  bool m_valid = true;
  CFOptionFlags m_enabled = 0;
  CFFileDescriptorCallBack m_callout = nullptr;
  CFFileDescriptorContext m_context{};
  CFRunLoopSourceRef m_source = nullptr; // not retained; cleared when the source goes
};

class __CFRunLoopSource final : public __CFType {
public:
  __CFRunLoopSource() { DETAIL::countObject(1); }
  ~__CFRunLoopSource() override;
  static CFTypeID staticTypeID() {
    static const CFTypeID id = CFRegisterTypeID();
    return id;
  }
  CFTypeID typeID() const override { return staticTypeID(); }

  CFRunLoopRef m_loop = nullptr;
  Membership m_in;
  CFIndex m_order = 0;
  std::uint64_t m_seq = nextSeq();
  bool m_valid = true;
  bool m_signalled = false;
  CFRunLoopSourceContext m_context{};
  CFFileDescriptorRef m_file = nullptr; // retained; a descriptor source when set
};

class __CFRunLoopObserver final : public __CFType {
public:
  __CFRunLoopObserver() { DETAIL::countObject(1); }
  ~__CFRunLoopObserver() override {
    if (m_context.release && m_context.info) m_context.release(m_context.info);
    DETAIL::countObject(-1);
  }
  static CFTypeID staticTypeID() {
    static const CFTypeID id = CFRegisterTypeID();
    return id;
  }
  CFTypeID typeID() const override { return staticTypeID(); }

  CFRunLoopRef m_loop = nullptr;
  Membership m_in;
  CFOptionFlags m_activities = 0;
  bool m_repeats = true;
  CFIndex m_order = 0;
  std::uint64_t m_seq = nextSeq();
  bool m_valid = true;
  CFRunLoopObserverCallBack m_callout = nullptr;
  CFRunLoopObserverContext m_context{};
  std::function<void(CFRunLoopObserverRef, CFRunLoopActivity)> m_handler;
};

class __CFRunLoop final : public __CFType {
public:
  explicit __CFRunLoop(pid_t tid) : m_tid(tid), m_wakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    m_commonModes.insert(kDefaultName);
    DETAIL::countObject(1);
  }
  ~__CFRunLoop() override {
    if (m_wakeFd >= 0) close(m_wakeFd);
    DETAIL::countObject(-1);
  }
  static CFTypeID staticTypeID() {
    static const CFTypeID id = CFRegisterTypeID();
    return id;
  }
  CFTypeID typeID() const override { return staticTypeID(); }

  using TimerKey = std::tuple<Nanos, std::uint64_t, __CFRunLoopTimer*>;

  void queueTimer(__CFRunLoopTimer* t) { m_timers.emplace(t->m_fire, t->m_seq, t); }
  void unqueueTimer(__CFRunLoopTimer* t) { m_timers.erase(TimerKey(t->m_fire, t->m_seq, t)); }

  void wake() {
    std::uint64_t one = 1;
    ssize_t r = write(m_wakeFd, &one, sizeof one);
    (void)r;
  }
  void wakeFromOtherThread() {
    if (m_tid != currentTid()) wake();
  }

  // Detaches every item (the loop's thread has ended); lock held.
  void detachAll(Deferred& later);

  struct Block {
    Membership in;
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

__CFRunLoopSource::~__CFRunLoopSource() {
  if (m_file) {
    {
      Lock lock(loopLock());
      if (m_file->m_source == this) m_file->m_source = nullptr;
    }
    CFRelease(m_file);
  }
  if (m_context.release && m_context.info) m_context.release(m_context.info);
  DETAIL::countObject(-1);
}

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

std::vector<DETAIL::RunHooks>& runHooks() {
  static std::vector<DETAIL::RunHooks> hooks;
  return hooks;
}
std::mutex& hookLock() {
  static std::mutex m;
  return m;
}
std::vector<DETAIL::RunHooks> currentHooks() {
  std::lock_guard<std::mutex> lock(hookLock());
  return runHooks();
}

thread_local int t_runDepth = 0;

void runTurnEndHooks() {
  for (auto& h : currentHooks())
    if (h.turnEnd) h.turnEnd(t_runDepth == 1);
}

bool inMode(const Membership& m, CFRunLoopRef rl, const std::string& mode) {
  return m.contains(mode, rl->m_commonModes);
}

} // namespace

namespace DETAIL {

bool isMainThread() { return gettid() == getpid(); }

void addRunHooks(const RunHooks& hooks) {
  std::lock_guard<std::mutex> lock(hookLock());
  runHooks().push_back(hooks);
}

} // namespace DETAIL

const CFRunLoopMode kCFRunLoopDefaultMode = CFSTR("kCFRunLoopDefaultMode");
const CFRunLoopMode kCFRunLoopCommonModes = CFSTR("kCFRunLoopCommonModes");

CFAbsoluteTime CFAbsoluteTimeGetCurrent() { return static_cast<double>(nowNs()) / 1e9; }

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

// Timers, sources and observers ------------------------------------------------------

namespace {

// Copies a caller's context and takes the context's reference on its info.
template <class Context> void adoptContext(Context& into, const Context* from) {
  if (!from) return;
  into = *from;
  if (into.retain && into.info) into.info = const_cast<void*>(into.retain(into.info));
}

// Lock held. Adds a timer, source or observer to one mode of a loop; the first
// mode attaches it to the loop, which then holds a reference. False when the
// item is invalid or belongs to another loop.
template <class Item, class Attach> bool joinModeLocked(CFRunLoopRef rl, Item* item, const std::string& name, Attach attach) {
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
template <class Item, class Detach> void leaveModeLocked(CFRunLoopRef rl, Item* item, CFRunLoopMode mode, Detach detach) {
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

} // namespace

// Timers -------------------------------------------------------------------------------

namespace {

// Lock held. Takes the timer out of its loop for good.
void invalidateLocked(CFRunLoopTimerRef t, Deferred& later) {
  if (!t->m_valid) return;
  t->m_valid = false;
  if (t->m_loop) {
    CFRunLoopRef rl = t->m_loop;
    rl->unqueueTimer(t);
    t->m_loop = nullptr;
    t->m_in = Membership{};
    later.releases.push_back(t);
    rl->wakeFromOtherThread();
  }
  if (t->m_context.release && t->m_context.info) {
    auto release = t->m_context.release;
    const void* info = t->m_context.info;
    later.calls.push_back([release, info] { release(info); });
  }
  t->m_context.info = nullptr;
  if (t->m_handler) later.calls.push_back([h = std::move(t->m_handler)]() mutable { h = nullptr; });
  t->m_handler = nullptr;
}

CFRunLoopTimerRef makeTimer(CFAbsoluteTime fireDate, CFTimeInterval interval, CFIndex order) {
  auto* t = new __CFRunLoopTimer();
  t->m_fire = toNs(fireDate);
  t->m_interval = spanNs(interval);
  t->m_order = order;
  return t;
}

} // namespace

CFTypeID CFRunLoopTimerGetTypeID() { return __CFRunLoopTimer::staticTypeID(); }

CFRunLoopTimerRef CFRunLoopTimerCreate(CFAllocatorRef, CFAbsoluteTime fireDate, CFTimeInterval interval,
                                       CFOptionFlags, CFIndex order, CFRunLoopTimerCallBack callout,
                                       CFRunLoopTimerContext* context) {
  CFRunLoopTimerRef t = makeTimer(fireDate, interval, order);
  t->m_callout = callout;
  adoptContext(t->m_context, context);
  return t;
}

CFRunLoopTimerRef CFRunLoopTimerCreateWithHandler(CFAllocatorRef, CFAbsoluteTime fireDate, CFTimeInterval interval,
                                                  CFOptionFlags, CFIndex order,
                                                  std::function<void(CFRunLoopTimerRef)> handler) {
  CFRunLoopTimerRef t = makeTimer(fireDate, interval, order);
  t->m_handler = std::move(handler);
  return t;
}

void CFRunLoopAddTimer(CFRunLoopRef rl, CFRunLoopTimerRef t, CFRunLoopMode mode) {
  if (!rl || !t) return;
  std::string name = modeName(mode);
  Lock lock(loopLock());
  if (joinModeLocked(rl, t, name, [&] { rl->queueTimer(t); })) rl->wakeFromOtherThread();
}

void CFRunLoopRemoveTimer(CFRunLoopRef rl, CFRunLoopTimerRef t, CFRunLoopMode mode) {
  if (!rl || !t) return;
  Deferred later;
  Lock lock(loopLock());
  leaveModeLocked(rl, t, mode, [&] {
    rl->unqueueTimer(t);
    t->m_loop = nullptr;
    later.releases.push_back(t);
  });
}

Boolean CFRunLoopContainsTimer(CFRunLoopRef rl, CFRunLoopTimerRef t, CFRunLoopMode mode) {
  return isInMode(rl, t, mode);
}

void CFRunLoopTimerInvalidate(CFRunLoopTimerRef t) { invalidateItem(t, invalidateLocked); }

Boolean CFRunLoopTimerIsValid(CFRunLoopTimerRef t) { return isValidItem(t); }

CFAbsoluteTime CFRunLoopTimerGetNextFireDate(CFRunLoopTimerRef t) {
  if (!t) return 0;
  Lock lock(loopLock());
  return static_cast<double>(t->m_fire) / 1e9;
}

void CFRunLoopTimerSetNextFireDate(CFRunLoopTimerRef t, CFAbsoluteTime fireDate) {
  if (!t) return;
  Lock lock(loopLock());
  if (!t->m_valid) return;
  if (t->m_loop) t->m_loop->unqueueTimer(t);
  t->m_fire = toNs(fireDate);
  if (t->m_firing) t->m_fireDateSet = true;
  if (t->m_loop) {
    t->m_loop->queueTimer(t);
    t->m_loop->wakeFromOtherThread();
  }
}

CFTimeInterval CFRunLoopTimerGetInterval(CFRunLoopTimerRef t) {
  return t ? static_cast<double>(t->m_interval) / 1e9 : 0;
}

Boolean CFRunLoopTimerDoesRepeat(CFRunLoopTimerRef t) { return t && t->m_interval > 0; }

CFAbsoluteTime CFRunLoopGetNextTimerFireDate(CFRunLoopRef rl, CFRunLoopMode mode) {
  if (!rl) return 0;
  std::string name = modeName(mode);
  Lock lock(loopLock());
  for (auto& key : rl->m_timers) {
    auto* t = std::get<2>(key);
    if (inMode(t->m_in, rl, name)) return static_cast<double>(t->m_fire) / 1e9;
  }
  return 0;
}

// Sources ---------------------------------------------------------------------------------

namespace {

void detachSourceLocked(CFRunLoopSourceRef s, Deferred& later) {
  if (!s->m_loop) return;
  CFRunLoopRef rl = s->m_loop;
  rl->m_sources.erase(std::remove(rl->m_sources.begin(), rl->m_sources.end(), s), rl->m_sources.end());
  s->m_loop = nullptr;
  s->m_in = Membership{};
  if (s->m_context.cancel) {
    auto cancel = s->m_context.cancel;
    void* info = s->m_context.info;
    later.calls.push_back([cancel, info, rl] { cancel(info, rl, kCFRunLoopCommonModes); });
  }
  later.releases.push_back(s);
  rl->wakeFromOtherThread();
}

void invalidateSourceLocked(CFRunLoopSourceRef s, Deferred& later) {
  if (!s->m_valid) return;
  s->m_valid = false;
  s->m_signalled = false;
  detachSourceLocked(s, later);
}

} // namespace

CFTypeID CFRunLoopSourceGetTypeID() { return __CFRunLoopSource::staticTypeID(); }

CFRunLoopSourceRef CFRunLoopSourceCreate(CFAllocatorRef, CFIndex order, CFRunLoopSourceContext* context) {
  auto* s = new __CFRunLoopSource();
  s->m_order = order;
  adoptContext(s->m_context, context);
  return s;
}

void CFRunLoopAddSource(CFRunLoopRef rl, CFRunLoopSourceRef s, CFRunLoopMode mode) {
  if (!rl || !s) return;
  std::string name = modeName(mode);
  Deferred later;
  Lock lock(loopLock());
  bool joined = joinModeLocked(rl, s, name, [&] {
    rl->m_sources.push_back(s);
    if (s->m_context.schedule) {
      auto schedule = s->m_context.schedule;
      void* info = s->m_context.info;
      CFRunLoopMode m = CFSTR(name.c_str());
      later.calls.push_back([schedule, info, rl, m] { schedule(info, rl, m); });
    }
  });
  if (joined) rl->wakeFromOtherThread();
}

void CFRunLoopRemoveSource(CFRunLoopRef rl, CFRunLoopSourceRef s, CFRunLoopMode mode) {
  if (!rl || !s) return;
  Deferred later;
  Lock lock(loopLock());
  leaveModeLocked(rl, s, mode, [&] { detachSourceLocked(s, later); });
}

Boolean CFRunLoopContainsSource(CFRunLoopRef rl, CFRunLoopSourceRef s, CFRunLoopMode mode) {
  return isInMode(rl, s, mode);
}

void CFRunLoopSourceSignal(CFRunLoopSourceRef s) {
  if (!s) return;
  Lock lock(loopLock());
  if (s->m_valid) s->m_signalled = true;
}

void CFRunLoopSourceInvalidate(CFRunLoopSourceRef s) { invalidateItem(s, invalidateSourceLocked); }

Boolean CFRunLoopSourceIsValid(CFRunLoopSourceRef s) { return isValidItem(s); }

CFIndex CFRunLoopSourceGetOrder(CFRunLoopSourceRef s) { return s ? s->m_order : 0; }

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
  Deferred later;
  later.releases.push_back(f);
  Lock lock(loopLock());
  if (!f->m_valid) return;
  f->m_valid = false;
  f->m_enabled = 0;
  if (f->m_source) invalidateSourceLocked(f->m_source, later);
  if (f->m_closeOnInvalidate && f->m_fd >= 0) {
    int fd = f->m_fd;
    later.calls.push_back([fd] { close(fd); });
  }
  if (f->m_context.release && f->m_context.info) {
    auto release = f->m_context.release;
    const void* info = f->m_context.info;
    later.calls.push_back([release, info] { release(info); });
  }
  f->m_context.info = nullptr;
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
  f->m_source = s;
  return s;
}

// Observers --------------------------------------------------------------------------------

namespace {

void invalidateObserverLocked(CFRunLoopObserverRef o, Deferred& later) {
  if (!o->m_valid) return;
  o->m_valid = false;
  if (o->m_loop) {
    CFRunLoopRef rl = o->m_loop;
    rl->m_observers.erase(std::remove(rl->m_observers.begin(), rl->m_observers.end(), o), rl->m_observers.end());
    o->m_loop = nullptr;
    o->m_in = Membership{};
    later.releases.push_back(o);
  }
  if (o->m_handler) later.calls.push_back([h = std::move(o->m_handler)]() mutable { h = nullptr; });
  o->m_handler = nullptr;
}

CFRunLoopObserverRef makeObserver(CFOptionFlags activities, Boolean repeats, CFIndex order) {
  auto* o = new __CFRunLoopObserver();
  o->m_activities = activities;
  o->m_repeats = repeats;
  o->m_order = order;
  return o;
}

} // namespace

CFTypeID CFRunLoopObserverGetTypeID() { return __CFRunLoopObserver::staticTypeID(); }

CFRunLoopObserverRef CFRunLoopObserverCreate(CFAllocatorRef, CFOptionFlags activities, Boolean repeats,
                                             CFIndex order, CFRunLoopObserverCallBack callout,
                                             CFRunLoopObserverContext* context) {
  CFRunLoopObserverRef o = makeObserver(activities, repeats, order);
  o->m_callout = callout;
  adoptContext(o->m_context, context);
  return o;
}

CFRunLoopObserverRef CFRunLoopObserverCreateWithHandler(
    CFAllocatorRef, CFOptionFlags activities, Boolean repeats, CFIndex order,
    std::function<void(CFRunLoopObserverRef, CFRunLoopActivity)> handler) {
  CFRunLoopObserverRef o = makeObserver(activities, repeats, order);
  o->m_handler = std::move(handler);
  return o;
}

void CFRunLoopAddObserver(CFRunLoopRef rl, CFRunLoopObserverRef o, CFRunLoopMode mode) {
  if (!rl || !o) return;
  std::string name = modeName(mode);
  Lock lock(loopLock());
  joinModeLocked(rl, o, name, [&] { rl->m_observers.push_back(o); });
}

void CFRunLoopRemoveObserver(CFRunLoopRef rl, CFRunLoopObserverRef o, CFRunLoopMode mode) {
  if (!rl || !o) return;
  Deferred later;
  Lock lock(loopLock());
  leaveModeLocked(rl, o, mode, [&] {
    rl->m_observers.erase(std::remove(rl->m_observers.begin(), rl->m_observers.end(), o), rl->m_observers.end());
    o->m_loop = nullptr;
    later.releases.push_back(o);
  });
}

void CFRunLoopObserverInvalidate(CFRunLoopObserverRef o) { invalidateItem(o, invalidateObserverLocked); }

Boolean CFRunLoopObserverIsValid(CFRunLoopObserverRef o) { return isValidItem(o); }

// Running --------------------------------------------------------------------------------

namespace {

constexpr std::int32_t kRunIdle = 100;     // internal: the turn found nothing to do
constexpr std::int32_t kRunDone = 101;     // internal: the caller's condition holds

struct RunParams {
  std::string mode;
  Nanos deadline = kForever;
  bool returnAfterSource = false;
  bool keepWhenEmpty = false;
  bool untilIdle = false;
  const std::function<bool()>* done = nullptr;
  int workTurns = 0;
};

// Releases a list of retained objects, also when a callout throws.
struct ReleaseAll {
  std::vector<CFTypeRef> objs;
  ~ReleaseAll() {
    for (CFTypeRef o : objs) CFRelease(o);
  }
};

bool modeEmptyLocked(CFRunLoopRef rl, const std::string& mode) {
  for (auto& key : rl->m_timers)
    if (inMode(std::get<2>(key)->m_in, rl, mode)) return false;
  for (auto* s : rl->m_sources)
    if (inMode(s->m_in, rl, mode)) return false;
  for (auto& b : rl->m_blocks)
    if (inMode(b.in, rl, mode)) return false;
  return true;
}

void notifyObservers(CFRunLoopRef rl, const std::string& mode, CFRunLoopActivity activity) {
  ReleaseAll held;
  std::vector<CFRunLoopObserverRef> list;
  {
    Lock lock(loopLock());
    for (auto* o : rl->m_observers)
      if (o->m_valid && (o->m_activities & activity) && inMode(o->m_in, rl, mode)) list.push_back(o);
    std::sort(list.begin(), list.end(), [](auto* a, auto* b) {
      return std::tie(a->m_order, a->m_seq) < std::tie(b->m_order, b->m_seq);
    });
    for (auto* o : list) {
      CFRetain(o);
      held.objs.push_back(o);
    }
  }
  for (auto* o : list) {
    std::function<void(CFRunLoopObserverRef, CFRunLoopActivity)> handler;
    CFRunLoopObserverCallBack callout = nullptr;
    void* info = nullptr;
    {
      Lock lock(loopLock());
      if (!o->m_valid || o->m_loop != rl) continue;
      handler = o->m_handler;
      callout = o->m_callout;
      info = o->m_context.info;
    }
    if (!o->m_repeats) CFRunLoopObserverInvalidate(o);
    if (handler) handler(o, activity);
    else if (callout) callout(o, activity, info);
  }
}

// After a timer's callout (also when it threw): reschedule or retire it.
struct TimerFired {
  CFRunLoopTimerRef t;
  ~TimerFired() {
    Deferred later;
    Lock lock(loopLock());
    --t->m_firing;
    if (!t->m_valid || t->m_firing) return;
    bool dateSet = t->m_fireDateSet;
    t->m_fireDateSet = false;
    if (dateSet) return;
    if (t->m_interval <= 0) {
      invalidateLocked(t, later);
      return;
    }
    Nanos now = nowNs();
    if (t->m_loop) t->m_loop->unqueueTimer(t);
    Nanos next = addSat(t->m_fire, t->m_interval);
    if (next <= now) next = addSat(next, t->m_interval * ((now - next) / t->m_interval + 1));
    t->m_fire = next;
    if (t->m_loop) t->m_loop->queueTimer(t);
  }
};

bool fireTimer(CFRunLoopRef rl, CFRunLoopTimerRef t, const std::string& mode) {
  std::function<void(CFRunLoopTimerRef)> handler;
  CFRunLoopTimerCallBack callout = nullptr;
  void* info = nullptr;
  {
    Lock lock(loopLock());
    if (!t->m_valid || t->m_loop != rl || t->m_firing || !inMode(t->m_in, rl, mode)) return false;
    if (t->m_fire > nowNs()) return false;
    ++t->m_firing;
    t->m_fireDateSet = false;
    handler = t->m_handler;
    callout = t->m_callout;
    info = t->m_context.info;
  }
  TimerFired after{t};
  if (handler) handler(t);
  else if (callout) callout(t, info);
  return true;
}

bool doTimers(CFRunLoopRef rl, const std::string& mode) {
  ReleaseAll held;
  {
    Lock lock(loopLock());
    Nanos now = nowNs();
    for (auto& key : rl->m_timers) {
      if (std::get<0>(key) > now) break;
      auto* t = std::get<2>(key);
      if (!t->m_firing && inMode(t->m_in, rl, mode)) {
        CFRetain(t);
        held.objs.push_back(t);
      }
    }
  }
  bool any = false;
  for (CFTypeRef o : held.objs)
    any |= fireTimer(rl, static_cast<CFRunLoopTimerRef>(const_cast<void*>(o)), mode);
  return any;
}

bool doBlocks(CFRunLoopRef rl, const std::string& mode) {
  std::deque<std::function<void()>> run;
  {
    Lock lock(loopLock());
    for (auto it = rl->m_blocks.begin(); it != rl->m_blocks.end();) {
      if (inMode(it->in, rl, mode)) {
        run.push_back(std::move(it->fn));
        it = rl->m_blocks.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (run.empty()) return false;
  // A block that throws leaves the ones after it queued for the next turn.
  struct Requeue {
    CFRunLoopRef rl;
    std::string mode;
    std::deque<std::function<void()>>& rest;
    ~Requeue() {
      if (rest.empty()) return;
      Lock lock(loopLock());
      for (auto it = rest.rbegin(); it != rest.rend(); ++it) {
        __CFRunLoop::Block b;
        b.in.add(mode);
        b.fn = std::move(*it);
        rl->m_blocks.push_front(std::move(b));
      }
    }
  } requeue{rl, mode, run};
  while (!run.empty()) {
    std::function<void()> fn = std::move(run.front());
    run.pop_front();
    fn();
  }
  return true;
}

bool doSources(CFRunLoopRef rl, const std::string& mode) {
  ReleaseAll held;
  std::vector<CFRunLoopSourceRef> list;
  {
    Lock lock(loopLock());
    for (auto* s : rl->m_sources)
      if (s->m_valid && s->m_signalled && !s->m_file && inMode(s->m_in, rl, mode)) list.push_back(s);
    std::sort(list.begin(), list.end(), [](auto* a, auto* b) {
      return std::tie(a->m_order, a->m_seq) < std::tie(b->m_order, b->m_seq);
    });
    for (auto* s : list) {
      CFRetain(s);
      held.objs.push_back(s);
    }
  }
  bool any = false;
  for (auto* s : list) {
    void (*perform)(void*) = nullptr;
    void* info = nullptr;
    {
      Lock lock(loopLock());
      if (!s->m_valid || !s->m_signalled || s->m_loop != rl) continue;
      s->m_signalled = false;
      perform = s->m_context.perform;
      info = s->m_context.info;
    }
    any = true;
    if (perform) perform(info);
  }
  return any;
}

// Descriptors of the mode's descriptor sources with callbacks enabled; lock held.
void collectDescriptorsLocked(CFRunLoopRef rl, const std::string& mode, std::vector<pollfd>& fds,
                              std::vector<CFRunLoopSourceRef>* sources) {
  for (auto* s : rl->m_sources) {
    if (!s->m_valid || !s->m_file || !s->m_file->m_valid || !s->m_file->m_enabled) continue;
    if (!inMode(s->m_in, rl, mode)) continue;
    short events = 0;
    if (s->m_file->m_enabled & kCFFileDescriptorReadCallBack) events |= POLLIN;
    if (s->m_file->m_enabled & kCFFileDescriptorWriteCallBack) events |= POLLOUT;
    fds.push_back(pollfd{s->m_file->m_fd, events, 0});
    if (sources) {
      CFRetain(s);
      sources->push_back(s);
    }
  }
}

bool doDescriptors(CFRunLoopRef rl, const std::string& mode) {
  ReleaseAll held;
  std::vector<pollfd> fds;
  std::vector<CFRunLoopSourceRef> list;
  {
    Lock lock(loopLock());
    collectDescriptorsLocked(rl, mode, fds, &list);
  }
  for (auto* s : list) held.objs.push_back(s);
  if (fds.empty()) return false;
  timespec zero{0, 0};
  int n = ppoll(fds.data(), fds.size(), &zero, nullptr);
  if (n <= 0) return false;
  bool any = false;
  for (std::size_t i = 0; i < fds.size(); ++i) {
    short re = fds[i].revents;
    if (!re) continue;
    CFOptionFlags ready = 0;
    if (re & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) ready |= kCFFileDescriptorReadCallBack;
    if (re & (POLLOUT | POLLERR | POLLNVAL)) ready |= kCFFileDescriptorWriteCallBack;
    CFFileDescriptorRef f = nullptr;
    CFFileDescriptorCallBack callout = nullptr;
    void* info = nullptr;
    CFOptionFlags types = 0;
    {
      Lock lock(loopLock());
      CFRunLoopSourceRef s = list[i];
      if (!s->m_valid || s->m_loop != rl || !s->m_file || !s->m_file->m_valid) continue;
      f = s->m_file;
      types = ready & f->m_enabled;
      if (!types) continue;
      f->m_enabled &= ~types;
      callout = f->m_callout;
      info = f->m_context.info;
    }
    any = true;
    if (callout) callout(f, types, info);
  }
  return any;
}

void waitForWork(CFRunLoopRef rl, const std::string& mode, Nanos deadline) {
  std::vector<pollfd> fds;
  fds.push_back(pollfd{rl->m_wakeFd, POLLIN, 0});
  Nanos until = deadline;
  {
    Lock lock(loopLock());
    for (auto& key : rl->m_timers) {
      auto* t = std::get<2>(key);
      if (!t->m_firing && inMode(t->m_in, rl, mode)) {
        until = std::min(until, std::get<0>(key));
        break;
      }
    }
    bool pendingBlock = false;
    for (auto& b : rl->m_blocks) pendingBlock |= inMode(b.in, rl, mode);
    bool signalled = false;
    for (auto* s : rl->m_sources) signalled |= s->m_valid && s->m_signalled && inMode(s->m_in, rl, mode);
    if (pendingBlock || signalled || rl->m_stopped) until = std::min(until, Nanos(0));
    collectDescriptorsLocked(rl, mode, fds, nullptr);
  }
  timespec ts{0, 0};
  timespec* timeout = nullptr;
  // A wait on the platform clock: its manual face wakes the loop when due,
  // and sees a wake-up of the loop (its event descriptor) as the loop woken.
  const int wakeFd = rl->m_wakeFd;
  int n;
  {
    clk::Wait wait(
        until == kForever ? clk::kNever : clk::time_point(clk::duration(until)),
        [wakeFd] {
          const std::uint64_t one = 1;
          ssize_t w = write(wakeFd, &one, sizeof one);
          (void)w;
        },
        [wakeFd] {
          pollfd p{wakeFd, POLLIN, 0};
          return ::poll(&p, 1, 0) > 0;
        });
    if (const auto left = wait.realTimeout(); left != clk::duration::max()) {
      auto real = left.count();
      ts.tv_sec = static_cast<time_t>(real / 1000000000);
      ts.tv_nsec = static_cast<long>(real % 1000000000);
      timeout = &ts;
    }
    rl->m_waiting = true;
    n = ppoll(fds.data(), fds.size(), timeout, nullptr);
    rl->m_waiting = false;
  }
  if (n > 0 && (fds[0].revents & POLLIN)) {
    std::uint64_t count = 0;
    ssize_t r = read(rl->m_wakeFd, &count, sizeof count);
    (void)r;
  }
}

// Keeps the run's mode on the loop's mode stack for as long as it runs, and
// brackets the run with the entry and exit hooks.
struct ModeScope {
  CFRunLoopRef rl;
  std::vector<DETAIL::RunHooks> hooks = currentHooks();
  ModeScope(CFRunLoopRef loop, const std::string& mode) : rl(loop) {
    {
      Lock lock(loopLock());
      rl->m_modeStack.push_back(mode);
    }
    ++t_runDepth;
    for (auto& h : hooks)
      if (h.entry) h.entry();
  }
  ~ModeScope() {
    for (auto it = hooks.rbegin(); it != hooks.rend(); ++it)
      if (it->exit) it->exit();
    --t_runDepth;
    Lock lock(loopLock());
    rl->m_modeStack.pop_back();
  }
};

std::int32_t runLoop(CFRunLoopRef rl, RunParams& p) {
  {
    Lock lock(loopLock());
    if (!p.keepWhenEmpty && modeEmptyLocked(rl, p.mode)) return kCFRunLoopRunFinished;
  }
  ModeScope scope(rl, p.mode);
  notifyObservers(rl, p.mode, kCFRunLoopEntry);
  std::int32_t result = 0;
  while (!result) {
    bool did = false;
    notifyObservers(rl, p.mode, kCFRunLoopBeforeTimers);
    did |= doTimers(rl, p.mode);
    notifyObservers(rl, p.mode, kCFRunLoopBeforeSources);
    did |= doBlocks(rl, p.mode);
    bool handled = doSources(rl, p.mode);
    did |= doBlocks(rl, p.mode);
    handled |= doDescriptors(rl, p.mode);
    did |= handled;
    if (did) ++p.workTurns;
    runTurnEndHooks();

    bool stopped = false;
    bool empty = false;
    {
      Lock lock(loopLock());
      stopped = rl->m_stopped;
      empty = !p.keepWhenEmpty && modeEmptyLocked(rl, p.mode);
    }
    if (p.returnAfterSource && handled) result = kCFRunLoopRunHandledSource;
    else if (nowNs() >= p.deadline) result = kCFRunLoopRunTimedOut;
    else if (stopped) result = kCFRunLoopRunStopped;
    else if (p.done && (*p.done)()) result = kRunDone;
    else if (p.untilIdle && !did) result = kRunIdle;
    else if (empty) result = kCFRunLoopRunFinished;
    if (result == kCFRunLoopRunStopped) {
      Lock lock(loopLock());
      rl->m_stopped = false; // a stop that came with another result waits for the next run
    }
    if (result || did || p.untilIdle) continue;

    notifyObservers(rl, p.mode, kCFRunLoopBeforeWaiting);
    runTurnEndHooks();
    waitForWork(rl, p.mode, p.deadline);
    notifyObservers(rl, p.mode, kCFRunLoopAfterWaiting);
  }
  notifyObservers(rl, p.mode, kCFRunLoopExit);
  return result;
}

} // namespace

std::int32_t CFRunLoopRunInMode(CFRunLoopMode mode, CFTimeInterval seconds, Boolean returnAfterSourceHandled) {
  RunParams p;
  p.mode = modeName(mode);
  p.deadline = addSat(nowNs(), spanNs(seconds));
  p.returnAfterSource = returnAfterSourceHandled;
  return runLoop(CFRunLoopGetCurrent(), p);
}

void CFRunLoopRun() {
  std::int32_t r;
  do {
    r = CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1.0e10, false);
  } while (r != kCFRunLoopRunStopped && r != kCFRunLoopRunFinished);
}

namespace testing {

int runUntilIdle(CFRunLoopMode mode) {
  RunParams p;
  p.mode = modeName(mode);
  p.keepWhenEmpty = true;
  p.untilIdle = true;
  runLoop(CFRunLoopGetCurrent(), p);
  return p.workTurns;
}

void runFor(duration span, CFRunLoopMode mode) {
  RunParams p;
  p.mode = modeName(mode);
  p.keepWhenEmpty = true;
  p.deadline = addSat(nowNs(), std::max<Nanos>(0, span.count()));
  runLoop(CFRunLoopGetCurrent(), p);
}

bool runUntil(const std::function<bool()>& done, duration limit, CFRunLoopMode mode) {
  if (done()) return true;
  RunParams p;
  p.mode = modeName(mode);
  p.keepWhenEmpty = true;
  p.done = &done;
  p.deadline = addSat(nowNs(), std::max<Nanos>(0, limit.count()));
  runLoop(CFRunLoopGetCurrent(), p);
  return done();
}

} // namespace testing

} // namespace corefoundation
