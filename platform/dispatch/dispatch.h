#pragma once
// libdispatch stand-in: blocks, the main queue and delayed blocks.
//
// The main queue is a thread-safe FIFO served by the main run loop
// (corefoundation/CFRunLoop.h) in its common modes: dispatch_async from any
// thread queues the block and wakes the loop, which runs the queued blocks in
// order in its next turn. dispatch_after keeps a one-shot timer in the main
// loop's timer queue and queues the block when it fires. Times are on the
// platform clock (libsystem/Clock.h), so they follow its time scale.

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <type_traits>

namespace dispatch {

// Times ---------------------------------------------------------------------------

// Nanoseconds on the platform clock; DISPATCH_TIME_NOW means "now" when a time
// is made from it, DISPATCH_TIME_FOREVER never comes.
using dispatch_time_t = std::uint64_t;
inline constexpr dispatch_time_t DISPATCH_TIME_NOW = 0;
inline constexpr dispatch_time_t DISPATCH_TIME_FOREVER = ~0ULL;
inline constexpr std::uint64_t NSEC_PER_SEC = 1000000000ULL;
inline constexpr std::uint64_t NSEC_PER_MSEC = 1000000ULL;
inline constexpr std::uint64_t NSEC_PER_USEC = 1000ULL;
inline constexpr std::uint64_t USEC_PER_SEC = 1000000ULL;

dispatch_time_t dispatch_time(dispatch_time_t when, std::int64_t delta);
// A null when means now. The wall clock and the monotonic clock are one time
// line here: a wall-clock when is taken as its distance from the present.
dispatch_time_t dispatch_walltime(const struct timespec* when, std::int64_t delta);

// Blocks --------------------------------------------------------------------------

namespace DETAIL {
struct BlockState;
}

// A block: a shared, copyable function object. Copies refer to the same block,
// as a copied block does. A default-made block is nil.
class dispatch_block_t {
public:
  dispatch_block_t() = default;
  dispatch_block_t(std::nullptr_t) {}
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, dispatch_block_t> &&
                                              !std::is_same_v<std::decay_t<F>, std::nullptr_t> &&
                                              std::is_invocable_r_v<void, F&>>>
  dispatch_block_t(F fn) : dispatch_block_t(std::function<void()>(std::move(fn)), 0) {}

  // Runs the block; a cancelled block does nothing.
  void operator()() const;
  explicit operator bool() const { return m_state != nullptr; }
  bool operator==(const dispatch_block_t& other) const { return m_state == other.m_state; }

private:
  // An empty function gives a nil block.
  dispatch_block_t(std::function<void()> fn, int);
  friend dispatch_block_t dispatch_block_create(unsigned long flags, dispatch_block_t block);
  friend void dispatch_block_cancel(dispatch_block_t block);
  friend long dispatch_block_testcancel(dispatch_block_t block);

  std::shared_ptr<DETAIL::BlockState> m_state;
};

using dispatch_block_flags_t = unsigned long;
inline constexpr dispatch_block_flags_t DISPATCH_BLOCK_BARRIER = 0x1;
inline constexpr dispatch_block_flags_t DISPATCH_BLOCK_DETACHED = 0x2;
inline constexpr dispatch_block_flags_t DISPATCH_BLOCK_ASSIGN_CURRENT = 0x4;
inline constexpr dispatch_block_flags_t DISPATCH_BLOCK_NO_QOS_CLASS = 0x8;
inline constexpr dispatch_block_flags_t DISPATCH_BLOCK_INHERIT_QOS_CLASS = 0x10;
inline constexpr dispatch_block_flags_t DISPATCH_BLOCK_ENFORCE_QOS_CLASS = 0x20;

// A new cancellable block that runs the given one. The flags are accepted and
// have no effect here (there is one queue and no quality of service).
dispatch_block_t dispatch_block_create(dispatch_block_flags_t flags, dispatch_block_t block);
// Thread-safe. A cancelled block never starts again; a run already under way
// finishes. The function it holds is released once no run is under way.
void dispatch_block_cancel(dispatch_block_t block);
long dispatch_block_testcancel(dispatch_block_t block);

// Queues --------------------------------------------------------------------------

struct dispatch_queue_s;
using dispatch_queue_t = dispatch_queue_s*;

dispatch_queue_t dispatch_get_main_queue();
// Both are callable from any thread and return at once; a nil block or queue
// is ignored. The block runs on the main thread.
void dispatch_async(dispatch_queue_t queue, dispatch_block_t block);
void dispatch_after(dispatch_time_t when, dispatch_queue_t queue, dispatch_block_t block);

} // namespace dispatch
