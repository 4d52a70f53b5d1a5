/*
 * Finds devices through IOKit matching and passes arrivals and removals to the owner's callbacks.
 * Starting a match arms two notifications on the current thread's run loop and drains both
 * iterators at once, so devices already present are reported before the start returns. Both
 * handlers share m_services, which holds one reference per service and remembers whether it was
 * reported, so that a removal is passed on just for a service whose arrival was. deInit() undoes
 * all of it and may follow a start that stopped halfway.
 */
#include "src/USB/USBDeviceFactoryOSImpl_DVL2_MACOS.h"

#include "src/USB/FX2Device_DVL2_MACOS.h"
#include "src/USB/HIDDevice_DVL2_MACOS.h"
#include "src/USB/USBDeviceOSImpl_DVL2_MACOS.h"

#include <corefoundation/CFNumber.h>
#include <corefoundation/CFString.h>
#include <iokit/IOUSBLib.h>

namespace QZ::DVL2 {

using namespace corefoundation;
using namespace iokit;

namespace {

void setNumber(CFMutableDictionaryRef dict, const char* key, SInt32 value) {
  CFNumberRef number = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &value);
  CFDictionarySetValue(dict, CFSTR(key), number);
  CFRelease(number);
}

} // namespace

USBDeviceFactory::OSImpl::~OSImpl() { deInit(); }

bool USBDeviceFactory::OSImpl::initWithDeviceFilter(const USBDeviceFilter& filter) {
  if (filter.m_className.empty()) return false;
  mach_port_t master = MACH_PORT_NULL;
  if (IOMasterPort(bootstrap_port, &master) != KERN_SUCCESS || master == MACH_PORT_NULL) return false;
  // The registry connection is given back on every path.
  struct MasterPort {
    mach_port_t port;
    ~MasterPort() { mach_port_deallocate(mach_task_self(), port); }
  } masterPort{master};

  CFMutableDictionaryRef matching = IOServiceMatching(filter.m_className.c_str());
  if (!matching) return false;

  m_filter = filter;
  // With either id given, the handler compares them, and an id of 0 matches any device. For
  // IOUSBDevice with both ids the dictionary does that instead, so vendor 0x1234 with product 0
  // still goes through the handler. For a class not named below, no id is compared.
  m_bCheckIds = filter.m_vendorId != 0 || filter.m_productId != 0;
  if (filter.m_className == "IOHIDDevice") {
    m_filter.m_type = eHIDDevice;
  } else if (filter.m_className == "de_lumenor_driver_QZUSBAudioDevice") {
    m_filter.m_type = eFX2Device;
  } else if (filter.m_className == "IOUSBDevice") {
    if (filter.m_vendorId != 0 && filter.m_productId != 0) {
      // The registry does the matching.
      setNumber(matching, kUSBVendorID, filter.m_vendorId);
      setNumber(matching, kUSBProductID, filter.m_productId);
      m_bCheckIds = false;
    }
  } else {
    m_bCheckIds = false;
  }

  // Later arrivals and removals come on this thread's run loop.
  m_notifyPort = IONotificationPortCreate(master);
  // The port owns the source, so deInit() takes it off the run loop but does not release it.
  m_runLoopSource = IONotificationPortGetRunLoopSource(m_notifyPort);
  CFRunLoopAddSource(CFRunLoopGetCurrent(), m_runLoopSource, kCFRunLoopDefaultMode);

  // The description serves both notifications; each arming consumes one reference.
  CFRetain(matching);
  kern_return_t kr = IOServiceAddMatchingNotification(m_notifyPort, kIOFirstMatchNotification, matching,
                                                      onDeviceAdded, this, &m_addedIterator);
  if (kr != KERN_SUCCESS) {
    // The failed arming has used up its own reference; this one was meant for the second.
    CFRelease(matching);
    return false;
  }
  onDeviceAdded(this, m_addedIterator); // reports every matching device present

  kr = IOServiceAddMatchingNotification(m_notifyPort, kIOTerminatedNotification, matching, onDeviceRemoved, this,
                                        &m_removedIterator);
  if (kr != KERN_SUCCESS) return false;
  onDeviceRemoved(nullptr, m_removedIterator); // arms it; reports nothing
  return true;
}

// Each handle is zeroed once released, so a second call, such as the destructor's after a one-shot
// scan, finds nothing to do.
void USBDeviceFactory::OSImpl::deInit() {
  if (m_runLoopSource) CFRunLoopRemoveSource(CFRunLoopGetCurrent(), m_runLoopSource, kCFRunLoopDefaultMode);
  m_runLoopSource = nullptr;
  if (m_notifyPort) IONotificationPortDestroy(m_notifyPort);
  m_notifyPort = nullptr;
  if (m_addedIterator) IOObjectRelease(m_addedIterator);
  m_addedIterator = 0;
  if (m_removedIterator) IOObjectRelease(m_removedIterator);
  m_removedIterator = 0;
  for (auto& [service, reported] : m_services) IOObjectRelease(service);
  m_services.clear();
}

// Runs the iterator dry, since IOKit sends no further notification until that is done. Each
// service arrives with a reference, which passes to the map or is released here.
void USBDeviceFactory::OSImpl::onDeviceAdded(void* refCon, io_iterator_t iterator) {
  auto* self = static_cast<OSImpl*>(refCon);
  while (io_service_t service = IOIteratorNext(iterator)) {
    if (!self) {
      IOObjectRelease(service);
      continue;
    }
    auto entry = self->m_services.find(service);
    if (entry != self->m_services.end()) {
      // Already held: the map keeps one reference per service.
      IOObjectRelease(service);
      entry->second = false;
    } else {
      entry = self->m_services.emplace(service, false).first;
    }
    if (self->m_bCheckIds) {
      USBDeviceInfo info;
      USBDeviceFactory::getDeviceInfoForOSHandleWithFilter(service, self->m_filter, info, false);
      // A service that fails the check stays in the map as unreported, which keeps its later
      // removal from reaching the callback.
      if ((self->m_filter.m_vendorId != 0 && self->m_filter.m_vendorId != info.m_vendorId) ||
          (self->m_filter.m_productId != 0 && self->m_filter.m_productId != info.m_productId))
        continue;
    }
    entry->second = true;
    if (self->m_owner.deviceAddedCallback()) self->m_owner.deviceAddedCallback()(service, self->m_filter);
  }
}

// A tracked service carries two references here, the map's and the iterator's. The iterator's goes
// last, so the handle stays valid for the callback and for forgetHIDDeviceInfo().
void USBDeviceFactory::OSImpl::onDeviceRemoved(void* refCon, io_iterator_t iterator) {
  auto* self = static_cast<OSImpl*>(refCon);
  while (io_service_t service = IOIteratorNext(iterator)) {
    if (self) {
      auto entry = self->m_services.find(service);
      if (entry != self->m_services.end()) {
        if (entry->second && self->m_owner.deviceRemovedCallback())
          self->m_owner.deviceRemovedCallback()(service, self->m_filter);
        IOObjectRelease(service);
        self->m_services.erase(service);
      }
    }
    HIDDevice::OSImpl::forgetHIDDeviceInfo(service);
    IOObjectRelease(service);
  }
}

// Picks the reader by the filter's type, so the handler passes its effective filter and not the
// one it was given. The interface fetched for a plain USB device is released whether or not the
// read succeeds; a type without a reader gives false and leaves info alone.
bool USBDeviceFactory::getDeviceInfoForOSHandleWithFilter(const USBDeviceOSHandle& handle,
                                                          const USBDeviceFilter& filter, USBDeviceInfo& info,
                                                          bool withStrings) {
  switch (filter.m_type) {
  case eUSBDevice:
  case eUSBInterfaceDevice: {
    IOUSBDeviceInterface* device = USBDevice::OSImpl::getUSBDeviceInterfaceFor(handle);
    if (!device) return false;
    bool ok = USBDevice::OSImpl::getDeviceInfo(device, info, withStrings);
    device->Release();
    return ok;
  }
  case eFX2Device: return FX2Device::getDeviceInfoForOSHandle(handle, info, withStrings);
  case eHIDDevice: return HIDDevice::OSImpl::getHIDDeviceInfo(handle, info, withStrings);
  default: return false;
  }
}

} // namespace QZ::DVL2
