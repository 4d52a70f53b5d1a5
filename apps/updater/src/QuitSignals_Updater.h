#pragma once
// The termination signals (SIGTERM, SIGINT, SIGHUP, SIGQUIT) as quit
// requests on the main thread: a handler writes the signal's number into a
// pipe whose read end is a source of the main run loop (in its common modes,
// so that nested runs hear of it too), so that no catchable signal ends the
// process in the middle of an update.

#include <corefoundation/CFFileDescriptor.h>

#include <functional>

namespace QZ {

class QuitSignals {
public:
  // `onSignal` runs on the main thread, from the main run loop, once for
  // each signal received. When the pipe cannot be made, that is said on
  // stderr and the signals keep their dispositions.
  explicit QuitSignals(std::function<void(int)> onSignal);
  // The pipe is no longer read; the handlers stay, so that a signal that
  // comes while the process ends is taken and ignored and the process ends
  // with the status it decided. The pipe stays for the process.
  ~QuitSignals();
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

  // Whether the signals are watched (the pipe and its source were made).
  bool watching() const { return m_source != nullptr; }

  static constexpr int kSignals[] = {15 /* SIGTERM */, 2 /* SIGINT */, 1 /* SIGHUP */, 3 /* SIGQUIT */};

private:
  static void readable(corefoundation::CFFileDescriptorRef file, corefoundation::CFOptionFlags, void* info);

  std::function<void(int)> m_onSignal;
  corefoundation::CFFileDescriptorRef m_file = nullptr; // the pipe's read end
  corefoundation::CFRunLoopSourceRef m_source = nullptr;
};

} // namespace QZ
