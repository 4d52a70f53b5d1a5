/*
 * Runs a loop turn by turn: observers are told of each stage, due timers, queued blocks, signalled
 * sources and ready descriptors get their callouts, and then the run ends with a result or sleeps
 * in ppoll. The observer, timer, source and descriptor phases collect and retain candidates under
 * the shared loop lock, then check each again before its callout, because callouts run unlocked
 * and can change the loop. ModeScope brackets a run with its mode stack entry and hooks, and a
 * thread-local depth tells nested runs from the outermost one. The public and testing entry points
 * differ only in the RunParams they give to runLoop.
 */
#include "corefoundation/CFRunLoopInternal.h"

#include <algorithm>
#include <cerrno>
#include <climits>

#include <poll.h>

namespace corefoundation {

using namespace DETAIL;

// Run hooks ----------------------------------------------------------------------

namespace {

// Lives for the process: a loop may run on another thread while the exit
// handlers destroy the statics.
std::vector<DETAIL::RunHooks>& runHooks() {
  static auto* hooks = new std::vector<DETAIL::RunHooks>();
  return *hooks;
}
std::mutex& hookLock() {
  static std::mutex m;
  return m;
}
// Returns a copy, so hooks run without hookLock held and may themselves call addRunHooks.
std::vector<DETAIL::RunHooks> currentHooks() {
  std::lock_guard<std::mutex> lock(hookLock());
  return runHooks();
}

thread_local int t_runDepth = 0;

void runTurnEndHooks() {
  // The argument is true in the thread's outermost run and false in a run started from inside a
  // callout, where the depth is 2 or more.
  for (auto& h : currentHooks())
    if (h.turnEnd) h.turnEnd(t_runDepth == 1);
}

} // namespace

void DETAIL::addRunHooks(const RunHooks& hooks) {
  std::lock_guard<std::mutex> lock(hookLock());
  runHooks().push_back(hooks);
}

// Running --------------------------------------------------------------------------------

namespace {

// Neither internal code reaches a caller of CFRunLoopRunInMode: they need untilIdle or done, which
// only the testing functions set, and those ignore runLoop's result.
constexpr std::int32_t kRunIdle = 100;     // internal: the turn found nothing to do
constexpr std::int32_t kRunDone = 101;     // internal: the caller's condition holds

struct RunParams {
  std::string mode;
  Nanos deadline = kForever;
  bool returnAfterSource = false;
  bool keepWhenEmpty = false;
  bool untilIdle = false;
  const std::function<bool()>* done = nullptr;
  // An output: runLoop counts here the turns that did some work.
  int workTurns = 0;
};

// Releases a list of retained objects, also when a callout throws.
struct ReleaseAll {
  std::vector<CFTypeRef> objs;
  ~ReleaseAll() {
    for (CFTypeRef o : objs) CFRelease(o);
  }
};

// Lock held. Observers do not count, so a mode that has nothing but observers is empty and a run
// in it finishes.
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
  // Declared outside the locked block, so the releases happen with the lock free, even if a
  // release destroys the object.
  ReleaseAll held;
  std::vector<CFRunLoopObserverRef> list;
  {
    Lock lock(loopLock());
    for (auto* o : rl->m_observers)
      if (o->m_valid && (o->m_activities & activity) && inMode(o->m_in, rl, mode)) list.push_back(o);
    // Lower m_order goes first, and m_seq settles ties, so the order among equals is fixed
    // although std::sort is not stable.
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
      // An observer called earlier in this pass may have invalidated this one or taken it off the
      // loop.
      if (!o->m_valid || o->m_loop != rl) continue;
      handler = o->m_handler;
      callout = o->m_callout;
      info = o->m_context.info;
    }
    // A one-shot observer is invalidated before its callout, so a nested run inside the callout
    // cannot notify it again. The handler had to be copied out first, since invalidation clears
    // m_handler.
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
    // A date set during the callout wins over both rescheduling and retirement, so a one-shot
    // timer that gives itself a new date stays valid and fires again.
    bool dateSet = t->m_fireDateSet;
    t->m_fireDateSet = false;
    if (dateSet) return;
    if (t->m_interval <= 0) {
      timerInvalidateLocked(t, later);
      return;
    }
    Nanos now = nowNs();
    // The queue is keyed by fire date, so the timer has to leave it before m_fire changes and
    // rejoin under the new date.
    if (t->m_loop) t->m_loop->unqueueTimer(t);
    Nanos next = addSat(t->m_fire, t->m_interval);
    // Missed firings are skipped, not made up, and the original phase is kept. With m_fire 10,
    // interval 5 and now 27, next starts at 15, (27 - 15) / 5 + 1 is 3, and the new date is 30.
    // The + 1 keeps the date strictly after now when now falls exactly on a multiple.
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
    // Checked again because a timer fired earlier in the same pass may have invalidated, moved or,
    // as the next test covers, postponed this one.
    if (!t->m_valid || t->m_loop != rl || t->m_firing || !inMode(t->m_in, rl, mode)) return false;
    if (t->m_fire > nowNs()) return false;
    // While this is non-zero, a nested run neither fires the timer again nor counts it when
    // working out how long to sleep.
    ++t->m_firing;
    t->m_fireDateSet = false;
    handler = t->m_handler;
    callout = t->m_callout;
    info = t->m_context.info;
  }
  // Built after the lock is released, because its destructor takes the lock, and before the
  // callout, so m_firing is lowered again on return and on throw alike.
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
      // Keys are sorted by date, so the first one in the future ends the scan. Timers that come
      // due after this reading of the clock wait for the next turn.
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
  // The whole batch leaves the loop's queue before anything runs. A block queued by one of these
  // blocks therefore waits for the next doBlocks call, and a nested run does not see the remainder
  // of the batch.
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
      // Walking backwards with push_front keeps the order: if A throws with B and C left, C goes
      // in front first, then B, giving B, C ahead of newer blocks. A itself was already popped and
      // is not run again. The requeued blocks belong to this mode alone.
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
    // Descriptor sources are left out here, as doDescriptors serves them from the poll results
    // instead of the signalled flag.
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
      // A callout before this one may have invalidated or moved the source, or a nested run may
      // already have performed it.
      if (!s->m_valid || !s->m_signalled || s->m_loop != rl) continue;
      // Cleared before perform, so a signal raised during perform is kept for a later turn instead
      // of being lost.
      s->m_signalled = false;
      perform = s->m_context.perform;
      info = s->m_context.info;
    }
    // A source without a perform callback still counts as handled, which can end a run that
    // returns after a source.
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
    // Both lists grow together, so index i means the same source in each, as doDescriptors relies
    // on. The sources are retained and the caller has to release them; waitForWork passes null and
    // takes no references.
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
  // A zero timeout asks what is ready now without sleeping. A failed call, such as an interrupted
  // one, is treated like nothing ready and left to a later turn.
  timespec zero{0, 0};
  int n = ppoll(fds.data(), fds.size(), &zero, nullptr);
  if (n <= 0) return false;
  bool any = false;
  for (std::size_t i = 0; i < fds.size(); ++i) {
    short re = fds[i].revents;
    if (!re) continue;
    CFOptionFlags ready = 0;
    // A hang-up is reported as readable, and an error as both readable and writable, so the
    // callback learns of it from its next read or write.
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
      // Enabled callbacks are one-shot: the reported bits are cleared before the callout, which
      // must enable them again to hear more. With read and write enabled and only POLLIN set, read
      // is cleared and write stays enabled.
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
  // The wake descriptor takes slot 0, which the check after the wait depends on; the sources'
  // descriptors follow it.
  fds.push_back(pollfd{rl->m_wakeFd, POLLIN, 0});
  Nanos until = deadline;
  {
    Lock lock(loopLock());
    for (auto& key : rl->m_timers) {
      auto* t = std::get<2>(key);
      if (!t->m_firing && inMode(t->m_in, rl, mode)) {
        // The first timer that matches is also the earliest, so the search can stop here.
        until = std::min(until, std::get<0>(key));
        break;
      }
    }
    bool pendingBlock = false;
    for (auto& b : rl->m_blocks) pendingBlock |= inMode(b.in, rl, mode);
    bool signalled = false;
    for (auto* s : rl->m_sources) signalled |= s->m_valid && s->m_signalled && inMode(s->m_in, rl, mode);
    // Work that is already pending pulls the target time down to 0 instead of returning, so the
    // ppoll call still runs and a pending wake-up is still drained.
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
    // A duration of max leaves timeout null, and ppoll then sleeps with no limit. Otherwise the
    // count is split for timespec: 2500000000 ns becomes 2 s and 500000000 ns.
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
    // Reading resets the event counter, so several wake-ups collapse into one. Left unread, it
    // would make the next ppoll return at once.
    std::uint64_t count = 0;
    ssize_t r = read(rl->m_wakeFd, &count, sizeof count);
    (void)r;
  }
}

// Keeps the run's mode on the loop's mode stack for as long as it runs, and
// brackets the run with the entry and exit hooks.
struct ModeScope {
  CFRunLoopRef rl;
  // Kept for the whole run, so hooks added meanwhile do not get an exit without having had an
  // entry.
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
    // Exit hooks run in reverse order of entry, and before the depth drops, so a run started from
    // a hook still counts as nested.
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
    // Tested before ModeScope exists: a run in an empty mode ends without hooks or observer
    // notices.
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
    // Blocks run twice in a turn: here for those queued before or by the timers, and again after
    // the sources for those the sources queued.
    did |= doBlocks(rl, p.mode);
    // Kept apart from did, because only sources and descriptors satisfy returnAfterSource; timers
    // and blocks do not.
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
    // The first match decides. The tests follow the work, so a deadline that has already passed
    // still gets one full turn. If a turn both handles a source and is stopped, the run reports
    // the handled source and m_stopped stays set.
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
    // A turn that did work is followed by another at once, since its callouts may have produced
    // more; the loop sleeps only after a turn that found nothing. An untilIdle run never sleeps.
    if (result || did || p.untilIdle) continue;

    notifyObservers(rl, p.mode, kCFRunLoopBeforeWaiting);
    runTurnEndHooks();
    // Waking up does not end the run by itself: the next turn finds out what became ready and
    // whether the deadline has passed.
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
  // The span asked for is over 300 years, and a timeout would merely start another run, so only a
  // stop or an empty mode ends this.
  do {
    r = CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1.0e10, false);
  } while (r != kCFRunLoopRunStopped && r != kCFRunLoopRunFinished);
}

namespace testing {

// Returns how many turns did work. With one queued block, the first turn runs it, the second finds
// nothing, and the result is 1. There is no deadline, so work that keeps producing more work keeps
// this running until the loop is stopped.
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
  // A negative span becomes 0, which still gives one turn. An idle or empty mode does not cut the
  // time short, but a stop does.
  p.deadline = addSat(nowNs(), std::max<Nanos>(0, span.count()));
  runLoop(CFRunLoopGetCurrent(), p);
}

bool runUntil(const std::function<bool()>& done, duration limit, CFRunLoopMode mode) {
  if (done()) return true;
  RunParams p;
  p.mode = modeName(mode);
  p.keepWhenEmpty = true;
  // The condition is tested at the end of a turn, not during the sleep. If another thread makes it
  // true without waking the loop, that goes unnoticed until the next wake-up or the limit.
  p.done = &done;
  p.deadline = addSat(nowNs(), std::max<Nanos>(0, limit.count()));
  runLoop(CFRunLoopGetCurrent(), p);
  // Asked again because a timeout or stop is decided before the condition is tested, and the last
  // turn may have made it true.
  return done();
}

} // namespace testing

} // namespace corefoundation
