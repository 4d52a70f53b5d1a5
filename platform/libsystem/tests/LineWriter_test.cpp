// Lines for a descriptor: written at once when it takes them, else by a
// thread of their own; none lost while the reader keeps up, the last ones
// kept when the process dies, and a reader that stops or crawls never holds
// up whoever posts nor the end for long.

#include <libsystem/ClockTesting.h>
#include <libsystem/LineWriter.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace libsystem {
void PrintTo(LineWriter::eFlushed flushed, std::ostream* out) {
  *out << (flushed == LineWriter::eFlushed::eAll       ? "all written"
           : flushed == LineWriter::eFlushed::eStalled ? "stalled"
                                                       : "out of time");
}
} // namespace libsystem

namespace {

using namespace std::chrono_literals;
namespace clk = libsystem::clock;
using Flushed = libsystem::LineWriter::eFlushed;

// A limit only a hang reaches.
constexpr auto kHang = 60s;

struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() { EXPECT_EQ(::pipe2(fd, O_CLOEXEC), 0); }
  ~Pipe() {
    closeWriteEnd();
    if (fd[0] >= 0) ::close(fd[0]);
  }
  void closeWriteEnd() {
    if (fd[1] >= 0) ::close(fd[1]);
    fd[1] = -1;
  }
  // Everything until the write end closes.
  std::string readAll() {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    return text;
  }
};

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string lineNumber(int i) { return "transcript line " + std::to_string(i) + std::string(40, '.'); }

// A line that stands for dropped ones: how many, or 0.
std::uint64_t droppedIn(const std::string& line) {
  const std::string start = std::string(program_invocation_short_name) + ": ";
  const std::string end = " lines were dropped here: their reader did not keep up";
  if (line.rfind(start, 0) != 0 || line.size() <= start.size() + end.size() ||
      line.compare(line.size() - end.size(), end.size(), end) != 0)
    return 0;
  return std::stoull(line.substr(start.size()));
}

// The lines posted that a text accounts for: each line, or what it stands for.
std::uint64_t linesCountedIn(const std::string& text) {
  std::uint64_t count = 0;
  for (const std::string& line : linesOf(text)) count += std::max<std::uint64_t>(droppedIn(line), 1);
  return count;
}

// What a pipe holds, copied without taking it.
std::string peek(int readEnd) {
  int copy[2];
  if (::pipe2(copy, O_CLOEXEC) != 0) return {};
  ::fcntl(copy[1], F_SETPIPE_SZ, 1 << 20);
  const ssize_t n = ::tee(readEnd, copy[1], 1 << 20, SPLICE_F_NONBLOCK);
  ::close(copy[1]);
  std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  std::size_t got = 0;
  for (ssize_t r; got < text.size() && (r = ::read(copy[0], text.data() + got, text.size() - got)) > 0;)
    got += static_cast<std::size_t>(r);
  ::close(copy[0]);
  text.resize(got);
  return text;
}

TEST(LineWriter, AReaderThatReadsGetsEveryLineWholeAndInOrder) {
  Pipe pipe;
  std::string got;
  std::thread reader([&] { got = pipe.readAll(); });
  {
    // Far more than the queue and the pipe hold, posted in bursts that fit.
    libsystem::LineWriter writer(pipe.fd[1], 16 * 1024);
    for (int burst = 0; burst < 200; ++burst) {
      for (int i = 0; i < 100; ++i) writer.post(lineNumber(burst * 100 + i));
      ASSERT_EQ(writer.flush(kHang, kHang), Flushed::eAll);
    }
    EXPECT_EQ(writer.dropped(), 0u);
  }
  pipe.closeWriteEnd();
  reader.join();
  const auto lines = linesOf(got);
  ASSERT_EQ(lines.size(), 20000u);
  for (int i = 0; i < 20000; ++i) ASSERT_EQ(lines[static_cast<std::size_t>(i)], lineNumber(i));
}

TEST(LineWriter, AReaderThatStopsLosesLinesAndHoldsNothingUp) {
  Pipe pipe;
  libsystem::LineWriter writer(pipe.fd[1], 16 * 1024);
  // Nobody reads: the pipe fills, then the queue; posting goes on (a post
  // that waited for the reader would never come back here).
  const int posted = 20000;
  for (int i = 0; i < posted; ++i) writer.post(lineNumber(i));
  EXPECT_GT(writer.dropped(), 0u);
  EXPECT_EQ(writer.flush(100ms, kHang), Flushed::eStalled) << "nothing can be written while the reader takes nothing";
  {
    // Each line posted is in the pipe (itself, or counted in a line that
    // stands for dropped ones) or counted as not written: the count the
    // program's end says. Looked at until the pipe holds still around the
    // count (the writer is held in its write for good by then).
    bool agreed = false;
    std::uint64_t unwritten = 0, inPipe = 0;
    for (auto deadline = std::chrono::steady_clock::now() + kHang;
         !agreed && std::chrono::steady_clock::now() < deadline;) {
      int before = 0, after = 0;
      ::ioctl(pipe.fd[0], FIONREAD, &before);
      unwritten = writer.unwritten();
      inPipe = linesCountedIn(peek(pipe.fd[0]));
      ::ioctl(pipe.fd[0], FIONREAD, &after);
      agreed = before == after && inPipe + unwritten == static_cast<std::uint64_t>(posted);
      if (!agreed) std::this_thread::sleep_for(1ms);
    }
    // Not an assertion: the reader below must come back in every case.
    EXPECT_TRUE(agreed) << inPipe << " lines in the pipe, " << unwritten << " not written, " << posted << " posted";
  }
  // The reader comes back: what the pipe and the queue held, in order, then
  // the place of the dropped lines, then the lines posted since.
  std::string got;
  std::thread reader([&] { got = pipe.readAll(); });
  ASSERT_EQ(writer.flush(kHang, kHang), Flushed::eAll);
  const std::uint64_t dropped = writer.dropped();
  writer.post("after the reader came back");
  ASSERT_EQ(writer.flush(kHang, kHang), Flushed::eAll);
  ::close(pipe.fd[1]);
  pipe.fd[1] = -1;
  reader.join();
  // Each line posted came whole and in its place, or was counted in the
  // line that stands where it would have been.
  auto lines = linesOf(got);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "after the reader came back");
  lines.pop_back();
  std::uint64_t next = 0, counted = 0;
  for (const std::string& line : lines) {
    if (const std::uint64_t n = droppedIn(line)) {
      counted += n;
      next += n;
      continue;
    }
    ASSERT_EQ(line, lineNumber(static_cast<int>(next)));
    ++next;
  }
  EXPECT_EQ(next, static_cast<std::uint64_t>(posted));
  EXPECT_EQ(counted, dropped);
}

// Two ends of what lines are written to: `in` takes the lines, `out` is read.
struct Sink {
  int in = -1;
  int out = -1;
  Sink() = default;
  Sink(Sink&& other) noexcept : in(std::exchange(other.in, -1)), out(std::exchange(other.out, -1)) {}
  Sink& operator=(Sink&&) = delete;
  ~Sink() {
    closeIn();
    if (out >= 0) ::close(out);
  }
  void closeIn() {
    if (in >= 0) ::close(in);
    in = -1;
  }
};

Sink pipeSink() {
  Sink sink;
  int fd[2];
  EXPECT_EQ(::pipe2(fd, O_CLOEXEC), 0);
  sink.out = fd[0];
  sink.in = fd[1];
  return sink;
}

// A pipe another program made non-blocking.
Sink nonBlockingPipeSink() {
  Sink sink = pipeSink();
  ::fcntl(sink.in, F_SETFL, ::fcntl(sink.in, F_GETFL) | O_NONBLOCK);
  return sink;
}

// A terminal: the lines go to the pseudo-terminal's slave, raw (a newline
// stays one), and are read on its master.
Sink terminalSink() {
  Sink sink;
  sink.out = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  EXPECT_GE(sink.out, 0);
  EXPECT_EQ(::grantpt(sink.out), 0);
  EXPECT_EQ(::unlockpt(sink.out), 0);
  sink.in = ::open(::ptsname(sink.out), O_RDWR | O_NOCTTY | O_CLOEXEC);
  EXPECT_GE(sink.in, 0);
  termios raw{};
  ::tcgetattr(sink.in, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(sink.in, TCSANOW, &raw);
  return sink;
}

Sink socketSink() {
  Sink sink;
  int fd[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd), 0);
  sink.out = fd[0];
  sink.in = fd[1];
  return sink;
}

Sink fileSink() {
  Sink sink;
  char name[] = "/tmp/LineWriterXXXXXX";
  sink.in = ::mkstemp(name);
  EXPECT_GE(sink.in, 0);
  sink.out = ::open(name, O_RDONLY | O_CLOEXEC);
  ::unlink(name);
  return sink;
}

// What can be read now, without waiting.
std::string available(int fd) {
  std::string text;
  char buffer[4096];
  for (pollfd p{fd, POLLIN, 0}; ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// Everything until the other end has closed (a terminal's master reads
// EIO then), or until a hang.
std::string readToEnd(int fd) {
  std::string text;
  char buffer[4096];
  for (pollfd p{fd, POLLIN, 0}; ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kHang).count())) == 1;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// A line the descriptor takes at once is with the reader when post returns
// (as a test that captures stderr expects), and the description the
// descriptor shares keeps its flags.
TEST(LineWriter, ALineTheDescriptorTakesIsWithTheReaderWhenPostReturns) {
  const struct {
    const char* name;
    Sink (*make)();
  } cases[] = {
      {"file", fileSink},
      {"pipe", pipeSink},
      {"non-blocking pipe", nonBlockingPipeSink},
      {"socket", socketSink},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sink sink = c.make();
    const int flags = ::fcntl(sink.in, F_GETFL);
    libsystem::LineWriter writer(sink.in, 16 * 1024);
    for (int i = 0; i < 100; ++i) {
      writer.post(lineNumber(i));
      ASSERT_EQ(available(sink.out), lineNumber(i) + "\n") << "line " << i;
    }
    EXPECT_EQ(::fcntl(sink.in, F_GETFL), flags);
  }
}

[[noreturn]] void dieOfDefaultAction(int signal) {
  ::signal(signal, SIG_DFL);
  ::raise(signal);
  ::_exit(99);
}

// The last line before the process dies reaches the reader, however it dies.
TEST(LineWriter, TheLastLineBeforeTheProcessDiesReachesTheReader) {
  const struct {
    const char* name;
    Sink (*make)();
  } sinks[] = {{"pipe", pipeSink}, {"terminal", terminalSink}, {"socket", socketSink}};
  const struct {
    const char* name;
    void (*die)();
    int signal; // that ends the process, or 0 for status 3
  } deaths[] = {
      {"abort", [] { std::abort(); }, SIGABRT},
      {"SIGSEGV", [] { dieOfDefaultAction(SIGSEGV); }, SIGSEGV},
      {"SIGTERM", [] { dieOfDefaultAction(SIGTERM); }, SIGTERM},
      {"SIGKILL", [] { dieOfDefaultAction(SIGKILL); }, SIGKILL},
      {"quick_exit", [] { std::quick_exit(3); }, 0},
      {"_exit", [] { ::_exit(3); }, 0},
  };
  const std::string line = "the last line before the end";
  for (const auto& sinkCase : sinks) {
    for (const auto& death : deaths) {
      int reached = 0;
      const int times = 20;
      for (int i = 0; i < times; ++i) {
        Sink sink = sinkCase.make();
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
          const rlimit noCore{0, 0};
          ::setrlimit(RLIMIT_CORE, &noCore);
          ::close(sink.out);
          libsystem::LineWriter writer(sink.in, 16 * 1024);
          writer.post(line);
          death.die();
        }
        sink.closeIn();
        if (readToEnd(sink.out) == line + "\n") ++reached;
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(death.signal ? WIFSIGNALED(status) && WTERMSIG(status) == death.signal
                                 : WIFEXITED(status) && WEXITSTATUS(status) == 3)
            << death.name << ": status " << status;
      }
      EXPECT_EQ(reached, times) << "the line reached the " << sinkCase.name << " " << reached << " times of " << times
                                << " before " << death.name;
    }
  }
}

// However the reader has stopped, a post comes back; the lines that find
// the queue full are dropped.
TEST(LineWriter, NoPostWaitsForAReaderThatHasStopped) {
  const struct {
    const char* name;
    Sink (*make)();
    int writers;
  } cases[] = {
      {"pipe", pipeSink, 1},
      // As stdout and stderr on one pipe: one writer's lines fill what the
      // other saw room in.
      {"pipe of two writers", pipeSink, 2},
      {"terminal", terminalSink, 1},
      {"socket", socketSink, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sink sink = c.make();
    std::vector<std::unique_ptr<libsystem::LineWriter>> writers;
    for (int w = 0; w < c.writers; ++w) writers.push_back(std::make_unique<libsystem::LineWriter>(sink.in, 16 * 1024));
    auto posting = std::async(std::launch::async, [&] {
      for (int i = 0; i < 20000; ++i) writers[static_cast<std::size_t>(i % c.writers)]->post(lineNumber(i));
    });
    EXPECT_EQ(posting.wait_for(kHang), std::future_status::ready) << "a post waited for the reader";
    std::uint64_t dropped = 0;
    for (const auto& writer : writers) dropped += writer->dropped();
    EXPECT_GT(dropped, 0u);
    // The reader comes back, so that every post and every writer can end.
    std::thread reader([&] { readToEnd(sink.out); });
    posting.wait();
    for (const auto& writer : writers) EXPECT_EQ(writer->flush(kHang, kHang), Flushed::eAll);
    writers.clear();
    sink.closeIn();
    reader.join();
  }
}

// A reader that takes a little every second: the end waits for it as long
// as it takes lines, up to the bound, then gives the rest up. On the manual
// clock: the reader reads until a line has been written, then sleeps a
// second; time moves only while both it and the end wait.
TEST(LineWriter, AReaderThatCrawlsHoldsTheEndNoLongerThanTheBound) {
  Pipe pipe;
  libsystem::LineWriter writer(pipe.fd[1], 1 << 20);
  for (int i = 0; i < 10000; ++i) writer.post(lineNumber(i));
  ASSERT_EQ(writer.dropped(), 0u);
  std::atomic<bool> ended{false};
  Flushed flushed = Flushed::eAll;
  clk::duration took{};
  int seconds = 0;
  bool tookEachSecond = true;
  {
    clk::ManualClock clock;
    std::thread end = clk::testing::startUser([&] {
      const clk::time_point start = clk::now();
      flushed = writer.flush(2s, 5s);
      took = clk::now() - start;
      ended = true;
    });
    std::thread reader = clk::testing::startUser([&] {
      for (; !ended && seconds < 30; ++seconds) {
        const std::uint64_t before = writer.unwritten();
        char buffer[512];
        for (auto deadline = std::chrono::steady_clock::now() + kHang;
             writer.unwritten() == before && std::chrono::steady_clock::now() < deadline;) {
          pollfd p{pipe.fd[0], POLLIN, 0};
          if (::poll(&p, 1, 1) == 1 && ::read(pipe.fd[0], buffer, sizeof buffer) <= 0) break;
        }
        tookEachSecond = tookEachSecond && writer.unwritten() < before;
        clk::sleepFor(1s);
      }
    });
    clk::testing::joinWatching(reader);
    clk::testing::joinWatching(end);
  }
  EXPECT_TRUE(tookEachSecond) << "a second passed without a line written";
  EXPECT_EQ(flushed, Flushed::eOutOfTime) << "after " << seconds << " s";
  EXPECT_EQ(took, 5s);
  EXPECT_GT(writer.unwritten(), 0u);
  // The reader takes the rest, so that the writer can end.
  std::thread reader([&] { pipe.readAll(); });
  EXPECT_EQ(writer.flush(kHang, kHang), Flushed::eAll);
  pipe.closeWriteEnd();
  reader.join();
}

} // namespace
