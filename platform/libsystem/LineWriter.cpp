#include "libsystem/LineWriter.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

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

// A regular file has no reader to wait for: a write to it comes back at once.
bool isRegularFile(int fd) {
  struct stat st{};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

void LineWriter::post(std::string line) {
  line += '\n';
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // With nothing before it, a line for a file is written here and now, so
    // that it is there when post returns (the descriptor may be a file at
    // one time and a pipe at another: dup2).
    if (m_lines.empty() && !m_writing && isRegularFile(m_fd)) {
      writeAll(line);
      return;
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
    if (m_bytes + line.size() > m_limit) {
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

bool LineWriter::flush(std::chrono::milliseconds stalled) {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    if (m_lines.empty() && !m_writing) return true;
    const std::uint64_t before = m_progress;
    if (!m_changed.wait_for(lock, stalled, [&] { return (m_lines.empty() && !m_writing) || m_progress != before; }))
      return false;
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
