#pragma once
// The standard streams made safe for a program that must never be cut off
// by its terminal or its log reader, and that changes nothing it shares with
// the programs around it.

#include <string>

namespace QZ {

// Done once, before anything of the program runs (static initialisation
// included), by every program that runs the updater: the descriptors 0 to 2
// that are closed are opened on /dev/null, so that no later descriptor (the
// main run loop's wake-up, the X connection) takes their numbers and
// receives the program's lines; SIGPIPE no longer ends the process (a write
// to a pipe whose reader has gone fails with EPIPE instead). The inherited
// descriptions are left as they are: the shell and the other programs of a
// pipeline share them.
void guardStandardStreams();

// A line for stderr, from any thread; nobody waits for the reader: the
// process's stderr queue (libsystem's StandardLines) takes it, as it takes
// every line of the program. A line the stream takes at once is written
// before this returns; when the queue is full (a reader that has stopped,
// or a burst larger than the queue for a slow one) the newest lines are
// dropped (a line says how many), and the program goes on.
void writeErrorLineLater(std::string line);

} // namespace QZ
