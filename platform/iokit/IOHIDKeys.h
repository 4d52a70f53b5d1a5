#pragma once
// IOKit stand-in: registry class and property names of HID services.

namespace iokit {

inline constexpr const char* kIOHIDDeviceKey = "IOHIDDevice";
inline constexpr const char* kIOHIDVendorIDKey = "VendorID";
inline constexpr const char* kIOHIDProductIDKey = "ProductID";
inline constexpr const char* kIOHIDVersionNumberKey = "VersionNumber";
inline constexpr const char* kIOHIDManufacturerKey = "Manufacturer";
inline constexpr const char* kIOHIDProductKey = "Product";
inline constexpr const char* kIOHIDSerialNumberKey = "SerialNumber";

} // namespace iokit
