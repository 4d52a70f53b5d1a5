#include "libsystem/LineWriter.h"

#include "libsystem/Clock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

namespace libsystem {

LineWriter::LineWriter(int fd, std::size_t limit) : m_fd(fd), m_limit(limit) {}

LineWriter::~LineWriter() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
  }
  m_changed.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

namespace {

// What a descriptor that does not block takes of `text` now: the bytes
// written, or all of them when it fails otherwise (the reader has gone: the
// line is lost, as the writing thread would lose it).
std::size_t writeWithoutWaiting(int fd, const std::string& text, bool socket) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = socket ? ::send(fd, text.data() + done, text.size() - done, MSG_DONTWAIT)
                             : ::write(fd, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return done;
    return text.size();
  }
  return done;
}

} // namespace

std::size_t LineWriter::writeAtOnce(const std::string& text) {
  struct stat st{};
  if (::fstat(m_fd, &st) != 0) return 0;
  // A regular file has no reader to wait for: a write to it comes back at once.
  if (S_ISREG(st.st_mode)) {
    writeAll(text);
    return text.size();
  }
  const int flags = ::fcntl(m_fd, F_GETFL);
  if (flags != -1 && (flags & O_NONBLOCK)) return writeWithoutWaiting(m_fd, text, false);
  if (S_ISSOCK(st.st_mode)) return writeWithoutWaiting(m_fd, text, true);
  if (!S_ISFIFO(st.st_mode) && !(S_ISCHR(st.st_mode) && ::isatty(m_fd))) return 0;
  // A pipe or a terminal: a description of its own, non-blocking, on the
  // same pipe or terminal; the one the descriptor shares with the other
  // programs keeps its flags. Made for this line only, so that it never
  // keeps a pipe open after the descriptor has been closed.
  const std::string path = "/proc/self/fd/" + std::to_string(m_fd);
  const int own = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (own < 0) return 0;
  struct stat ownSt{};
  std::size_t done = 0;
  // The descriptor may have been moved in between (dup2): then the line waits.
  if (::fstat(own, &ownSt) == 0 && ownSt.st_dev == st.st_dev && ownSt.st_ino == st.st_ino)
    done = writeWithoutWaiting(own, text, false);
  ::close(own);
  return done;
}

void LineWriter::post(std::string line) {
  line += '\n';
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // With nothing before it, the line is written here and now if the
    // descriptor takes it without blocking: it is with the reader when post
    // returns, whatever becomes of the process.
    bool begun = false;
    if (m_lines.empty() && !m_writing) {
      const std::size_t done = writeAtOnce(line);
      if (done == line.size()) return;
      line.erase(0, done);
      begun = done > 0;
    }
    // The thread comes with the first line it has to write.
    if (!m_thread.joinable() && !m_threadless) {
      try {
        m_thread = std::thread([this] { run(); });
      } catch (const std::system_error&) {
        m_threadless = true;
      }
    }
    if (m_threadless) {
      // The process can make no thread: the line is written here, as
      // nothing else would write it.
      writeAll(line);
      return;
    }
    // The rest of a line begun waits whatever the limit: the reader gets it whole.
    if (!begun && m_bytes + line.size() > m_limit) {
      ++m_dropped;
      if (m_lines.empty() || m_lines.back().dropped == 0) m_lines.push_back(Entry{});
      ++m_lines.back().dropped;
      return;
    }
    m_bytes += line.size();
    m_lines.push_back(Entry{std::move(line)});
  }
  m_changed.notify_all();
}

LineWriter::eFlushed LineWriter::flush(std::chrono::milliseconds stalled, std::chrono::milliseconds atMost) {
  namespace clk = clock;
  const clk::time_point end = clk::now() + atMost;
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    if (m_lines.empty() && !m_writing) return eFlushed::eAll;
    const std::uint64_t before = m_progress;
    const clk::time_point stalledAt = clk::now() + stalled;
    // On the platform clock; a line written ends the wait (and, on the
    // manual face, keeps time from jumping past it).
    clk::Wait wait(
        std::min(stalledAt, end), [this] { m_changed.notify_all(); },
        [this, before] { return m_progress.load() != before; });
    const auto moved = [&] { return (m_lines.empty() && !m_writing) || m_progress != before; };
    while (!moved() && !wait.due()) {
      const clk::duration left = wait.realTimeout();
      if (left == clk::duration::max()) m_changed.wait(lock);
      else m_changed.wait_for(lock, left);
    }
    // A line written counts before the time: the wait starts again.
    if (moved()) continue;
    return clk::now() >= end ? eFlushed::eOutOfTime : eFlushed::eStalled;
  }
}

std::uint64_t LineWriter::dropped() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_dropped;
}

std::uint64_t LineWriter::unwritten() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::uint64_t count = m_writing ? m_writingLines : 0;
  for (const Entry& entry : m_lines) count += entry.dropped ? entry.dropped : 1;
  return count;
}

void LineWriter::run() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    m_changed.wait(lock, [this] { return m_stop || !m_lines.empty(); });
    if (m_stop) return;
    Entry entry = std::move(m_lines.front());
    m_lines.pop_front();
    const std::size_t counted = entry.text.size();
    if (entry.dropped)
      entry.text = std::string(program_invocation_short_name) + ": " + std::to_string(entry.dropped) +
                   " lines were dropped here: their reader did not keep up\n";
    m_writing = true;
    m_writingLines = entry.dropped ? entry.dropped : 1;
    lock.unlock();
    writeAll(entry.text);
    lock.lock();
    m_bytes -= counted;
    m_writing = false;
    ++m_progress;
    m_changed.notify_all();
  }
}

bool LineWriter::writeAll(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(m_fd, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      // A description another program made non-blocking: wait as a
      // blocking one would.
      pollfd p{m_fd, POLLOUT, 0};
      ::poll(&p, 1, -1);
      continue;
    }
    return false; // the reader has gone (EPIPE) or the descriptor fails: the line is lost
  }
  return true;
}

} // namespace libsystem
