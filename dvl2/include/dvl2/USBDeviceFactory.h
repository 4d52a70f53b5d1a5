#pragma once
// Device discovery for one filter at a time: a one-shot scan reports every
// matching device present, on the calling thread, before it returns.

#include "dvl2/USBDevice.h"

#include <functional>

namespace QZ::DVL2 {

class USBDeviceFactory {
public:
  // A device-added or device-removed callback; either may be empty.
  using Callback = std::function<void(const USBDeviceOSHandle&, const USBDeviceFilter&)>;
  class OSImpl;

  USBDeviceFactory();
  virtual ~USBDeviceFactory();
  USBDeviceFactory(const USBDeviceFactory&) = delete;
  USBDeviceFactory& operator=(const USBDeviceFactory&) = delete;

  void setCallbacks(Callback onAdded, Callback onRemoved);

  // Starts matching for the filter (stopping a previous match first); the
  // device-added callback has run for every matching device present when
  // this returns. With keepWatching false matching stops at once (a one-shot
  // scan). The result says that matching could be started, not that a device
  // was found; an empty class name gives false.
  bool initWithDeviceFilter(const USBDeviceFilter& filter, bool keepWatching);
  void deInit();
  bool isInitialised() const { return m_bInitialised; }

  // Reads the identity of a found device by the filter's type: 0 and 3
  // through the USB device interface, 1 through the legacy driver, 2 from
  // the HID registry properties (strings always read).
  static bool getDeviceInfoForOSHandleWithFilter(const USBDeviceOSHandle& handle, const USBDeviceFilter& filter,
                                                 USBDeviceInfo& info, bool withStrings);

  const Callback& deviceAddedCallback() const { return m_onDeviceAdded; }
  const Callback& deviceRemovedCallback() const { return m_onDeviceRemoved; }

private:
  OSImpl* m_pImpl;
  bool m_bInitialised = false;
  Callback m_onDeviceAdded;
  Callback m_onDeviceRemoved;
};

} // namespace QZ::DVL2
