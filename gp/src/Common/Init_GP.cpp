/*
 * Starts and stops the library's services in a fixed order. init sets the application's identity
 * and takes assertions out of silent mode before it starts the services. If one throws, or the
 * device notifications do not start, deInit undoes the work and init answers false.
 */
#include "gp/Lib.h"

#include "gp/Application.h"
#include "gp/Assertion.h"
#include "gp/Authentication.h"
#include "gp/DebugTrace.h"
#include "gp/DeviceNotification.h"
#include "gp/FileTypes.h"
#include "gp/GetText.h"
#include "gp/Registry.h"
#include "gp/SystemInfo.h"
#include "gp/VolumeManager.h"

#include <fmt/format.h>

#include <exception>

namespace QZ::GP {

bool Lib::s_bInitialized = false;
bool Lib::s_bInitializeDeviceNotifications = true;

bool Lib::init(FileTypeMacMagic signature, const char* name) {
  // A second init needs a deInit in between.
  if (s_bInitialized) Assertion::DoFail("gp/src/Common/Init_GP", 55, nullptr);

  Application::setSignature(signature);
  if (name) Application::setName(name);
  Assertion::setSilent(false);

  bool started = false;
  try {
    SystemInfo::init();
    FileTypeManager::init();
    if (!s_bInitializeDeviceNotifications || DeviceNotification::init()) {
      // Comes after the device notifications, because the volume manager listens to them only when
      // they are already initialised.
      VolumeManager::init();
      Authentication::start(); // a second start only answers false
      started = true;
    }
  } catch (const std::exception& e) {
    DebugTrace::printLine("+Lib", fmt::format("the library did not start: {}", e.what()));
    started = false;
  } catch (...) {
    DebugTrace::printLine("+Lib", "the library did not start: unknown exception");
    started = false;
  }
  if (!started) {
    // This also reaches services that were never started, so their deInit and stop calls have to
    // cope with that.
    deInit();
    return false;
  }
  s_bInitialized = true;
  return true;
}

void Lib::deInit() {
  Registry::deInit();
  FileTypeManager::deInit();
  // The listener goes before the device notifications it listens to.
  VolumeManager::deInit();
  DeviceNotification::deInit();
  Authentication::stop();
  SystemInfo::deInit();
  Assertion::setSilent(true);
  DebugTrace::clearGroupFilter();
  s_bInitialized = false;
}

void Lib::initLocale(const char* locale) { GetTextLoader::initLocale(locale); }

} // namespace QZ::GP
