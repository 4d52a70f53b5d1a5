#pragma once
// The base library's start and stop.

#include "gp/FileTypes.h"

namespace QZ::GP {

class Lib {
public:
  // Starts the library once: records the application's signature and name
  // (a null name keeps the current one), then starts the system information,
  // the file-type registry, the device notifications, the volume list and
  // the authentication service. When a step fails, the steps done are undone
  // and the result is false. A second call is a programming error.
  static bool init(FileTypeMacMagic signature, const char* name);
  // Stops every service (also those that never started).
  static void deInit();
  // Settles the language of the library's texts.
  static void initLocale(const char* locale);

  static bool s_bInitialized;
  static bool s_bInitializeDeviceNotifications;
};

} // namespace QZ::GP
