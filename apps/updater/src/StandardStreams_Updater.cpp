#include "updater/StandardStreams.h"

#include <libsystem/StandardLines.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <initializer_list>

namespace QZ {

namespace {

// A handler that does nothing rather than SIG_IGN: the write still fails with
// EPIPE, and a program the updater starts (the browser for a Help address)
// gets the default disposition back at exec.
void onBrokenPipe(int) {}

void openOnDevNull(int fd) {
  if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) return;
  const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
  if (opened < 0 || opened == fd) return;
  // A lower descriptor was free after all.
  ::dup2(opened, fd);
  ::close(opened);
}

} // namespace

void guardStandardStreams() {
  // In order: a closed 0 opened first keeps 1 and 2 from taking /dev/null's
  // place wrongly.
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) openOnDevNull(fd);
  struct sigaction action{};
  action.sa_handler = &onBrokenPipe;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGPIPE, &action, nullptr);
}

void writeErrorLineLater(std::string line) { libsystem::postErrorLine(std::move(line)); }

} // namespace QZ
