// The termination signals as requests on the main thread, taken from the
// main run loop.

#include "QuitSignals_Updater.h"

#include <corefoundation/CFRunLoop.h>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

namespace cf = corefoundation;
using namespace std::chrono_literals;

// A limit only a hang reaches (the loop runs on the platform clock).
constexpr auto kLimit = std::chrono::duration_cast<cf::testing::duration>(30s);

struct Received {
  std::vector<int> signals;
  std::thread::id thread;
  void operator()(int s) {
    signals.push_back(s);
    thread = std::this_thread::get_id();
  }
};

TEST(QuitSignals, EachSignalReachesTheMainThreadInEveryCommonModeOfItsLoop) {
  Received got;
  QZ::QuitSignals signals([&](int s) { got(s); });
  ASSERT_TRUE(signals.watching());
  // The default mode, then the modes of the nested runs (a menu's tracking,
  // a modal run): a signal gets through in each.
  const cf::CFRunLoopMode modes[] = {cf::kCFRunLoopDefaultMode, cf::CFSTR("NSEventTrackingRunLoopMode"),
                                     cf::CFSTR("NSModalPanelRunLoopMode")};
  std::size_t expected = 0;
  for (const cf::CFRunLoopMode mode : modes) {
    // From another thread, as a signal to the process may come to any.
    std::thread([] { ::kill(::getpid(), SIGTERM); }).join();
    ++expected;
    ASSERT_TRUE(cf::testing::runUntil([&] { return got.signals.size() == expected; }, kLimit, mode));
  }
  EXPECT_EQ(got.signals, (std::vector<int>{SIGTERM, SIGTERM, SIGTERM}));
  EXPECT_EQ(got.thread, std::this_thread::get_id());
  std::raise(SIGINT);
  std::raise(SIGHUP);
  std::raise(SIGQUIT);
  ASSERT_TRUE(cf::testing::runUntil([&] { return got.signals.size() == 6; }, kLimit));
  EXPECT_EQ(got.signals, (std::vector<int>{SIGTERM, SIGTERM, SIGTERM, SIGINT, SIGHUP, SIGQUIT}));
}

TEST(QuitSignals, AHandlerNeverBlocksOnAFullPipeAndTheNextOneStartsClean) {
  // Far more signals than the pipe holds while the loop does not run: a
  // blocking write end would stop this thread in the handler for good (the
  // alarm ends the run then, so that the test fails in time).
  EXPECT_EXIT(
      {
        ::alarm(60);
        {
          QZ::QuitSignals signals([](int) {});
          for (int i = 0; i < 200000; ++i) std::raise(i % 2 ? SIGHUP : SIGINT);
        }
        // What the first left unread is not handed to the second.
        Received got;
        QZ::QuitSignals signals([&](int s) { got(s); });
        std::raise(SIGQUIT);
        cf::testing::runUntil([&] { return !got.signals.empty(); }, kLimit);
        cf::testing::runUntilIdle();
        std::_Exit(got.signals == std::vector<int>{SIGQUIT} ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(QuitSignals, ASignalDuringTheEndIsTakenAndIgnored) {
  // Once the watch has ended the process is ending: a signal then must not
  // take the end's status away (nor dump core).
  for (int number : QZ::QuitSignals::kSignals) {
    SCOPED_TRACE(number);
    EXPECT_EXIT(
        {
          { QZ::QuitSignals signals([](int) {}); }
          std::raise(number);
          std::raise(number);
          std::_Exit(7);
        },
        ::testing::ExitedWithCode(7), "");
  }
}

TEST(QuitSignals, APipeThatCannotBeMadeIsSaid) {
  // In a process of its own, whose pipe is not made yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // No descriptor is left: the lowest free number becomes the limit.
        const int free = ::dup(0);
        ::close(free);
        rlimit before{};
        ::getrlimit(RLIMIT_NOFILE, &before);
        rlimit none = before;
        none.rlim_cur = static_cast<rlim_t>(free);
        ::setrlimit(RLIMIT_NOFILE, &none);
        bool watching = true;
        {
          QZ::QuitSignals signals([](int) {});
          watching = signals.watching();
        }
        ::setrlimit(RLIMIT_NOFILE, &before);
        std::_Exit(watching ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "the termination signals cannot be watched \\(Too many open files\\)");
}

} // namespace
