/*
 * Talks to one USB device through its IOKit device interface. connect() turns a service into an
 * interface and keeps both until disconnect(); in between, control requests and descriptor reads
 * go through that interface under the object's mutex. The static readers take the interface as an
 * argument, so the factory can read a device's identity without connecting to it. They limit a
 * descriptor's own length to what the transfer brought before using its bytes.
 */
#include "src/USB/USBDeviceOSImpl_DVL2_MACOS.h"

#include "gp/StringUtil.h"
#include "libsystem/StandardLines.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace QZ::DVL2 {

using namespace iokit;

USBDevice::OSImpl* USBDevice::createOSImpl() { return new OSImpl; }
void USBDevice::destroyOSImpl(OSImpl* impl) { delete impl; }

USBDevice::OSImpl::~OSImpl() { disconnect(); }

// The plug-in is just a step on the way: QueryInterface hands out the device interface with its
// own reference, so the plug-in is released whatever the result.
IOUSBDeviceInterface* USBDevice::OSImpl::getUSBDeviceInterfaceFor(io_service_t service) {
  IOCFPlugInInterface* plugIn = nullptr;
  SInt32 score = 0;
  kern_return_t kr = IOCreatePlugInInterfaceForService(service, kIOUSBDeviceUserClientTypeID, kIOCFPlugInInterfaceID,
                                                       &plugIn, &score);
  if (kr != KERN_SUCCESS || !plugIn) return nullptr;
  IOUSBDeviceInterface* device = nullptr;
  HRESULT result = plugIn->QueryInterface(kIOUSBDeviceInterfaceID, reinterpret_cast<LPVOID*>(&device));
  plugIn->Release();
  if (result != S_OK || !device) {
    libsystem::printOutputLine("Couldn't create a USB device interface (%08x)", static_cast<unsigned>(result));
    return nullptr;
  }
  return device;
}

bool USBDevice::OSImpl::connect(unsigned service) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // Hold the new service before the old one is let go, so that reconnecting
  // to the service already open never drops its last reference in between.
  const bool held = IOObjectRetain(service) == KERN_SUCCESS;
  disconnect();
  // Without a reference to the new service no interface is asked for. The old connection is gone
  // already, so a failed connect leaves the object disconnected.
  IOUSBDeviceInterface* device = held ? getUSBDeviceInterfaceFor(service) : nullptr;
  if (!device) {
    if (held) IOObjectRelease(service);
    return false;
  }
  m_interface = device;
  m_service = service;
  return true;
}

void USBDevice::OSImpl::disconnect() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (m_interface) m_interface->Release();
  m_interface = nullptr;
  if (m_service) IOObjectRelease(m_service);
  m_service = 0;
}

bool USBDevice::OSImpl::getDeviceInfo(USBDeviceInfo& info) const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return getDeviceInfo(m_interface, info, true);
}

bool USBDevice::OSImpl::getDriverVersion(std::string&) const { return false; }
bool USBDevice::OSImpl::getDriverVersion(unsigned&) const { return false; }

USBDevice::Status USBDevice::OSImpl::controlTransfer(Request& request) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!m_interface) return kStatusNotConnected;
  IOUSBDevRequest r;
  r.bmRequestType = request.bmRequestType;
  r.bRequest = request.bRequest;
  r.wValue = request.wValue;
  r.wIndex = request.wIndex;
  r.wLength = request.wLength;
  r.pData = request.pData;
  r.wLenDone = 0;
  IOReturn kr = m_interface->DeviceRequest(&r);
  // On failure the request's wLenDone keeps the caller's value; the IOKit code itself becomes the
  // status.
  if (kr == kIOReturnSuccess) request.wLenDone = r.wLenDone;
  return static_cast<Status>(kr);
}

// Hands out the platform's own copy, so the pointer must not be used after the interface is
// released. The length is little-endian at bytes 2 and 3: 0x1B, 0x00 gives 27.
bool USBDevice::OSImpl::getConfigurationBlock(const std::uint8_t*& block, std::uint16_t& totalLength) const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!m_interface) return false;
  IOUSBConfigurationDescriptorPtr descriptor = nullptr;
  if (m_interface->GetConfigurationDescriptorPtr(0, &descriptor) != kIOReturnSuccess || !descriptor) return false;
  block = reinterpret_cast<const std::uint8_t*>(descriptor);
  // The platform holds at least wTotalLength bytes of the block.
  totalLength = static_cast<std::uint16_t>(block[2] | (block[3] << 8));
  return true;
}

std::uint32_t USBDevice::OSImpl::maxControlTransferLength() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  UInt32 length = 0;
  if (!m_interface || m_interface->GetMaxControlTransferLength(&length) != kIOReturnSuccess) return 0;
  return length;
}

bool USBDevice::OSImpl::getDescriptorString(IOUSBDeviceInterface* interface, std::uint8_t index,
                                            std::u16string& text) {
  if (!interface) return false;
  // Cleared first: nothing of an earlier reply may show through a short one.
  std::vector<std::uint8_t> buffer(512, 0);
  // A GET_DESCRIPTOR request for type 3, string, with the index in the low byte: index 2 asks for
  // 0x0302.
  IOUSBDevRequest r{0x80, 6, static_cast<UInt16>(0x0300 | index), 0, 512, buffer.data(), 0};
  if (interface->DeviceRequest(&r) != kIOReturnSuccess) return false;
  // The descriptor is as long as it says and as the transfer brought, whichever is less.
  unsigned received = std::min<unsigned>(r.wLenDone, 512);
  // A reply too short for a header, of another type, or giving a length below its own header is
  // refused before text is touched, so the caller keeps what it had.
  if (received < 2 || buffer[1] != 3 || buffer[0] < 2) return false;
  unsigned length = std::min<unsigned>(buffer[0], received);
  text.clear();
  if (length >= 4) {
    // Two header bytes, then UTF-16 code units, low byte first. A length of 8 gives 3 units; an
    // odd last byte is dropped, so 5 gives 1.
    unsigned units = (length - 2) / 2;
    text.reserve(units);
    for (unsigned i = 0; i < units; ++i)
      text.push_back(static_cast<char16_t>(buffer[2 + 2 * i] | (buffer[3 + 2 * i] << 8)));
  }
  return true;
}

bool USBDevice::OSImpl::getDeviceInfo(IOUSBDeviceInterface* interface, USBDeviceInfo& info, bool withStrings) {
  if (!interface) return false;
  UInt16 vendor = 0, product = 0, release = 0;
  interface->GetDeviceVendor(&vendor);
  interface->GetDeviceProduct(&product);
  interface->GetDeviceReleaseNumber(&release);
  info.m_vendorId = vendor;
  info.m_productId = product;
  info.m_releaseNumber = release;
  // The ids are in place before the strings are tried, so a false return further down still leaves
  // them set.
  if (!withStrings) return true;

  auto clearStrings = [&info] {
    // A failed read must not leave the strings of a device read before.
    info.m_manufacturer.clear();
    info.m_product.clear();
    info.m_serialNumber.clear();
  };
  std::vector<std::uint8_t> buffer(256, 0);
  IOUSBDevRequest r{0x80, 6, 0x0100, 0, 256, buffer.data(), 0};
  IOReturn kr = interface->DeviceRequest(&r);
  if (kr != kIOReturnSuccess) {
    libsystem::printOutputLine("getDeviceDescriptor() failed with status 0x%x (%s)", static_cast<unsigned>(kr),
                               USBDevice::statusAsString(static_cast<Status>(kr)));
    clearStrings();
    return false;
  }
  unsigned length = std::min<unsigned>(buffer[0], std::min<unsigned>(r.wLenDone, 256));
  // A whole device descriptor has 18 bytes, so the index bytes read below are known to have
  // arrived.
  if (length < 18) {
    clearStrings();
    return false;
  }
  std::string* fields[] = {&info.m_manufacturer, &info.m_product, &info.m_serialNumber};
  for (int i = 0; i < 3; ++i) {
    // Offsets 14, 15 and 16 hold the string indices of manufacturer, product and serial number, in
    // the order of fields. Index 0 means the device has no such string; that field, or one whose
    // string cannot be read, is emptied without failing the whole.
    std::uint8_t index = buffer[14 + i];
    std::u16string text;
    if (index != 0 && getDescriptorString(interface, index, text))
      *fields[i] = GP::StringUtil::fromUTF<char16_t>(text.data(), text.size());
    else
      fields[i]->clear();
  }
  return true;
}

} // namespace QZ::DVL2
