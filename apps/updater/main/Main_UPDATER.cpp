// The shipped updater: the product module on the system's USB host.

#include <updater/BVPUpdaterAppModule.h>

#include <libsystem/StandardLines.h>

#include <cstdlib>

int main(int argc, char** argv) {
  // On real hardware the DFU waits are the controller's: a time scale left
  // in the environment must not shorten them.
  if (std::getenv("QZ_TIME_SCALE"))
    libsystem::postErrorLine("BrevikArcUpdater: QZ_TIME_SCALE is ignored: the updater runs in real time");
  return QZ::runUpdater(argc, argv);
}
