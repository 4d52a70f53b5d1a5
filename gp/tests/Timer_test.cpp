#include "gp/Timer.h"

#include <gtest/gtest.h>

#include <limits>

using QZ::GP::Timer;
using QZ::GP::DETAIL::ticksToMS;

TEST(Timer, ConvertsTicksOfThePlatformClock) {
  // The platform's ticks are nanoseconds.
  EXPECT_EQ(Timer::convertTicksToMS(0), 0u);
  EXPECT_EQ(Timer::convertTicksToMS(1000000000ull), 1000u);
  EXPECT_EQ(Timer::convertTicksToMS(1999999ull), 1u); // rounded down
}

TEST(Timer, ConversionDoesNotOverflow) {
  constexpr auto kMax = std::numeric_limits<unsigned long long>::max();
  // ticks * 1,000 exceeds 64 bits for these.
  EXPECT_EQ(Timer::convertTicksToMS(kMax), kMax / 1000000u);
  EXPECT_EQ(Timer::convertTicksToMS(kMax / 999), (kMax / 999) / 1000000u);
}

TEST(Timer, HonoursTheTimeBase) {
  struct Case {
    unsigned long long ticks;
    unsigned numer, denom;
    unsigned long long ms;
  };
  constexpr auto kMax = std::numeric_limits<unsigned long long>::max();
  const Case cases[] = {
      {24000000ull, 125, 3, 1000},                  // 24 MHz clock: one second
      {23999999ull, 125, 3, 999},
      {kMax, 125, 3, static_cast<unsigned long long>((static_cast<unsigned __int128>(kMax) * 125) / 3000000)},
      {kMax, 0xFFFFFFFFu, 1, kMax},                  // saturates instead of wrapping
      {1000, 0, 1, 0},                               // a broken time base gives 0, not a crash
  };
  for (const Case& c : cases) EXPECT_EQ(ticksToMS(c.ticks, c.numer, c.denom), c.ms) << c.ticks;
}

TEST(Timer, TicksDoNotGoBackwards) {
  auto a = Timer::getCurrentTicks();
  auto b = Timer::getCurrentTicks();
  EXPECT_LE(a, b);
}
