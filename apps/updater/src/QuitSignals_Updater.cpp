#include "QuitSignals_Updater.h"

#include <libsystem/StandardLines.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace QZ {

namespace cf = corefoundation;

namespace {

static_assert(QuitSignals::kSignals[0] == SIGTERM && QuitSignals::kSignals[1] == SIGINT &&
              QuitSignals::kSignals[2] == SIGHUP && QuitSignals::kSignals[3] == SIGQUIT);

// One pipe for the life of the process: a handler may run on any thread at
// any time, also after the pipe is no longer read, and its descriptor must
// never be closed or reused under it. Both ends are non-blocking: a full pipe
// drops the byte (there is enough to read) instead of stopping the thread the
// signal came to, and the reader takes what is there without waiting.
int s_pipe[2] = {-1, -1};
int s_pipeError = 0;

bool openPipe() {
  static const bool opened = [] {
    if (::pipe2(s_pipe, O_CLOEXEC | O_NONBLOCK) == 0) return true;
    s_pipeError = errno;
    return false;
  }();
  return opened;
}

void onSignal(int signal) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal);
  (void)!::write(s_pipe[1], &byte, 1);
  errno = saved;
}

void drain() {
  unsigned char stale[64];
  while (::read(s_pipe[0], stale, sizeof stale) > 0) {
  }
}

} // namespace

QuitSignals::QuitSignals(std::function<void(int)> onSig) : m_onSignal(std::move(onSig)) {
  if (!openPipe()) {
    libsystem::printErrorLine("%s: the termination signals cannot be watched (%s): they end the program at once",
                              program_invocation_short_name, std::strerror(s_pipeError));
    return;
  }
  // What came while nobody read the pipe belongs to nobody.
  drain();
  cf::CFFileDescriptorContext context{0, this, nullptr, nullptr, nullptr};
  m_file = cf::CFFileDescriptorCreate(nullptr, s_pipe[0], false, &QuitSignals::readable, &context);
  m_source = m_file ? cf::CFFileDescriptorCreateRunLoopSource(nullptr, m_file, 0) : nullptr;
  if (!m_source) {
    libsystem::printErrorLine("%s: the termination signals cannot be watched: they end the program at once",
                              program_invocation_short_name);
    if (m_file) cf::CFRelease(m_file);
    m_file = nullptr;
    return;
  }
  cf::CFFileDescriptorEnableCallBacks(m_file, cf::kCFFileDescriptorReadCallBack);
  cf::CFRunLoopAddSource(cf::CFRunLoopGetMain(), m_source, cf::kCFRunLoopCommonModes);
  struct sigaction action{};
  action.sa_handler = &onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : kSignals) sigaction(signal, &action, nullptr);
}

QuitSignals::~QuitSignals() {
  if (!m_source) return;
  cf::CFRunLoopSourceInvalidate(m_source);
  cf::CFRelease(m_source);
  cf::CFFileDescriptorInvalidate(m_file);
  cf::CFRelease(m_file);
}

void QuitSignals::readable(cf::CFFileDescriptorRef file, cf::CFOptionFlags, void* info) {
  auto* self = static_cast<QuitSignals*>(info);
  // Watched again first: a request may open a nested run that must hear of
  // the next signal.
  cf::CFFileDescriptorEnableCallBacks(file, cf::kCFFileDescriptorReadCallBack);
  unsigned char bytes[16];
  const ssize_t n = ::read(s_pipe[0], bytes, sizeof bytes);
  for (ssize_t i = 0; i < n; ++i) self->m_onSignal(bytes[i]);
}

} // namespace QZ
