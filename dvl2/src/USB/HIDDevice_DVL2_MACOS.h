#pragma once
// The identity of HID devices, read from their registry properties and
// cached per service.

#include "dvl2/USBDevice.h"

#include <map>
#include <mutex>

namespace QZ::DVL2 {

class HIDDevice {
public:
  class OSImpl {
  public:
    // From the cache, else from "VendorID", "ProductID", "VersionNumber",
    // "Manufacturer", "Product", "SerialNumber" (absent ones leave the fields
    // as they were); strings are always read.
    static bool getHIDDeviceInfo(unsigned service, USBDeviceInfo& info, bool withStrings);
    // Drops the cached identity of a service that went away.
    static void forgetHIDDeviceInfo(unsigned service);

    static std::map<unsigned, USBDeviceInfo> s_mapHIDDeviceInfos;
    static std::mutex s_csHIDDeviceInfos;
  };
};

} // namespace QZ::DVL2
