#include "ExitOffMainThread_Updater.h"

#include "dispatch/dispatch.h"

#include <semaphore.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <thread>

namespace QZ {

namespace {

// None of these has a destructor: they serve the exit handlers.
std::thread::id s_mainThread;
std::atomic<bool> s_holding{false};
sem_t s_held;
bool s_semaphoreMade = false;

// Long enough that only a main thread stuck elsewhere misses it; the
// teardown then goes on as it would have.
constexpr time_t kMainThreadLimitSeconds = 5;

void holdMainThread() {
  if (std::this_thread::get_id() == s_mainThread || !s_semaphoreMade) return;
  if (s_holding.exchange(true)) return; // registered more than once: the first one holds it
  dispatch::dispatch_async(dispatch::dispatch_get_main_queue(), [] {
    sem_post(&s_held);
    // The process ends on the other thread.
    for (;;) ::pause();
  });
  timespec limit{};
  clock_gettime(CLOCK_MONOTONIC, &limit);
  limit.tv_sec += kMainThreadLimitSeconds;
  while (sem_clockwait(&s_held, CLOCK_MONOTONIC, &limit) != 0 && errno == EINTR) {
  }
}

} // namespace

void holdMainThreadOnExitElsewhere() {
  if (!s_semaphoreMade) {
    s_mainThread = std::this_thread::get_id();
    s_semaphoreMade = sem_init(&s_held, 0, 0) == 0;
  }
  (void)std::atexit(&holdMainThread);
}

} // namespace QZ
