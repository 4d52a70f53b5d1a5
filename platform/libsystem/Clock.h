#pragma once
// The platform clock: every wait of the libraries (sleeps, polls, run-loop
// timers, the master tick) goes through here. A time scale lets tests and
// demos run waits faster while keeping their order: with scale 100 a 2.5 s
// wait takes 25 ms of real time, and now() advances 100 times as fast.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace libsystem {

namespace clock {

using duration = std::chrono::nanoseconds;
using time_point = std::chrono::time_point<std::chrono::steady_clock, duration>;

// Monotonic time on the scaled time line.
time_point now();

// Milliseconds on the scaled time line since an arbitrary fixed start.
std::uint64_t nowMs();

// Sleeps for the given span of scaled time.
void sleepFor(duration d);
void sleepUntil(time_point t);

// The real span of time that corresponds to a span of scaled time; for
// waits that must go through another primitive (condition variables, boost's
// interruptible sleep, poll time-outs).
duration toReal(duration scaled);
duration fromReal(duration real);

// The time scale (1 by default; the programs that honour one set it).
// Changing it keeps now() continuous. Ignored while the manual face is on;
// a scale that is not above 0, not finite or above kMaxTimeScale is refused.
double timeScale();
void setTimeScale(double scale);

// The range of a time scale read from text.
inline constexpr double kMinTimeScale = 0.01;
inline constexpr double kMaxTimeScale = 10000.0;
// A time scale given as text (an option or the QZ_TIME_SCALE variable): a
// whole decimal number or a plain decimal real ("20", "2.5") within
// [kMinTimeScale, kMaxTimeScale]; anything else is nullopt.
std::optional<double> parseTimeScale(std::string_view text);

// The manual face, for tests: while a ManualClock lives, time stands still.
// It moves only when the test advances it, or when every thread that uses
// the clock is waiting on it; then it jumps to the earliest wake-up among
// the waits. The thread that makes the ManualClock uses the clock; so does
// every thread once it has waited on the manual clock, until it ends (or a
// Participation says otherwise). Destroying it goes back to scaled real
// time, with now() continuous. One at a time.
class ManualClock {
public:
  ManualClock();
  ~ManualClock();
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  // Moves time forward and wakes the waits that are due.
  void advance(duration d);
  // Sleeps on the clock (the calling thread counts as waiting): with every
  // other user waiting too, time jumps from wake-up to wake-up until then.
  void runFor(duration d) { sleepFor(d); }
  // How many threads wait on the clock now.
  std::size_t waiting() const;
};

// Whether the manual face is on.
bool isManual();

// For tests whose waits race work that takes real time outside the clock's
// reach (an emulated device's re-enumeration reaching libusb): while a hold
// is on, the scaled time line stands still, and the clock's sleeps and the
// waits through another primitive last until it is released. Holds count;
// each holdTime() takes one releaseTime(), from any thread. The manual face
// does not move on its own anyway and ignores them.
void holdTime();
void releaseTime();

// For the calling thread, while it lives: Participation(true) makes it a
// user of the manual clock (time does not jump while it runs);
// Participation(false) keeps it from counting as one (a thread that only
// watches, such as a test's main thread joining a worker); a thread that was
// a user is one again when it ends.
class Participation {
public:
  explicit Participation(bool uses);
  ~Participation();
  Participation(const Participation&) = delete;
  Participation& operator=(const Participation&) = delete;

private:
  int m_saved;
  bool m_wasUser;
};

// A thread about to be started that will use the clock: the manual face
// does not jump until that thread has arrived (called first thing on it).
void announceUser();
void arriveAsUser();
// The announced thread could not be started after all.
void withdrawUser();

// A wait through another primitive (a condition variable, poll): while it
// lives, the thread counts as waiting on the clock until `deadline`. On the
// manual face `wake` is called, from the thread that moves time, once the
// deadline has come; it must not block (notify a condition variable, write
// an event descriptor). realTimeout() is how long the primitive may wait in
// real time: the scaled span that is left, or on the manual face a short
// slice (0 once due), after which the waiter looks at the clock again.
// `woken`, when given, tells (without blocking) whether the primitive has
// been woken by other means: such a wait does not count as waiting.
class Wait {
public:
  Wait(time_point deadline, std::function<void()> wake, std::function<bool()> woken = {});
  ~Wait();
  Wait(const Wait&) = delete;
  Wait& operator=(const Wait&) = delete;

  duration realTimeout() const;
  bool due() const { return now() >= m_deadline; }

private:
  time_point m_deadline;
  std::uint64_t m_id;
};

inline constexpr time_point kNever = time_point::max();

} // namespace clock

// mach_absolute_time over the scaled monotonic clock; the time base is 1/1
// (ticks are nanoseconds).
struct mach_timebase_info_data_t {
  std::uint32_t numer;
  std::uint32_t denom;
};
using mach_timebase_info_t = mach_timebase_info_data_t*;
using kern_return_t = int;
constexpr kern_return_t KERN_SUCCESS = 0;

std::uint64_t mach_absolute_time();
kern_return_t mach_timebase_info(mach_timebase_info_t info);

} // namespace libsystem
