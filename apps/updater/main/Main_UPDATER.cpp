// The shipped updater: the product module on the system's USB host.

#include <updater/BVPUpdaterAppModule.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  // On real hardware the DFU waits are the controller's: a time scale left
  // in the environment must not shorten them.
  if (std::getenv("QZ_TIME_SCALE"))
    std::fprintf(stderr, "BrevikArcUpdater: QZ_TIME_SCALE is ignored: the updater runs in real time\n");
  return QZ::runUpdater(argc, argv);
}
