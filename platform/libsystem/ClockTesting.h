#pragma once
// For tests on the manual clock: threads that take part in it. A thread that
// makes or watches the test's events must count as a user of the clock from
// its first instruction, or time jumps past its work while it is still being
// scheduled; a thread that only joins others must not count, or time stands
// still while it waits.

#include "libsystem/Clock.h"

#include <thread>
#include <utility>

namespace libsystem::clock::testing {

// Starts a thread that uses the clock until it ends: while it runs without
// waiting on the clock, time does not jump.
template <class F>
std::thread startUser(F&& f) {
  announceUser();
  return std::thread([fn = std::forward<F>(f)]() mutable {
    arriveAsUser();
    fn();
  });
}

// Joins a thread without holding the clock still meanwhile.
inline void joinWatching(std::thread& t) {
  Participation watching(false);
  t.join();
}

} // namespace libsystem::clock::testing
