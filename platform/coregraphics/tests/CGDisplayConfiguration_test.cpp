#include "coregraphics/CGDisplayConfiguration.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

using namespace coregraphics;

namespace {

void reconfigured(CGDirectDisplayID, CGDisplayChangeSummaryFlags, void*) {}

// A callback removed by the exit handlers finds its list: here by the
// destructor of a static constructed before the list was first used, which
// the exit handlers run after the list's own (a module's teardown at exit()
// does the same). The child's status is the verdict: 0, or AddressSanitizer's
// report and its status.
TEST(CGDisplayConfiguration, ACallbackRemovedByTheExitHandlersFindsItsList) {
  const pid_t child = fork();
  if (child == 0) {
    struct RemovedAtExit {
      ~RemovedAtExit() {
        if (CGDisplayRemoveReconfigurationCallback(&reconfigured, nullptr) != kCGErrorSuccess) _exit(2);
      }
    };
    static RemovedAtExit removed;
    if (CGDisplayRegisterReconfigurationCallback(&reconfigured, nullptr) != kCGErrorSuccess) _exit(3);
    std::exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

} // namespace
