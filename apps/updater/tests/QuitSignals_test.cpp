// The termination signals as requests on the main thread.

#include "QuitSignals_Updater.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <mutex>
#include <thread>

namespace {

// A main thread that takes the requests only once opened.
struct HeldMainThread {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  std::atomic<int> handed{0};
  std::atomic<int> signals{0};
  void take(std::function<void()> fn) {
    ++handed;
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return open; });
    lock.unlock();
    fn();
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
    changed.notify_all();
  }
};

TEST(QuitSignals, AHandlerNeverBlocksOnAFullPipeAndTheNextWatcherStartsClean) {
  HeldMainThread main;
  {
    QZ::QuitSignals signals([&](std::function<void()> fn) { main.take(std::move(fn)); },
                            [&](int) { ++main.signals; });
    // The watcher holds the first request while the main thread is busy;
    // far more signals than the pipe holds follow, each on this thread.
    // A blocking write end would stop this thread in the handler for good.
    std::raise(SIGTERM);
    while (main.handed.load() == 0) std::this_thread::yield();
    for (int i = 0; i < 200000; ++i) std::raise(i % 2 ? SIGHUP : SIGINT);
    main.release();
  }
  EXPECT_GE(main.signals.load(), 1);
  // The pipe lives on: a second watcher hands over only its own signals,
  // none of the bytes the first left unread.
  std::atomic<int> second{0}, last{0};
  {
    QZ::QuitSignals signals([](std::function<void()> fn) { fn(); }, [&](int s) { last = s, ++second; });
    std::raise(SIGQUIT);
    while (second.load() == 0) std::this_thread::yield();
  }
  EXPECT_EQ(second.load(), 1);
  EXPECT_EQ(last.load(), SIGQUIT);
}

} // namespace
