#pragma once
// The process's lines on stdout and stderr. Every line the libraries and the
// programs write goes through here: one queue per stream, written by a
// thread of its own (LineWriter), so that no thread that posts a line (the
// main thread, a flashing worker, libusb's event thread) ever waits for a
// reader. The lines of one stream keep their order. A reader that stops
// only loses lines, and a line says how many.
//
// At the process's end (exit(), a return from main) what waits is written
// while its reader takes something; a reader that has taken nothing for 2 s
// loses the rest, and their count is said: stdout's on stderr, stderr's in
// the system log.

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
