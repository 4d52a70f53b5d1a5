#pragma once
// IOKit stand-in: the user-space USB device interface.

#include "iokit/IOCFPlugIn.h"

namespace iokit {

// One control request on the default pipe (USB 2.0 setup packet, data, and
// the number of bytes transferred).
struct IOUSBDevRequest {
  UInt8 bmRequestType;
  UInt8 bRequest;
  UInt16 wValue;
  UInt16 wIndex;
  UInt16 wLength;
  void* pData;
  UInt32 wLenDone;
};
using IOUSBDevRequestPtr = IOUSBDevRequest*;

#pragma pack(push, 1)
struct IOUSBConfigurationDescriptor {
  UInt8 bLength;
  UInt8 bDescriptorType;
  UInt16 wTotalLength; // little-endian on the wire and in memory here
  UInt8 bNumInterfaces;
  UInt8 bConfigurationValue;
  UInt8 iConfiguration;
  UInt8 bmAttributes;
  UInt8 MaxPower;
};
#pragma pack(pop)
static_assert(sizeof(IOUSBConfigurationDescriptor) == 9);
using IOUSBConfigurationDescriptorPtr = IOUSBConfigurationDescriptor*;

// The device interface of a USB device service. Requests go through the
// default control pipe; the device need not be opened for them.
class IOUSBDeviceInterface : public IUnknownInterface {
public:
  virtual IOReturn GetDeviceVendor(UInt16* devVendor) = 0;
  virtual IOReturn GetDeviceProduct(UInt16* devProduct) = 0;
  virtual IOReturn GetDeviceReleaseNumber(UInt16* devRelNum) = 0;
  // The whole configuration block of the given index; it stays valid while
  // the interface lives. Its wTotalLength never exceeds the bytes held.
  virtual IOReturn GetConfigurationDescriptorPtr(UInt8 configIndex, IOUSBConfigurationDescriptorPtr* desc) = 0;
  // Synchronous; on success wLenDone holds the bytes transferred.
  virtual IOReturn DeviceRequest(IOUSBDevRequest* req) = 0;
  // The longest data stage of one request that the host carries; a longer
  // request is refused with kIOReturnBadArgument before it reaches the device.
  virtual IOReturn GetMaxControlTransferLength(UInt32* length) = 0;
};

// 9DC7B780-9EC0-11D4-A54F-000A27052861
inline constexpr IOUUIDBytes kIOUSBDeviceUserClientTypeID = {
    {0x9D, 0xC7, 0xB7, 0x80, 0x9E, 0xC0, 0x11, 0xD4, 0xA5, 0x4F, 0x00, 0x0A, 0x27, 0x05, 0x28, 0x61}};
// The device interface the USB library asks for.
inline constexpr IOUUIDBytes kIOUSBDeviceInterfaceID = {
    {0x4A, 0xAC, 0x1B, 0x2E, 0x24, 0xC2, 0x47, 0x6A, 0x96, 0x4D, 0x91, 0x33, 0x35, 0x34, 0xF2, 0xCC}};

// Registry class names and property keys.
inline constexpr const char* kIOUSBDeviceClassName = "IOUSBDevice";
inline constexpr const char* kIOProviderClassKey = "IOProviderClass";
inline constexpr const char* kUSBVendorID = "idVendor";
inline constexpr const char* kUSBProductID = "idProduct";
inline constexpr const char* kUSBDeviceReleaseNumber = "bcdDevice";
inline constexpr const char* kUSBVendorString = "USB Vendor Name";
inline constexpr const char* kUSBProductString = "USB Product Name";
inline constexpr const char* kUSBSerialNumberString = "USB Serial Number";

} // namespace iokit
