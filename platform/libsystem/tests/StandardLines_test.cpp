// The end of a process whose stdout reader crawls: bounded, and the lines
// it could not take are counted on stderr.

#include <libsystem/Clock.h>
#include <libsystem/StandardLines.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A limit only a hang reaches.
constexpr auto kHang = 60s;

// Everything until the write end closes, or until a hang.
std::string readToEnd(int fd) {
  std::string text;
  char buffer[4096];
  for (pollfd p{fd, POLLIN, 0}; ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kHang).count())) == 1;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

TEST(StandardLines, TheEndGivesUpOnACrawlingReaderAndCountsWhatItLost) {
  int out[2], err[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
  // Under the queue's megabyte: none is dropped, the end decides what is lost.
  const int posted = 15000;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    // The end's spans ten times as fast: 0.5 s in all, 0.2 s without a
    // line taken.
    libsystem::clock::setTimeScale(10);
    for (int i = 0; i < posted; ++i)
      libsystem::postOutputLine("output line " + std::to_string(i) + std::string(40, '.'));
    std::exit(0);
  }
  ::close(out[1]);
  ::close(err[1]);
  // 64 bytes a millisecond: a page of the pipe taken well within the 0.2 s,
  // what the child queued taken in some 15 s.
  std::string got;
  bool ended = false;
  int status = 0;
  for (auto deadline = std::chrono::steady_clock::now() + kHang;
       !ended && std::chrono::steady_clock::now() < deadline;) {
    char buffer[64];
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
    std::this_thread::sleep_for(1ms);
    ended = ::waitpid(child, &status, WNOHANG) == child;
  }
  if (!ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  EXPECT_TRUE(ended) << "the end waited for the reader";
  got += readToEnd(out[0]);
  const std::string said = readToEnd(err[0]);
  ::close(out[0]);
  ::close(err[0]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // "<program>: <count> lines for stdout were lost: their reader ..."
  const std::size_t at = said.find(" lines for stdout were lost: their reader");
  ASSERT_NE(at, std::string::npos) << said;
  const std::size_t start = said.rfind(": ", at);
  ASSERT_NE(start, std::string::npos) << said;
  const long long counted = std::stoll(said.substr(start + 2, at - start - 2));
  EXPECT_GT(counted, 0);
  // Every line posted came whole, or is in the count (the lines written
  // after the count was made come too).
  const auto whole = static_cast<long long>(std::count(got.begin(), got.end(), '\n'));
  EXPECT_GE(whole + counted, posted);
}

} // namespace
