#pragma once
// Lines for a descriptor, written by a thread of their own (made with the
// first line it has to write): whoever posts a line never waits for the
// reader. While the reader reads, every line
// reaches it whole and in order; when it has stopped reading and more than
// the limit waits, new lines are dropped, and a line in their place says how
// many.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace libsystem {

class LineWriter {
public:
  // `fd` stays the caller's; `limit` is in bytes.
  LineWriter(int fd, std::size_t limit);
  // Stops after the line being written; what waits is dropped. A reader
  // that takes nothing holds this up: flush first.
  ~LineWriter();
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // A line, with its newline added. Never blocks on the descriptor's
  // reader: a line for a regular file with none waiting before it is
  // written at once, any other is queued.
  void post(std::string line);
  // Waits until everything posted has been written, or the reader has
  // taken nothing for `stalled`; whether everything was written.
  bool flush(std::chrono::milliseconds stalled);
  std::uint64_t dropped() const;
  // The lines not written yet (a place of dropped lines counts as many).
  std::uint64_t unwritten() const;

private:
  void run();
  bool writeAll(const std::string& text);

  const int m_fd;
  const std::size_t m_limit;
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  struct Entry {
    std::string text;
    std::uint64_t dropped = 0; // a place of dropped lines: how many (the text is empty)
  };
  std::deque<Entry> m_lines;
  std::size_t m_bytes = 0;      // of the texts that wait
  std::uint64_t m_dropped = 0;  // in all
  std::uint64_t m_progress = 0; // counts the entries written
  bool m_writing = false;
  std::uint64_t m_writingLines = 0; // how many lines the entry being written stands for
  bool m_stop = false;
  bool m_threadless = false; // no thread could be made: lines are written by whoever posts them
  std::thread m_thread;
};

} // namespace libsystem
