// Stands in for the updater's product module while that library is not part
// of the build: the bundle and both programs can be built and started, and
// the program ends at once, saying why.

#include "../../main/UpdaterEntry.h"

#include "macos/src/Application/AppDelegate_UIA_MACOS.h"

#include <uia/AppModule.h>

#include <cstdio>

namespace {

class PlaceholderModule : public QZ::UIA::AppModule {
public:
  bool init() override {
    std::fprintf(stderr, "BrevikArcUpdater: this build holds no updater module yet\n");
    return false;
  }
  void deInit(bool) override {}
};

PlaceholderModule s_module;

} // namespace

int QZ::runUpdater(int argc, char** argv) {
  (void)&s_module;
  return UIA::COCOA::runMain(argc, argv);
}
