/*
 * Queues blocks for the main run loop and runs them there in batches. dispatch_async appends a
 * block under the queue's mutex and signals a run loop source, whose perform callback drains the
 * queue; dispatch_after goes the same way once its timer fires. Blocks share their state between
 * copies, so cancelling one copy also stops a copy that is already queued or held by a timer.
 */
#include "dispatch/dispatch.h"

#include "corefoundation/CFRunLoop.h"
#include "libsystem/Clock.h"

#include <deque>
#include <limits>
#include <mutex>

namespace dispatch {

namespace clk = libsystem::clock;
namespace cf = corefoundation;

// Times ---------------------------------------------------------------------------

namespace {

std::uint64_t nowNs() { return static_cast<std::uint64_t>(clk::now().time_since_epoch().count()); }

dispatch_time_t offset(std::uint64_t base, std::int64_t delta) {
  if (delta >= 0) {
    auto d = static_cast<std::uint64_t>(delta);
    // Stops one short of DISPATCH_TIME_FOREVER, so a huge delay remains a finite time and the sum
    // cannot wrap.
    return base >= DISPATCH_TIME_FOREVER - d ? DISPATCH_TIME_FOREVER - 1 : base + d;
  }
  // Negating the smallest int64 directly would overflow; adding 1 first and giving it back as
  // unsigned avoids that.
  auto d = static_cast<std::uint64_t>(-(delta + 1)) + 1;
  // Stops at 1 because 0 is DISPATCH_TIME_NOW: base 5 with delta -9 gives 1.
  return base > d ? base - d : 1;
}

} // namespace

dispatch_time_t dispatch_time(dispatch_time_t when, std::int64_t delta) {
  if (when == DISPATCH_TIME_FOREVER) return DISPATCH_TIME_FOREVER;
  return offset(when == DISPATCH_TIME_NOW ? nowNs() : when, delta);
}

dispatch_time_t dispatch_walltime(const struct timespec* when, std::int64_t delta) {
  std::uint64_t base = nowNs();
  if (when) {
    timespec wall{};
    clock_gettime(CLOCK_REALTIME, &wall);
    std::int64_t ahead = (static_cast<std::int64_t>(when->tv_sec) - wall.tv_sec) * 1000000000LL +
                         (static_cast<std::int64_t>(when->tv_nsec) - wall.tv_nsec);
    // The distance is measured in real time, so it is converted to the platform clock before being
    // added.
    base = offset(base, clk::fromReal(clk::duration(ahead)).count());
  }
  return offset(base, delta);
}

// Blocks ----------------------------------------------------------------------------

namespace DETAIL {

struct BlockState {
  std::function<void()> fn;
  bool cancellable = false;
  std::mutex mutex; // guards the three below for cancellable blocks
  bool cancelled = false;
  int running = 0;
};

} // namespace DETAIL

dispatch_block_t::dispatch_block_t(std::function<void()> fn, int) {
  if (!fn) return;
  m_state = std::make_shared<DETAIL::BlockState>();
  m_state->fn = std::move(fn);
}

void dispatch_block_t::operator()() const {
  if (!m_state) return;
  DETAIL::BlockState& s = *m_state;
  // Plain blocks skip the lock, since their function is never dropped by a cancel.
  if (!s.cancellable) {
    s.fn();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.cancelled) return;
    // Counted under the same lock as the cancelled check, so a cancel sees this run and leaves fn
    // alone while it executes.
    ++s.running;
  }
  // A destructor does the counting down, so a block that throws still ends its run.
  struct Done {
    DETAIL::BlockState& s;
    ~Done() {
      // Declared before the lock and so destroyed after it: captured objects may run code that
      // comes back to this block.
      std::function<void()> dropped;
      std::lock_guard<std::mutex> lock(s.mutex);
      // With two runs under way, a cancel leaves fn to whichever run finishes last.
      if (--s.running == 0 && s.cancelled) dropped.swap(s.fn);
    }
  } done{s};
  s.fn();
}

dispatch_block_t dispatch_block_create(dispatch_block_flags_t, dispatch_block_t block) {
  if (!block) return {};
  // Wraps the given block, so cancelling the new one does not cancel the original.
  dispatch_block_t made([inner = std::move(block)] { inner(); });
  made.m_state->cancellable = true;
  return made;
}

void dispatch_block_cancel(dispatch_block_t block) {
  if (!block || !block.m_state->cancellable) return;
  std::function<void()> dropped; // released outside the lock
  DETAIL::BlockState& s = *block.m_state;
  std::lock_guard<std::mutex> lock(s.mutex);
  s.cancelled = true;
  if (s.running == 0) dropped.swap(s.fn);
}

long dispatch_block_testcancel(dispatch_block_t block) {
  if (!block || !block.m_state->cancellable) return 0;
  std::lock_guard<std::mutex> lock(block.m_state->mutex);
  return block.m_state->cancelled ? 1 : 0;
}

// Queues ------------------------------------------------------------------------------

struct dispatch_queue_s {
  std::mutex mutex;
  std::deque<dispatch_block_t> blocks;
  cf::CFRunLoopSourceRef source = nullptr;
  cf::CFRunLoopRef loop = nullptr;

  // Runs the blocks queued when the turn began; later ones wait for the next.
  void drain() {
    std::deque<dispatch_block_t> run;
    {
      std::lock_guard<std::mutex> lock(mutex);
      // Swapping keeps the lock short and lets a running block call dispatch_async without
      // deadlock.
      run.swap(blocks);
    }
    // A block that throws leaves the rest queued, in order, for the next turn.
    struct Requeue {
      dispatch_queue_s& q;
      std::deque<dispatch_block_t>& rest;
      ~Requeue() {
        if (rest.empty()) return;
        {
          std::lock_guard<std::mutex> lock(q.mutex);
          // Goes in front of blocks queued during this turn. If A throws with B waiting and C
          // newly queued, the order is B, C.
          q.blocks.insert(q.blocks.begin(), rest.begin(), rest.end());
        }
        q.signal();
      }
    } requeue{*this, run};
    while (!run.empty()) {
      dispatch_block_t b = std::move(run.front());
      // Removed before it runs, so a block that throws is not tried again.
      run.pop_front();
      b();
    }
  }

  void signal() {
    cf::CFRunLoopSourceSignal(source);
    cf::CFRunLoopWakeUp(loop);
  }
};

namespace {

dispatch_queue_s& mainQueue() {
  // Lives for the process, as the main loop does.
  static dispatch_queue_s* q = [] {
    auto* queue = new dispatch_queue_s();
    cf::CFRunLoopSourceContext ctx{};
    ctx.info = queue;
    ctx.perform = [](void* info) { static_cast<dispatch_queue_s*>(info)->drain(); };
    queue->loop = cf::CFRunLoopGetMain();
    // Uses the smallest possible order value; Core Foundation serves lower orders first.
    queue->source = cf::CFRunLoopSourceCreate(nullptr, std::numeric_limits<cf::CFIndex>::min(), &ctx);
    cf::CFRunLoopAddSource(queue->loop, queue->source, cf::kCFRunLoopCommonModes);
    return queue;
  }();
  return *q;
}

} // namespace

dispatch_queue_t dispatch_get_main_queue() { return &mainQueue(); }

void dispatch_async(dispatch_queue_t queue, dispatch_block_t block) {
  if (!queue || !block) return;
  {
    std::lock_guard<std::mutex> lock(queue->mutex);
    queue->blocks.push_back(std::move(block));
  }
  // Signalled after the push and outside the lock, so the loop finds the block when it wakes.
  queue->signal();
}

void dispatch_after(dispatch_time_t when, dispatch_queue_t queue, dispatch_block_t block) {
  if (!queue || !block || when == DISPATCH_TIME_FOREVER) return;
  // Zero is only a marker and has to become a real time before the conversion below.
  if (when == DISPATCH_TIME_NOW) when = nowNs();
  const double fireDate = when <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                              ? cf::DETAIL::absoluteTimeOfNs(static_cast<std::int64_t>(when))
                              : static_cast<double>(when) / 1e9;
  cf::CFRunLoopTimerRef timer = cf::CFRunLoopTimerCreateWithHandler(
      nullptr, fireDate, 0, 0, 0, [queue, block](cf::CFRunLoopTimerRef) { dispatch_async(queue, block); });
  cf::CFRunLoopAddTimer(queue->loop, timer, cf::kCFRunLoopCommonModes);
  // The run loop retains the added timer, so only the creator's reference is dropped.
  cf::CFRelease(timer);
}

} // namespace dispatch
