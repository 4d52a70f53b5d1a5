#include "gp/Timer.h"

#include <limits>

namespace QZ::GP::DETAIL {

unsigned long long ticksToMS(unsigned long long ticks, unsigned numer, unsigned denom) {
  if (numer == 0 || denom == 0) return 0;
  // ms = ticks * numer / (denom * 1e6): at most 64 + 32 bits over 32 + 20 bits,
  // so 128-bit arithmetic holds every intermediate value.
  using u128 = unsigned __int128;
  u128 ms = static_cast<u128>(ticks) * numer / (static_cast<u128>(denom) * 1000000u);
  constexpr auto kMax = std::numeric_limits<unsigned long long>::max();
  return ms > kMax ? kMax : static_cast<unsigned long long>(ms);
}

} // namespace QZ::GP::DETAIL
