#include "libsystem/Clock.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace libsystem {
namespace clock {
namespace {

struct State {
  std::mutex mutex;
  // scaled = scaledBase + (real - realBase) * scale
  std::chrono::steady_clock::time_point realBase = std::chrono::steady_clock::now();
  duration scaledBase{0};
  std::atomic<double> scale{1.0};

  State() {
    if (const char* s = std::getenv("QZ_TIME_SCALE")) {
      char* end = nullptr;
      double v = std::strtod(s, &end);
      if (end != s && v > 0) scale = v;
    }
    scaledBase = std::chrono::duration_cast<duration>(realBase.time_since_epoch());
  }
};

State& state() {
  static State s;
  return s;
}

duration scaledAt(State& s, std::chrono::steady_clock::time_point real) {
  auto elapsed = std::chrono::duration_cast<duration>(real - s.realBase);
  return s.scaledBase + duration(static_cast<duration::rep>(
                            static_cast<double>(elapsed.count()) * s.scale.load()));
}

} // namespace

time_point now() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return time_point(scaledAt(s, std::chrono::steady_clock::now()));
}

std::uint64_t nowMs() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count());
}

duration toReal(duration scaled) {
  double sc = state().scale.load();
  return duration(static_cast<duration::rep>(static_cast<double>(scaled.count()) / sc));
}

duration fromReal(duration real) {
  double sc = state().scale.load();
  return duration(static_cast<duration::rep>(static_cast<double>(real.count()) * sc));
}

void sleepFor(duration d) {
  if (d.count() <= 0) return;
  std::this_thread::sleep_for(toReal(d));
}

void sleepUntil(time_point t) {
  auto left = t - now();
  sleepFor(left);
}

double timeScale() { return state().scale.load(); }

void setTimeScale(double scale) {
  if (!(scale > 0)) return;
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto real = std::chrono::steady_clock::now();
  s.scaledBase = scaledAt(s, real);
  s.realBase = real;
  s.scale = scale;
}

} // namespace clock

std::uint64_t mach_absolute_time() {
  return static_cast<std::uint64_t>(clock::now().time_since_epoch().count());
}

kern_return_t mach_timebase_info(mach_timebase_info_t info) {
  if (info) {
    info->numer = 1;
    info->denom = 1;
  }
  return KERN_SUCCESS;
}

} // namespace libsystem
