#include "QuitSignals_Updater.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>

namespace QZ {

namespace {

static_assert(QuitSignals::kSignals[0] == SIGTERM && QuitSignals::kSignals[1] == SIGINT &&
              QuitSignals::kSignals[2] == SIGHUP && QuitSignals::kSignals[3] == SIGQUIT);

// One pipe for the life of the process: a handler may still run on another
// thread while the watcher stops, and its descriptor must never be closed or
// reused under it. Both ends are non-blocking: a full pipe drops the byte
// (the watcher has enough to read) instead of stopping the thread the signal
// came to.
int s_pipe[2] = {-1, -1};
std::array<struct sigaction, std::size(QuitSignals::kSignals)> s_previous{};

bool openPipe() {
  static const bool opened = ::pipe2(s_pipe, O_CLOEXEC | O_NONBLOCK) == 0;
  return opened;
}

void onSignal(int signal) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal);
  (void)!::write(s_pipe[1], &byte, 1);
  errno = saved;
}

} // namespace

QuitSignals::QuitSignals(std::function<void(std::function<void()>)> toMainThread, std::function<void(int)> onSig)
    : m_toMainThread(std::move(toMainThread)), m_onSignal(std::move(onSig)) {
  if (!openPipe()) return;
  // What an earlier watcher left unread belongs to it.
  unsigned char stale[64];
  while (::read(s_pipe[0], stale, sizeof stale) > 0) {
  }
  m_watcher = std::thread([this] { watch(); });
  struct sigaction action{};
  action.sa_handler = &onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &action, &s_previous[i]);
}

QuitSignals::~QuitSignals() {
  if (!m_watcher.joinable()) return;
  for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &s_previous[i], nullptr);
  m_stop.store(true, std::memory_order_release);
  // Wakes the watcher; when the pipe is full it wakes on the bytes there.
  const unsigned char stop = 0;
  (void)!::write(s_pipe[1], &stop, 1);
  m_watcher.join();
}

void QuitSignals::watch() {
  for (;;) {
    pollfd p{s_pipe[0], POLLIN, 0};
    if (::poll(&p, 1, -1) < 0 && errno != EINTR) return;
    unsigned char byte = 0;
    const ssize_t n = ::read(s_pipe[0], &byte, 1);
    if (m_stop.load(std::memory_order_acquire)) return;
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return;
    if (byte == 0) continue;
    const int signal = byte;
    m_toMainThread([handler = m_onSignal, signal] { handler(signal); });
  }
}

} // namespace QZ
