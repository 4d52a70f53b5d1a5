#pragma once
// What the product module hands the generic updater application and wizard:
// the product's texts and the callbacks bound to its update engine. The
// record does not own the engine; its callbacks must not outlive it.

#include <dvl2/USBDevice.h>

#include <boost/function.hpp>

#include <string>

namespace QZ::UIA {
class StandaloneWindow;
}
namespace QZ::VWK {
template <class TWindow> class Window;
}

namespace QZ {

struct FirmwareUpdaterConfig {
  using tConnectInNormalMode = boost::function<bool()>;
  using tResetIntoUpdateMode = boost::function<bool()>;
  using tConnectInUpdateMode = boost::function<bool()>;
  // The engine's worker publishes into `result` (release); readers load it
  // with acquire ordering (std::atomic_ref<int>).
  using tPerformUpdate = boost::function<bool(int& result)>;
  using tGetDeviceInfo =
      boost::function<void(DVL2::USBDeviceInfo& info, std::string& installed, std::string& offered, bool& needed)>;
  using tIsUpdateRunning = boost::function<bool()>;
  using tCreateDebugWindow = boost::function<void(VWK::Window<UIA::StandaloneWindow>*)>;
  using tApplicationCloseRequest = boost::function<void()>;

  // Takes everything by value; windowTitle becomes a copy of
  // applicationName, and versionText the bundle's version when it can be
  // read.
  FirmwareUpdaterConfig(std::string productName, std::string productImageId, std::string productCode,
                        std::string applicationName, std::string applicationTitle, std::string copyright,
                        std::string versionText, std::string contributors1, std::string contributors2,
                        std::string contributors3, std::string contributors4, std::string contributors5,
                        std::string instanceId, tConnectInNormalMode connectInNormalMode,
                        tResetIntoUpdateMode resetIntoUpdateMode, tConnectInUpdateMode connectInUpdateMode,
                        tPerformUpdate performUpdate, tGetDeviceInfo getDeviceInfo, tIsUpdateRunning isUpdateRunning,
                        tCreateDebugWindow createDebugWindow, tApplicationCloseRequest applicationCloseRequest);

  std::string productName;
  std::string productImageId;
  std::string productCode;
  std::string applicationName;
  std::string applicationTitle;
  std::string copyright;
  std::string versionText;
  std::string contributors1;
  std::string contributors2;
  std::string contributors3;
  std::string contributors4;
  std::string contributors5;
  std::string windowTitle;
  std::string instanceId;

  tConnectInNormalMode connectInNormalMode;
  tResetIntoUpdateMode resetIntoUpdateMode;
  tConnectInUpdateMode connectInUpdateMode;
  tPerformUpdate performUpdate;
  tGetDeviceInfo getDeviceInfo;
  tIsUpdateRunning isUpdateRunning;
  tCreateDebugWindow createDebugWindow;
  tApplicationCloseRequest applicationCloseRequest;
  // How the worker's writing ended, also when it was interrupted before it
  // published (the engine's eUpdateResult); empty: not known.
  boost::function<int()> writtenResult;
};

} // namespace QZ
