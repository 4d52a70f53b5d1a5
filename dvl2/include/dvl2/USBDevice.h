#pragma once
// A USB device's identity, its operating-system handle, the filter a scan
// looks for, and one opened device that sends control requests under its own
// recursive lock. The platform part lives behind USBDevice::OSImpl.

#include <cstdint>
#include <mutex>
#include <string>

namespace QZ::DVL2 {

// The platform's handle of a found device (a registry service); 0 means none.
using USBDeviceOSHandle = std::uint32_t;

// What a device reports.
struct USBDeviceInfo {
  std::uint16_t m_vendorId = 0;      // idVendor
  std::uint16_t m_productId = 0;     // idProduct
  std::uint16_t m_releaseNumber = 0; // bcdDevice
  std::string m_manufacturer;        // UTF-8, empty when the device has none
  std::string m_product;
  std::string m_serialNumber;

  void clear() { *this = USBDeviceInfo(); }
};

// The kind of device a filter describes; it says how the identity is read.
enum eUSBDeviceType : std::uint32_t {
  eUSBDevice = 0,          // generic USB device ("IOUSBDevice"): the USB device interface
  eFX2Device = 1,          // served by the maker's legacy kernel driver: the driver's call
  eHIDDevice = 2,          // HID device ("IOHIDDevice"): registry properties, cached
  eUSBInterfaceDevice = 3, // USB device with an interface of its own (DFU, bulk display)
};

// What a scan looks for. The interface identifier is carried, never matched;
// an empty class name finds nothing; ids of 0 mean any.
struct USBDeviceFilter {
  eUSBDeviceType m_type = eUSBDevice;
  std::string m_interfaceId;
  std::string m_className;
  std::uint16_t m_vendorId = 0;
  std::uint16_t m_productId = 0;

  USBDeviceFilter() = default;
  // A null text pointer gives an empty text.
  USBDeviceFilter(eUSBDeviceType type, const char* interfaceId, const char* className, std::uint16_t vendorId,
                  std::uint16_t productId);
  USBDeviceFilter(eUSBDeviceType type, const std::string& interfaceId, const char* className,
                  std::uint16_t vendorId, std::uint16_t productId);
};

class USBDevice {
public:
  // One control request, laid out as the platform's device request.
  struct Request {
    std::uint8_t bmRequestType = 0;
    std::uint8_t bRequest = 0;
    std::uint16_t wValue = 0;
    std::uint16_t wIndex = 0;
    std::uint16_t wLength = 0;
    void* pData = nullptr;      // wLength bytes to send or to receive
    std::uint32_t wLenDone = 0; // bytes transferred; written on success only
  };

  // The result of a USB operation in the platform's code space: 0 success,
  // kStatusNotConnected without an open device, anything else a platform error.
  using Status = std::uint32_t;
  static constexpr Status kStatusSuccess = 0;
  static constexpr Status kStatusNotConnected = 0x0BADBABE;
  // The platform's code for a device that has left the bus.
  static constexpr Status kStatusNoDevice = 0xE00002C0;

  class OSImpl;

  USBDevice();
  virtual ~USBDevice();
  USBDevice(const USBDevice&) = delete;
  USBDevice& operator=(const USBDevice&) = delete;

  // Sends one request on the default pipe, under the device lock.
  virtual Status controlTransfer(Request& request);
  // Gives up the device (handle 0, not connected); harmless when not connected.
  void disconnect();

  bool isConnected() const { return m_bConnected; }
  USBDeviceOSHandle getHandle() const { return m_handle; }
  // The identity read by the last connection (kept by a disconnect).
  const USBDeviceInfo& getDeviceInfo() const { return m_info; }

  // The longest data stage of one control request that the USB host carries
  // for this device (0 when not connected). A longer request never reaches it.
  std::uint32_t getMaxControlTransferLength() const;

  // A fixed English text for a status code; "unknown" for codes without one.
  static const char* statusAsString(Status status);

  // The device's recursive lock (held for each transfer, connection and
  // descriptor walk).
  std::recursive_mutex& getMutex() const;

protected:
  // Hook run after a connection has read the device's identity.
  virtual void postConnect() {}
  // The opening sequence: under the lock, open the service, keep it as the
  // handle, read the identity with strings, run postConnect. Returns whether
  // the device was opened.
  bool connectToService(const USBDeviceOSHandle& handle);
  // The whole configuration block of configuration index 0 and its length
  // (never more than the bytes held); false without an open device or block.
  bool getConfigurationBlock(const std::uint8_t*& block, std::uint16_t& totalLength) const;

  OSImpl* m_pImpl;
  bool m_bConnected = false;
  USBDeviceOSHandle m_handle = 0;
  USBDeviceInfo m_info;

private:
  static OSImpl* createOSImpl();
  static void destroyOSImpl(OSImpl* impl);
};

namespace USB::Descriptor {

// The two bytes every descriptor starts with.
struct Header {
  std::uint8_t bLength;
  std::uint8_t bDescriptorType;
};

// The descriptor after `header` in a block, `remaining` being the bytes from
// `header` to the end of the block (updated). None at the end of the block or
// when a length does not fit.
const Header* getNext(const Header* header, unsigned& remaining);

} // namespace USB::Descriptor

} // namespace QZ::DVL2
