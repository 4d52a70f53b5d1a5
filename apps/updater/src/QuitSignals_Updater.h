#pragma once
// The termination signals (SIGTERM, SIGINT, SIGHUP, SIGQUIT) as quit
// requests on the main thread: a handler writes the signal's number into a
// pipe, a watcher thread reads it and hands the request to the application,
// so that no catchable signal ends the process in the middle of an update.

#include <atomic>
#include <functional>
#include <thread>

namespace QZ {

class QuitSignals {
public:
  // `onSignal` runs on the main thread, through `toMainThread`, once for
  // each signal received.
  QuitSignals(std::function<void(std::function<void()>)> toMainThread, std::function<void(int)> onSignal);
  // Puts the previous dispositions back and stops the watcher; the pipe
  // stays for the process.
  ~QuitSignals();
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

  static constexpr int kSignals[] = {15 /* SIGTERM */, 2 /* SIGINT */, 1 /* SIGHUP */, 3 /* SIGQUIT */};

private:
  void watch();

  std::function<void(std::function<void()>)> m_toMainThread;
  std::function<void(int)> m_onSignal;
  std::atomic<bool> m_stop{false};
  std::thread m_watcher;
};

} // namespace QZ
