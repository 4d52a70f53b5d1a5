/*
 * Reads a HID device's ids and strings from the I/O registry and keeps them in a map by service
 * number, so later queries skip the registry. One mutex guards the map. It is not held during the
 * registry read, so two threads may read the same service at once, and the later result is the one
 * that stays.
 */
#include "src/USB/HIDDevice_DVL2_MACOS.h"

#include "gp/StringCF.h"

#include <corefoundation/CFNumber.h>
#include <iokit/IOHIDKeys.h>
#include <iokit/IOKitLib.h>

namespace QZ::DVL2 {

using namespace corefoundation;
using namespace iokit;

std::map<unsigned, USBDeviceInfo> HIDDevice::OSImpl::s_mapHIDDeviceInfos;
std::mutex HIDDevice::OSImpl::s_csHIDDeviceInfos;

namespace {

void readNumber(CFDictionaryRef props, const char* key, std::uint16_t& field) {
  const void* value = nullptr;
  if (!CFDictionaryGetValueIfPresent(props, CFSTR(key), &value) || CFGetTypeID(value) != CFNumberGetTypeID())
    return;
  // Read as signed 16 bits and cast, which keeps the bits: -1 arrives in the field as 0xFFFF.
  std::int16_t v = 0;
  CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt16Type, &v);
  field = static_cast<std::uint16_t>(v);
}

void readString(CFDictionaryRef props, const char* key, std::string& field) {
  const void* value = nullptr;
  if (!CFDictionaryGetValueIfPresent(props, CFSTR(key), &value) || CFGetTypeID(value) != CFStringGetTypeID())
    return;
  field = GP::StringCF(static_cast<CFStringRef>(value));
}

} // namespace

bool HIDDevice::OSImpl::getHIDDeviceInfo(unsigned service, USBDeviceInfo& info, bool) {
  {
    std::lock_guard<std::mutex> lock(s_csHIDDeviceInfos);
    auto cached = s_mapHIDDeviceInfos.find(service);
    if (cached != s_mapHIDDeviceInfos.end()) {
      info = cached->second;
      return true;
    }
  }
  CFMutableDictionaryRef props = nullptr;
  if (IORegistryEntryCreateCFProperties(service, &props, kCFAllocatorDefault, kNilOptions) != KERN_SUCCESS ||
      !props)
    return false;
  readNumber(props, kIOHIDVendorIDKey, info.m_vendorId);
  readNumber(props, kIOHIDProductIDKey, info.m_productId);
  readNumber(props, kIOHIDVersionNumberKey, info.m_releaseNumber);
  readString(props, kIOHIDManufacturerKey, info.m_manufacturer);
  readString(props, kIOHIDProductKey, info.m_product);
  readString(props, kIOHIDSerialNumberKey, info.m_serialNumber);
  CFRelease(props);
  std::lock_guard<std::mutex> lock(s_csHIDDeviceInfos);
  // The whole struct is stored, including values that info already held for absent properties.
  s_mapHIDDeviceInfos[service] = info;
  return true;
}

// Needed when a service goes away: a new service with the same number would otherwise get the old
// identity from the cache.
void HIDDevice::OSImpl::forgetHIDDeviceInfo(unsigned service) {
  std::lock_guard<std::mutex> lock(s_csHIDDeviceInfos);
  s_mapHIDDeviceInfos.erase(service);
}

} // namespace QZ::DVL2
