#pragma once
// The process entry of a standalone program: the body of main, which a
// program that brings its own main calls.

namespace QZ::UIA::COCOA {

// Runs the program: starts the current module's application, runs the event
// loop until termination and answers the exit status.
int runMain(int argc, char** argv);

} // namespace QZ::UIA::COCOA
