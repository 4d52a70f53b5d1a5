#pragma once
// The Brevik Arc updater's module: starts the libraries, creates the update
// engine, fills the configuration with the product's texts and the engine's
// callbacks, and attaches the updater application; deInit undoes it all.

#include <updater/BVPUpdaterUpgradeLogic.h>
#include <updater/FirmwareUpdaterConfig.h>

#include <uia/AppModule.h>

#include <memory>

namespace QZ {

class BVPUpdaterAppModule : public UIA::AppModule {
public:
  // The product's texts of the About overlay and its single-instance key.
  static const char* const s_copyright;
  static const char* const s_contributors[5];
  static const char* const s_instanceId;

  BVPUpdaterAppModule();
  ~BVPUpdaterAppModule() override;

  bool init() override;
  void deInit(bool initResult) override;

  BVPUpdaterUpgradeLogic* getEngine() const { return m_engine.get(); }
  FirmwareUpdaterConfig* getConfig() const { return m_config; }

private:
  std::unique_ptr<BVPUpdaterUpgradeLogic> m_engine;
  FirmwareUpdaterConfig* m_config = nullptr; // owned
};

// The process's one module, current from load time on.
extern BVPUpdaterAppModule theModule;

// The entry of the updater's executables: runs the platform start-up, which
// starts theModule, and its run loop; the process's exit status.
int runUpdater(int argc, char** argv);

} // namespace QZ
