#include "QuitSignals_Updater.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>

namespace QZ {

namespace {

static_assert(QuitSignals::kSignals[0] == SIGTERM && QuitSignals::kSignals[1] == SIGINT &&
              QuitSignals::kSignals[2] == SIGHUP && QuitSignals::kSignals[3] == SIGQUIT);

// One pipe for the process: the handler may only write a byte.
int s_pipe[2] = {-1, -1};
std::array<struct sigaction, std::size(QuitSignals::kSignals)> s_previous{};

void onSignal(int signal) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal);
  (void)!::write(s_pipe[1], &byte, 1);
  errno = saved;
}

} // namespace

QuitSignals::QuitSignals(std::function<void(std::function<void()>)> toMainThread, std::function<void(int)> onSig)
    : m_toMainThread(std::move(toMainThread)), m_onSignal(std::move(onSig)) {
  if (::pipe2(s_pipe, O_CLOEXEC) != 0) return;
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
  const unsigned char stop = 0;
  (void)!::write(s_pipe[1], &stop, 1);
  m_watcher.join();
  ::close(s_pipe[0]);
  ::close(s_pipe[1]);
  s_pipe[0] = s_pipe[1] = -1;
}

void QuitSignals::watch() {
  for (;;) {
    unsigned char byte = 0;
    const ssize_t n = ::read(s_pipe[0], &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || byte == 0) return;
    const int signal = byte;
    m_toMainThread([handler = m_onSignal, signal] { handler(signal); });
  }
}

} // namespace QZ
