/*
 * Bundles a product's texts with the callbacks into its update engine, so that the application and
 * its wizard need no knowledge of the engine's type. The constructor takes the values over, then
 * derives the window title and settles the version text.
 */
#include "updater/FirmwareUpdaterConfig.h"

#include <uia/AppModule.h>

#include <utility>

namespace QZ {

// Each initializer reads only its own parameter, so the members' declaration order does not
// matter. writtenResult is not taken here: the module assigns it afterwards, and the application
// checks it for empty before calling.
FirmwareUpdaterConfig::FirmwareUpdaterConfig(
    std::string productName_, std::string productImageId_, std::string productCode_, std::string applicationName_,
    std::string applicationTitle_, std::string copyright_, std::string versionText_, std::string contributors1_,
    std::string contributors2_, std::string contributors3_, std::string contributors4_, std::string contributors5_,
    std::string instanceId_, tConnectInNormalMode connectInNormalMode_, tResetIntoUpdateMode resetIntoUpdateMode_,
    tConnectInUpdateMode connectInUpdateMode_, tPerformUpdate performUpdate_, tGetDeviceInfo getDeviceInfo_,
    tIsUpdateRunning isUpdateRunning_, tCreateDebugWindow createDebugWindow_,
    tApplicationCloseRequest applicationCloseRequest_)
    : productName(std::move(productName_)), productImageId(std::move(productImageId_)),
      productCode(std::move(productCode_)), applicationName(std::move(applicationName_)),
      applicationTitle(std::move(applicationTitle_)), copyright(std::move(copyright_)),
      versionText(std::move(versionText_)), contributors1(std::move(contributors1_)),
      contributors2(std::move(contributors2_)), contributors3(std::move(contributors3_)),
      contributors4(std::move(contributors4_)), contributors5(std::move(contributors5_)),
      instanceId(std::move(instanceId_)), connectInNormalMode(std::move(connectInNormalMode_)),
      resetIntoUpdateMode(std::move(resetIntoUpdateMode_)), connectInUpdateMode(std::move(connectInUpdateMode_)),
      performUpdate(std::move(performUpdate_)), getDeviceInfo(std::move(getDeviceInfo_)),
      isUpdateRunning(std::move(isUpdateRunning_)), createDebugWindow(std::move(createDebugWindow_)),
      applicationCloseRequest(std::move(applicationCloseRequest_)) {
  // Built from the member, since the parameter has been moved from: "Brevik Arc Updater", not the
  // upper-case applicationTitle.
  windowTitle.clear();
  windowTitle.append(applicationName);
  // The bundle's version wins over the built-in text when it can be read.
  std::string bundleVersion;
  // Read into a separate string, so a failed read leaves the passed text, such as "1.0.0 (R279)",
  // untouched.
  if (UIA::AppModule::getVersionInfo(bundleVersion)) versionText = bundleVersion;
}

} // namespace QZ
