#include "libsystem/StandardLines.h"

#include "libsystem/LineWriter.h"
#include "libsystem/Syslog.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace libsystem {

namespace {

// Each stream's waiting lines may take a megabyte.
constexpr std::size_t kQueuedBytes = 1 << 20;
// At the end: what a reader that has taken nothing for this long has not
// read is lost; so is what a reader that takes lines has not read after the
// second span (a reader that takes 100 bytes a second would otherwise hold
// the end an hour for each 350 KB that wait).
constexpr std::chrono::milliseconds kStalledReaderAtEnd{2000};
constexpr std::chrono::milliseconds kEndAtMost{5000};

// Made at the first line, for the life of the process: the threads still
// write while the exit handlers run, and one may be held in write(2) for
// good when the process ends.
LineWriter* s_output = nullptr;
LineWriter* s_error = nullptr;
std::once_flag s_made;

// Why the lines of a stream were lost at the end.
const char* lostBecause(LineWriter::eFlushed flushed) {
  return flushed == LineWriter::eFlushed::eStalled ? "their reader took nothing for 2 s"
                                                   : "their reader had not taken them after 5 s";
}

void endStandardLines() {
  if (const auto flushed = s_output->flush(kStalledReaderAtEnd, kEndAtMost); flushed != LineWriter::eFlushed::eAll)
    postErrorLine(std::string(program_invocation_short_name) + ": " + std::to_string(s_output->unwritten()) +
                  " lines for stdout were lost: " + lostBecause(flushed));
  if (const auto flushed = s_error->flush(kStalledReaderAtEnd, kEndAtMost); flushed != LineWriter::eFlushed::eAll)
    syslog(LOG_WARNING, "%llu lines for stderr were lost: %s", static_cast<unsigned long long>(s_error->unwritten()),
           lostBecause(flushed));
}

void make() {
  std::call_once(s_made, [] {
    s_output = new LineWriter(STDOUT_FILENO, kQueuedBytes);
    s_error = new LineWriter(STDERR_FILENO, kQueuedBytes);
    std::atexit(&endStandardLines);
  });
}

std::string withoutNewline(std::string line) {
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

std::string format(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n <= 0) return {};
  std::string text(static_cast<std::size_t>(n), '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  return text;
}

} // namespace

void startStandardLines() { make(); }

void postErrorLine(std::string line) {
  make();
  s_error->post(withoutNewline(std::move(line)));
}

void postOutputLine(std::string line) {
  make();
  s_output->post(withoutNewline(std::move(line)));
}

void vprintErrorLine(const char* fmt, va_list args) { postErrorLine(format(fmt, args)); }

void printErrorLine(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  vprintErrorLine(fmt, args);
  va_end(args);
}

void printOutputLine(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  postOutputLine(format(fmt, args));
  va_end(args);
}

} // namespace libsystem
