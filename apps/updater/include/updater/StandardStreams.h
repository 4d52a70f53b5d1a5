#pragma once
// The standard streams made safe for a program that must never be cut off
// by its terminal or its log reader.

namespace QZ {

// Called first thing in main, before anything opens a descriptor: the
// descriptors 0 to 2 that are closed are opened on /dev/null (so that no
// later descriptor, the X connection's among them, takes their numbers and
// receives the program's lines); SIGPIPE no longer ends the process (a write
// to a pipe whose reader has gone fails with EPIPE instead); stdout and
// stderr that are pipes or sockets stop blocking, so that a reader that stops
// reading loses lines instead of holding up the program. Idempotent.
void guardStandardStreams();

} // namespace QZ
