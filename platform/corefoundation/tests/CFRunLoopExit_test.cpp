// A run of the loop in the process's exit handlers, after the library's
// statics were destroyed: by the destructor of a static made while the
// program loads, before them (as the program's module is). The run hooks
// are still there.

#include "corefoundation/CFRunLoop.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

using namespace corefoundation;

namespace {

int s_hookCalls = 0;
void onEntry() { ++s_hookCalls; }

struct RunsAtExit {
  bool armed = false;
  ~RunsAtExit() {
    if (!armed) return;
    const int before = s_hookCalls;
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true);
    if (s_hookCalls == before) _exit(2);
  }
} s_runsAtExit;

void never(CFRunLoopTimerRef, void*) {}

// The child's status is the verdict: 0, or AddressSanitizer's report and
// its status.
TEST(CFRunLoopExit, ARunInTheExitHandlersFindsTheRunHooks) {
  const pid_t child = fork();
  if (child == 0) {
    DETAIL::addRunHooks({&onEntry, nullptr, nullptr});
    // Something in the mode, so that a run turns.
    CFRunLoopTimerRef timer =
        CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent() + 1.0e6, 0, 0, 0, &never, nullptr);
    CFRunLoopAddTimer(CFRunLoopGetCurrent(), timer, kCFRunLoopDefaultMode);
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true);
    if (s_hookCalls == 0) _exit(3);
    s_runsAtExit.armed = true;
    std::exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

} // namespace
