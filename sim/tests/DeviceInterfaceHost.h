#pragma once
// Talks to a simulated device the way a host program does: through the USB
// device interface of its present service.

#include <iokit/IOCFPlugIn.h>
#include <iokit/IOKitLib.h>
#include <iokit/IOUSBLib.h>

namespace QZ::SIM::TEST {

class DeviceInterfaceHost {
public:
  explicit DeviceInterfaceHost(iokit::io_service_t service) {
    using namespace iokit;
    IOCFPlugInInterface* plugIn = nullptr;
    SInt32 score = 0;
    if (IOCreatePlugInInterfaceForService(service, kIOUSBDeviceUserClientTypeID, kIOCFPlugInInterfaceID, &plugIn,
                                          &score) == KERN_SUCCESS) {
      plugIn->QueryInterface(kIOUSBDeviceInterfaceID, reinterpret_cast<LPVOID*>(&m_dev));
      plugIn->Release();
    }
  }
  ~DeviceInterfaceHost() {
    if (m_dev) m_dev->Release();
  }
  DeviceInterfaceHost(const DeviceInterfaceHost&) = delete;
  DeviceInterfaceHost& operator=(const DeviceInterfaceHost&) = delete;
  explicit operator bool() const { return m_dev != nullptr; }
  iokit::IOUSBDeviceInterface* operator->() const { return m_dev; }

  // One control request; `done` receives the bytes transferred.
  iokit::IOReturn request(iokit::UInt8 type, iokit::UInt8 req, iokit::UInt16 value, iokit::UInt16 index, void* data,
                          iokit::UInt16 length, iokit::UInt32* done = nullptr) {
    iokit::IOUSBDevRequest r{type, req, value, index, length, data, 0};
    iokit::IOReturn kr = m_dev->DeviceRequest(&r);
    if (done) *done = r.wLenDone;
    return kr;
  }

protected:
  iokit::IOUSBDeviceInterface* m_dev = nullptr;
};

} // namespace QZ::SIM::TEST
