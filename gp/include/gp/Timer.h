#pragma once
// A monotonic tick clock and the conversion of ticks to milliseconds.

namespace QZ::GP {

class Timer {
public:
  // Ticks of a monotonic clock from an arbitrary origin.
  static unsigned long long getCurrentTicks();
  // The whole milliseconds in `ticks` (rounded down); exact for every tick
  // count, including those whose product with 1,000 exceeds 64 bits.
  static unsigned long long convertTicksToMS(unsigned long long ticks);
};

namespace DETAIL {
// ticks x 1,000 / (1e9 x denom / numer), rounded down, saturated at the
// largest value; the time base of the clock is numer/denom nanoseconds.
unsigned long long ticksToMS(unsigned long long ticks, unsigned numer, unsigned denom);
} // namespace DETAIL

} // namespace QZ::GP
