#pragma once
// The process's lines on stdout and stderr. Every line the libraries and the
// programs write goes through here: one LineWriter per stream, so that no
// thread that posts a line (the main thread, a flashing worker, libusb's
// event thread) ever waits for a reader. A line the stream takes at once is
// written by the thread that posts it, so the last lines before a crash are
// not lost; the others wait in the stream's queue (a megabyte), written by a
// thread of its own. The lines of one stream keep their order. A line posted
// while the queue is full is dropped (a line says how many were dropped
// there): a reader that has stopped, or one slower than a burst of lines
// larger than the queue, loses the newest lines.
//
// At the process's end (exit(), a return from main) what waits for a stream
// is written while its reader takes something, for 5 s at most (stdout's,
// then stderr's): what a reader that has taken nothing for 2 s, or has not
// taken after 5 s, has not read is lost, and the count is said: stdout's on
// stderr, stderr's in the system log. The spans are on the platform clock.

#include <cstdarg>
#include <string>

namespace libsystem {

// A line; its newline is added (one at its end is taken as it).
void postErrorLine(std::string line);
void postOutputLine(std::string line);
// The same, printf-style.
void printErrorLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void printOutputLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void vprintErrorLine(const char* format, va_list args);

// Makes both queues now if they are not made yet: their end then comes after
// that of every exit handler registered later (which may still post lines).
void startStandardLines();

} // namespace libsystem
