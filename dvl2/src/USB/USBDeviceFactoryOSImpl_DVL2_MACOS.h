#pragma once
// The IOKit part of device discovery.

#include "dvl2/USBDeviceFactory.h"

#include <iokit/IOKitLib.h>

#include <map>

namespace QZ::DVL2 {

class USBDeviceFactory::OSImpl {
public:
  explicit OSImpl(USBDeviceFactory& owner) : m_owner(owner) {}
  ~OSImpl();
  OSImpl(const OSImpl&) = delete;
  OSImpl& operator=(const OSImpl&) = delete;

  bool initWithDeviceFilter(const USBDeviceFilter& filter);
  // Stops matching and gives back every service taken; on the thread that
  // started the match.
  void deInit();

  static void onDeviceAdded(void* refCon, iokit::io_iterator_t iterator);
  static void onDeviceRemoved(void* refCon, iokit::io_iterator_t iterator);

  USBDeviceFactory& m_owner;
  USBDeviceFilter m_filter;      // the effective filter handed to the callbacks
  bool m_bCheckIds = false;      // compare vendor and product id in the handler
  iokit::IONotificationPortRef m_notifyPort = nullptr;
  corefoundation::CFRunLoopSourceRef m_runLoopSource = nullptr;
  iokit::io_iterator_t m_addedIterator = 0;
  iokit::io_iterator_t m_removedIterator = 0;
  std::map<iokit::io_service_t, bool> m_services; // service -> reported; each holds one reference
};

} // namespace QZ::DVL2
