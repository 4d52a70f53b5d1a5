#pragma once
// The platform clock: every wait of the libraries (sleeps, polls, run-loop
// timers, the master tick) goes through here. A time scale lets tests and
// demos run waits faster while keeping their order: with scale 100 a 2.5 s
// wait takes 25 ms of real time, and now() advances 100 times as fast.

#include <chrono>
#include <cstdint>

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

// The time scale (1 by default, or the QZ_TIME_SCALE environment variable).
// Changing it keeps now() continuous.
double timeScale();
void setTimeScale(double scale);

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
