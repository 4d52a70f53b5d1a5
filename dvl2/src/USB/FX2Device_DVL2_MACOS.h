#pragma once
// The identity of devices served by the maker's legacy kernel driver, read
// through the driver's device-information call.

#include "dvl2/USBDevice.h"

#include <bit>
#include <cstdint>

namespace QZ::DVL2 {

#pragma pack(push, 1)
// The driver's 110-byte reply (little-endian).
struct LumenorUSBDeviceInfo {
  std::uint16_t vendorId;
  std::uint16_t productId;
  char serialNumber[33];  // NUL-terminated
  char productName[33];
  char manufacturer[33];
  std::uint8_t unused1;
  std::uint16_t releaseNumber; // 0 while the driver has no data yet
  std::uint8_t unused2[4];
};
#pragma pack(pop)
static_assert(sizeof(LumenorUSBDeviceInfo) == 110);
static_assert(std::endian::native == std::endian::little, "the driver's reply is read in place");

class FX2Device {
public:
  class OSImpl {
  public:
    // Selector 3 of the user client, retried while the release number is 0.
    static bool getLumenorUSBDeviceInfo(unsigned connection, LumenorUSBDeviceInfo& info);
  };

  static bool getDeviceInfoForOSHandle(const USBDeviceOSHandle& handle, USBDeviceInfo& info, bool withStrings);
};

} // namespace QZ::DVL2
