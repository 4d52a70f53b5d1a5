/*
 * Reads the Mach absolute clock and converts its ticks to milliseconds with the system's timebase
 * fraction, fetched once at the first conversion.
 */
#include "gp/Timer.h"

#include <libsystem/Clock.h>

namespace QZ::GP {

namespace {

// Nanoseconds per tick as a fraction; 1/1 stays if the system gives none. With 125/3, 24,000,000
// ticks make 1,000 ms.
struct TimeBase {
  unsigned numer = 1;
  unsigned denom = 1;
  TimeBase() {
    libsystem::mach_timebase_info_data_t info{0, 0};
    if (libsystem::mach_timebase_info(&info) == libsystem::KERN_SUCCESS && info.numer && info.denom) {
      numer = info.numer;
      denom = info.denom;
    }
  }
};

const TimeBase& timeBase() {
  static const TimeBase s_base;
  return s_base;
}

} // namespace

unsigned long long Timer::getCurrentTicks() { return libsystem::mach_absolute_time(); }

unsigned long long Timer::convertTicksToMS(unsigned long long ticks) {
  const TimeBase& b = timeBase();
  return DETAIL::ticksToMS(ticks, b.numer, b.denom);
}

} // namespace QZ::GP
