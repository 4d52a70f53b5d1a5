#pragma once
// exit() called on a thread other than the main one (by a library the
// flashing worker calls) while the main thread still runs the program: the
// exit handlers, and the destruction of every static, then run on that
// thread while the main thread keeps using what they destroy. The main
// thread is first held where it holds nothing, at the start of a block of
// its run loop's main queue, for the rest of the process; the teardown then
// runs alone, and the process ends with the status exit() was given.

namespace QZ {

// Arms the hold, on the main thread, when a worker is about to start: the
// handler registered here runs before the exit handlers (and destructions)
// of everything made up to then. Once armed, later calls do nothing but
// register it again, so that it also comes before what was made since.
void holdMainThreadOnExitElsewhere();

} // namespace QZ
