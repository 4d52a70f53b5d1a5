// The Brevik Arc updater's product module.

#include "updater/BVPUpdaterAppModule.h"

#include "updater/FirmwareUpdaterApp.h"
#include "updater/StandardStreams.h"

#include "ExitOffMainThread_Updater.h"

#include <gp/FileTypes.h>
#include <gp/Lib.h>

#include <uia/Lib.h>

#include <vwk/Lib.h>

#include <boost/bind/bind.hpp>

#include <uia/Main.h>

namespace QZ {

BVPUpdaterAppModule theModule;

BVPUpdaterAppModule::BVPUpdaterAppModule() = default;

BVPUpdaterAppModule::~BVPUpdaterAppModule() {
  // exit() while the application runs: the engine goes (a running worker is
  // waited for), the application and the configuration it refers to are
  // left to the process's end (the base leaves the application).
  if (getApplication() && isProcessEnding()) {
    m_engine.reset();
    return;
  }
  delete m_config;
  m_config = nullptr;
  m_engine.reset();
}

bool BVPUpdaterAppModule::init() {
  // The libraries' results are not examined: the application's init decides.
  GP::Lib::init(GP::FileTypeMacMagic("QBVP"), "BREVIK ARC UPDATER");
  UIA::Lib::init();
  // Before the widget library starts: the first resource lookup reads the
  // setting once, and nothing may look up a resource before it is on.
  VWK::Lib::setSearchSkinDirectory(true);
  VWK::Lib::init();

  m_engine = std::make_unique<BVPUpdaterUpgradeLogic>();
  BVPUpdaterUpgradeLogic* e = m_engine.get();
  using namespace boost::placeholders;
  auto* config = new FirmwareUpdaterConfig(
      "Brevik Arc", "BVP", "BVP", "Brevik Arc Updater", "BREVIK ARC UPDATER", s_copyright, "1.0.0 (R279)",
      s_contributors[0], s_contributors[1], s_contributors[2], s_contributors[3], s_contributors[4], s_instanceId,
      boost::bind(&BVPUpdaterUpgradeLogic::connectInNormalMode, e),
      boost::bind(&BVPUpdaterUpgradeLogic::resetIntoUpdateMode, e),
      boost::bind(&BVPUpdaterUpgradeLogic::connectInUpdateMode, e),
      [e](int& result) {
        holdMainThreadOnExitElsewhere(); // the worker may end the process
        return e->performUpdate(result);
      },
      boost::bind(&BVPUpdaterUpgradeLogic::getDeviceInfo, e, _1, _2, _3, _4),
      boost::bind(&BVPUpdaterUpgradeLogic::isUpdateRunning, e),
      boost::bind(&BVPUpdaterUpgradeLogic::createDebugWindow, e, _1),
      boost::bind(&BVPUpdaterUpgradeLogic::applicationCloseRequest, e));
  config->writtenResult = boost::bind(&BVPUpdaterUpgradeLogic::getWrittenResult, e);
  delete m_config;
  m_config = config;
  return attachApplication(new FirmwareUpdaterApp(*m_config));
}

void BVPUpdaterAppModule::deInit(bool) {
  // The engine first: its destructor joins a worker that still writes (the
  // program's end waits for the worker before, so normally nothing is left
  // to wait for), and the wizard the worker publishes into goes after it.
  m_engine.reset();
  destroyApplication();
  FirmwareUpdaterConfig* config = m_config;
  m_config = nullptr;
  delete config;
  VWK::Lib::deInit();
  UIA::Lib::deInit();
  GP::Lib::deInit();
}

namespace {
// The standard descriptors are guarded before anything of the program runs:
// the dynamic loader calls this before every initializer of the program's
// own, the static ones included (the main run loop opens its wake-up
// descriptor in one). Every program that runs the updater has this file.
void guardAtStart(int, char**, char**) { guardStandardStreams(); }
[[gnu::used, gnu::section(".preinit_array")]] void (*s_guardAtStart)(int, char**, char**) = &guardAtStart;
} // namespace

int runUpdater(int argc, char** argv) {
  // theModule lives in this file: calling here keeps it in the program.
  (void)&theModule;
  return UIA::COCOA::runMain(argc, argv);
}

} // namespace QZ
