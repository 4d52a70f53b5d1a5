// A library that calls exit() while the program runs, as a library of the
// process may: loaded into the program with LD_PRELOAD, it ends the process
// with exit(3) once the process gets SIGUSR2. The exit handlers then run with
// the application up.
//
// By default exit() comes on the main thread, inside the run loop's wait:
// the main thread's wait (ppoll) is wrapped, and also waits on a pipe that
// the signal handler writes to, so that the signal is seen whichever thread
// takes it and whenever it comes, and exit() is called at a point where the
// main thread holds nothing.
//
// With QZ_EXIT_CALL_ON=worker, exit() comes on the update's worker instead,
// at its first wait on a condition after the signal (the controller's poll
// waits of the download): a condition wait gives its mutex up, so the mutex
// is given up here too and the worker holds nothing. The worker is the one
// thread that boost's thread library starts (it sets its thread data first
// thing); a line on stderr says that exit() was called there.

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

int s_pipe[2] = {-1, -1};
bool s_onWorker = false;
volatile sig_atomic_t s_signalled = 0;
thread_local bool t_worker = false;

void onSignal(int) {
  const int saved = errno;
  s_signalled = 1;
  const char c = 'x';
  (void)!::write(s_pipe[1], &c, 1);
  errno = saved;
}

[[gnu::constructor]] void arm() {
  const char* on = std::getenv("QZ_EXIT_CALL_ON");
  s_onWorker = on && std::strcmp(on, "worker") == 0;
  if (::pipe2(s_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction action{};
  action.sa_handler = &onSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGUSR2, &action, nullptr);
}

// On the worker once the signal has come: its mutex given up, exit(3).
void exitOnWorker(pthread_mutex_t* mutex) {
  if (!s_onWorker || !t_worker || !s_signalled) return;
  pthread_mutex_unlock(mutex);
  static const char line[] = "exit call: exit(3) on the worker\n";
  (void)!::write(2, line, sizeof line - 1);
  std::exit(3);
}

bool fromBoostThread(const void* address) {
  Dl_info info{};
  return ::dladdr(address, &info) != 0 && info.dli_fname && std::strstr(info.dli_fname, "libboost_thread");
}

using PpollFunction = int (*)(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*);
using SetSpecificFunction = int (*)(pthread_key_t, const void*);
using TimedWaitFunction = int (*)(pthread_cond_t*, pthread_mutex_t*, const struct timespec*);
using ClockWaitFunction = int (*)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const struct timespec*);

} // namespace

extern "C" int ppoll(struct pollfd* fds, nfds_t count, const struct timespec* timeout, const sigset_t* mask) {
  static const auto real = reinterpret_cast<PpollFunction>(::dlsym(RTLD_NEXT, "ppoll"));
  if (s_onWorker || s_pipe[0] < 0 || ::gettid() != ::getpid()) return real(fds, count, timeout, mask);
  std::vector<struct pollfd> all(fds, fds + count);
  all.push_back({s_pipe[0], POLLIN, 0});
  const int n = real(all.data(), all.size(), timeout, mask);
  if (n > 0 && (all.back().revents & POLLIN)) std::exit(3);
  for (nfds_t i = 0; i < count; ++i) fds[i].revents = all[i].revents;
  return n;
}

// A thread that boost's thread library starts stores its thread data first.
extern "C" int pthread_setspecific(pthread_key_t key, const void* value) {
  static const auto real = reinterpret_cast<SetSpecificFunction>(::dlsym(RTLD_NEXT, "pthread_setspecific"));
  if (s_onWorker && value && ::gettid() != ::getpid() && fromBoostThread(__builtin_return_address(0)))
    t_worker = true;
  return real(key, value);
}

extern "C" int pthread_cond_timedwait(pthread_cond_t* cond, pthread_mutex_t* mutex, const struct timespec* at) {
  static const auto real = reinterpret_cast<TimedWaitFunction>(::dlvsym(RTLD_NEXT, "pthread_cond_timedwait", "GLIBC_2.3.2"));
  exitOnWorker(mutex);
  return real(cond, mutex, at);
}

extern "C" int pthread_cond_clockwait(pthread_cond_t* cond, pthread_mutex_t* mutex, clockid_t clock,
                                      const struct timespec* at) {
  static const auto real = reinterpret_cast<ClockWaitFunction>(::dlsym(RTLD_NEXT, "pthread_cond_clockwait"));
  exitOnWorker(mutex);
  return real(cond, mutex, clock, at);
}
