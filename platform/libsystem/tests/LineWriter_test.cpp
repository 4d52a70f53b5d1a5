// Lines written by a thread of their own: none lost while the reader reads,
// and a reader that stops never holds up whoever posts.

#include <libsystem/LineWriter.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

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
      ASSERT_TRUE(writer.flush(kHang));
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
  EXPECT_FALSE(writer.flush(100ms)) << "nothing can be written while the reader takes nothing";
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
  ASSERT_TRUE(writer.flush(kHang));
  const std::uint64_t dropped = writer.dropped();
  writer.post("after the reader came back");
  ASSERT_TRUE(writer.flush(kHang));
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

// A file has no reader to wait for: the line is in it when post returns (as
// a test that captures stderr in a file expects).
TEST(LineWriter, ALineForAFileIsThereWhenPostReturns) {
  char name[] = "/tmp/LineWriterXXXXXX";
  const int file = ::mkstemp(name);
  ASSERT_GE(file, 0);
  ::unlink(name);
  const int fd = ::dup(file);
  {
    libsystem::LineWriter writer(fd, 16 * 1024);
    off_t written = 0;
    for (int i = 0; i < 100; ++i) {
      writer.post(lineNumber(i));
      written += static_cast<off_t>(lineNumber(i).size() + 1);
      ASSERT_EQ(::lseek(file, 0, SEEK_CUR), written);
    }
  }
  std::string text(static_cast<std::size_t>(::lseek(file, 0, SEEK_END)), '\0');
  ASSERT_EQ(::pread(file, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
  const auto lines = linesOf(text);
  ASSERT_EQ(lines.size(), 100u);
  EXPECT_EQ(lines.back(), lineNumber(99));
  ::close(fd);
  ::close(file);
}

} // namespace
