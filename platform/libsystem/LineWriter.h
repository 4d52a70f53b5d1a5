#pragma once
// Lines for a descriptor: whoever posts a line never waits for the reader.
//
// A line is written by the posting thread itself, at once, when nothing
// posted before it waits and the descriptor takes it without blocking (a
// regular file; a pipe, a terminal or a socket with room, written without
// blocking while the description shared with other programs keeps its flags).
// So a line is with the reader even when the process dies right after
// posting it. Any other line waits in a queue, written in order by a thread
// of its own (made with the first line that has to wait).
//
// The queue holds at most `limit` bytes of lines (and the rest of a line
// the descriptor took in part). A line posted while the queue cannot take
// it is dropped: the newest lines are the ones dropped, never one that
// waits, and one line in their place says how many were dropped there. The
// lines that reach the reader are whole and in order. A reader that reads
// loses nothing as long as the queue does not fill, i.e. while what has
// been posted and not yet taken stays within what the descriptor holds (a
// pipe: 64 KB by default) and the limit; a burst larger than that loses
// lines to a slow reader as to one that has stopped.

#include <atomic>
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

  // A line, with its newline added. Never blocks on the descriptor's reader.
  void post(std::string line);

  enum class eFlushed {
    eAll,       // everything posted has been written
    eStalled,   // the reader took nothing for `stalled`
    eOutOfTime, // the reader takes lines, but not all of them within `atMost`
  };
  // Waits until everything posted has been written, the reader has taken
  // nothing for `stalled`, or `atMost` has passed, on the platform clock.
  eFlushed flush(std::chrono::milliseconds stalled, std::chrono::milliseconds atMost);
  std::uint64_t dropped() const;
  // The lines not written yet (a place of dropped lines counts as many).
  std::uint64_t unwritten() const;

private:
  void run();
  bool writeAll(const std::string& text);
  // Writes what the descriptor takes without blocking; how many bytes.
  std::size_t writeAtOnce(const std::string& text);
  void enqueue(std::string text);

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
  std::atomic<std::uint64_t> m_progress{0}; // counts the entries written (changed under the mutex)
  bool m_writing = false;
  std::uint64_t m_writingLines = 0; // how many lines the entry being written stands for
  bool m_stop = false;
  bool m_threadless = false; // no thread could be made: lines are written by whoever posts them
  std::thread m_thread;
};

} // namespace libsystem
