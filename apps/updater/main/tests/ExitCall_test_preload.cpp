// A library that calls exit() while the program runs, as a library of the
// process may: loaded into the program with LD_PRELOAD, it ends the process
// with exit(3) on the main thread, inside the run loop's wait, once the
// process gets SIGUSR2. The exit handlers then run with the application up.
//
// The main thread's wait (ppoll) is wrapped: it also waits on a pipe that
// the signal handler writes to, so that the signal is seen whichever thread
// takes it and whenever it comes, and exit() is called at a point where the
// main thread holds nothing.

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace {

int s_pipe[2] = {-1, -1};

void onSignal(int) {
  const int saved = errno;
  const char c = 'x';
  (void)!::write(s_pipe[1], &c, 1);
  errno = saved;
}

[[gnu::constructor]] void arm() {
  if (::pipe2(s_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction action{};
  action.sa_handler = &onSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGUSR2, &action, nullptr);
}

using PpollFunction = int (*)(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*);

} // namespace

extern "C" int ppoll(struct pollfd* fds, nfds_t count, const struct timespec* timeout, const sigset_t* mask) {
  static const auto real = reinterpret_cast<PpollFunction>(::dlsym(RTLD_NEXT, "ppoll"));
  if (s_pipe[0] < 0 || ::gettid() != ::getpid()) return real(fds, count, timeout, mask);
  std::vector<struct pollfd> all(fds, fds + count);
  all.push_back({s_pipe[0], POLLIN, 0});
  const int n = real(all.data(), all.size(), timeout, mask);
  if (n > 0 && (all.back().revents & POLLIN)) std::exit(3);
  for (nfds_t i = 0; i < count; ++i) fds[i].revents = all[i].revents;
  return n;
}
