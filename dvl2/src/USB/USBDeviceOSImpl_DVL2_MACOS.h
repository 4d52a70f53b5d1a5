#pragma once
// The IOKit part of one USB device.

#include "dvl2/USBDevice.h"

#include <iokit/IOUSBLib.h>

#include <string>

namespace QZ::DVL2 {

class USBDevice::OSImpl {
public:
  OSImpl() = default;
  virtual ~OSImpl();
  OSImpl(const OSImpl&) = delete;
  OSImpl& operator=(const OSImpl&) = delete;

  // Opens the service's device interface and keeps it with a reference to
  // the service (an open device is given up first); false without one.
  virtual bool connect(unsigned service);
  virtual void disconnect();
  // The identity with strings through the open interface.
  virtual bool getDeviceInfo(USBDeviceInfo& info) const;
  // Not available on this platform: false, the argument unchanged.
  virtual bool getDriverVersion(std::string& version) const;
  virtual bool getDriverVersion(unsigned& version) const;

  // One request on the default pipe; kStatusNotConnected without an interface.
  Status controlTransfer(Request& request);
  bool getConfigurationBlock(const std::uint8_t*& block, std::uint16_t& totalLength) const;
  // The host's longest control request for the open device; 0 without one.
  std::uint32_t maxControlTransferLength() const;

  // The device interface of a service (the caller releases it), or null.
  static iokit::IOUSBDeviceInterface* getUSBDeviceInterfaceFor(iokit::io_service_t service);
  // Reads vendor, product and release number, and with strings the three
  // string descriptors.
  static bool getDeviceInfo(iokit::IOUSBDeviceInterface* interface, USBDeviceInfo& info, bool withStrings);
  // One string descriptor at language id 0.
  static bool getDescriptorString(iokit::IOUSBDeviceInterface* interface, std::uint8_t index,
                                  std::u16string& text);

  iokit::io_service_t m_service = 0;
  iokit::IOUSBDeviceInterface* m_interface = nullptr;
  mutable std::recursive_mutex m_mutex;
};

} // namespace QZ::DVL2
