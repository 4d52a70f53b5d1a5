#pragma once
// The static table of the devices the library knows: one row per device
// model with its names, the filters of its USB interfaces and its
// application-mode product id; the filters and the interface-identifier
// placeholders are named globals. Built while the program loads, read-only
// afterwards.

#include "dvl2/USBDevice.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#if !defined(QZ_MAKER_VENDOR_ID) || !defined(QZ_UPDATED_PRODUCT_ID)
#error "the build supplies QZ_MAKER_VENDOR_ID and QZ_UPDATED_PRODUCT_ID"
#endif

namespace QZ::DVL2 {

// The device maker's USB vendor id, used by all of the maker's filters.
inline constexpr std::uint16_t makerVendorId = QZ_MAKER_VENDOR_ID;
// The updated device's product id in application mode.
inline constexpr std::uint16_t updatedProductId = QZ_UPDATED_PRODUCT_ID;
// Its product id in DFU mode. The library finds the DFU-mode device both as
// updatedProductId + 2 and as (id & 0xFFF0) | 2, so the two must agree.
inline constexpr std::uint16_t updatedDFUProductId = (updatedProductId & 0xFFF0) | 2;
static_assert(updatedProductId + 2 == updatedDFUProductId,
              "the updated device's DFU-mode product id must be both id + 2 and (id & 0xFFF0) | 2");

struct USBDeviceDB {
  // Interface-identifier placeholders (carried in filters, never matched).
  static const std::string USBGUID;
  static const std::string HIDGUID;
  static const std::string QZDFUGUID;
  static const std::string QZBulkDisplayGUID;
  static const std::string QZiAPGUID;

  static const USBDeviceFilter USBDevices;
  static const USBDeviceFilter HIDDevices;
  static const USBDeviceFilter QZUSBDevices;
  static const USBDeviceFilter QZHIDDevices;
  static const USBDeviceFilter BrevikArc;
  static const USBDeviceFilter BrevikArcDFU;
  static const USBDeviceFilter BrevikArcBD;

  // One row of the table.
  struct Entry {
    std::vector<const char*> names; // display name, short id, model code
    std::vector<const USBDeviceFilter*> filters;
    std::uint16_t productId = 0;    // application-mode product id; 0 for the generic rows
    // Per-model data the program carries and never reads.
    std::uint16_t modelValue = 0;
    const char* layout = nullptr;
    std::array<std::uint8_t, 16> parameters{};
  };

  static const std::vector<Entry> devices;
};

} // namespace QZ::DVL2
