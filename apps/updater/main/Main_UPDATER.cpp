// The shipped updater: the product module on the system's USB host.

#include <updater/BVPUpdaterAppModule.h>

int main(int argc, char** argv) { return QZ::runUpdater(argc, argv); }
