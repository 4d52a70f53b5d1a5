/*
 * Implements the platform-neutral side of a USB device: it guards connection changes and transfers
 * with one recursive mutex and hands the work to the platform object. connectToService() opens the
 * service, records the handle, reads the identity and then runs postConnect(); disconnect() clears
 * the handle and closes the interface. Beside that stand two helpers, one turning status codes
 * into text and one stepping through a block of descriptors while it counts down the bytes left.
 */
#include "dvl2/USBDevice.h"

#include "src/USB/USBDeviceOSImpl_DVL2_MACOS.h"

#include <libsystem/StandardLines.h>

#include <cstdio>

namespace QZ::DVL2 {

// A null string becomes an empty one, because constructing std::string from a null pointer is
// undefined. USBDeviceFactory refuses a filter whose class name is empty.
USBDeviceFilter::USBDeviceFilter(eUSBDeviceType type, const char* interfaceId, const char* className,
                                 std::uint16_t vendorId, std::uint16_t productId)
    : m_type(type), m_interfaceId(interfaceId ? interfaceId : ""), m_className(className ? className : ""),
      m_vendorId(vendorId), m_productId(productId) {}

USBDeviceFilter::USBDeviceFilter(eUSBDeviceType type, const std::string& interfaceId, const char* className,
                                 std::uint16_t vendorId, std::uint16_t productId)
    : m_type(type), m_interfaceId(interfaceId), m_className(className ? className : ""), m_vendorId(vendorId),
      m_productId(productId) {}

USBDevice::USBDevice() : m_pImpl(createOSImpl()) {}

// The platform object's destructor disconnects, so a device still open gives up its interface and
// service here.
USBDevice::~USBDevice() { destroyOSImpl(m_pImpl); }

// The mutex lives in the platform object, whose methods lock it again beneath the locks taken
// here; a plain mutex would deadlock on the second lock.
std::recursive_mutex& USBDevice::getMutex() const { return m_pImpl->m_mutex; }

USBDevice::Status USBDevice::controlTransfer(Request& request) {
  std::lock_guard<std::recursive_mutex> lock(getMutex());
  return m_pImpl->controlTransfer(request);
}

// Handle, flag and interface change under one lock, so a thread that takes the lock sees either
// the whole connection or none of it.
void USBDevice::disconnect() {
  std::lock_guard<std::recursive_mutex> lock(getMutex());
  m_handle = 0;
  m_bConnected = false;
  m_pImpl->disconnect();
}

// A failure also ends the connection held before, since connect() gives that up first; the handle
// is therefore cleared rather than left at the old service.
bool USBDevice::connectToService(const USBDeviceOSHandle& handle) {
  std::lock_guard<std::recursive_mutex> lock(getMutex());
  m_bConnected = m_pImpl->connect(handle);
  if (!m_bConnected) {
    m_handle = 0;
    return false;
  }
  m_handle = handle;
  // A failed read does not fail the connection.
  m_pImpl->getDeviceInfo(m_info);
  // Runs with the mutex held and after the handle and the identity read, so it can send requests
  // on this thread.
  postConnect();
  return true;
}

std::uint32_t USBDevice::getMaxControlTransferLength() const { return m_pImpl->maxControlTransferLength(); }

bool USBDevice::getConfigurationBlock(const std::uint8_t*& block, std::uint16_t& totalLength) const {
  std::lock_guard<std::recursive_mutex> lock(getMutex());
  return m_pImpl->getConfigurationBlock(block, totalLength);
}

// Maps exact 32-bit values; a code missing from the table, such as 0xE00002CB, gives "unknown".
// The result points to a string literal, so nobody frees it. DFUDevice's trace lines carry these
// texts and its tests compare them word for word, for example 0xE000404F as "Pipe has stalled".
const char* USBDevice::statusAsString(Status status) {
  switch (status) {
  case 0x00000000: return "success";
  case 0x0BADBABE: return "device not connected";
  case 0xE0000001: return "kIOReturnInvalid: should never be seen";
  case 0xE00002BC: return "general error";
  case 0xE00002BD: return "can't allocate memory";
  case 0xE00002BE: return "resource shortage";
  case 0xE00002BF: return "error during IPC";
  case 0xE00002C0: return "no such device";
  case 0xE00002C1: return "privilege violation";
  case 0xE00002C2: return "invalid argument";
  case 0xE00002C3: return "device read locked";
  case 0xE00002C4: return "device write locked";
  case 0xE00002C5: return "exclusive access and device already open";
  case 0xE00002C6: return "sent/received messages";
  case 0xE00002C7: return "unsupported function";
  case 0xE00002C8: return "misc. VM failure";
  case 0xE00002C9: return "internal error";
  case 0xE00002CA: return "General I/O error";
  case 0xE00002CC: return "can't acquire lock";
  case 0xE00002CD: return "device not open";
  case 0xE00002CE: return "read not supported";
  case 0xE00002CF: return "write not supported";
  case 0xE00002D0: return "alignment error";
  case 0xE00002D1: return "Media Error";
  case 0xE00002D2: return "device(s) still open";
  case 0xE00002D3: return "rld failure";
  case 0xE00002D4: return "DMA failure";
  case 0xE00002D5: return "Device Busy";
  case 0xE00002D6: return "I/O Timeout";
  case 0xE00002D7: return "device offline";
  case 0xE00002D8: return "not ready";
  case 0xE00002D9: return "device not attached";
  case 0xE00002DA: return "no DMA channels left";
  case 0xE00002DB: return "no space for data";
  case 0xE00002DD: return "port already exists";
  case 0xE00002DE: return "can't wire down";
  case 0xE00002DF: return "no interrupt attached";
  case 0xE00002E0: return "no DMA frames enqueued";
  case 0xE00002E1: return "oversized msg received on interrupt port";
  case 0xE00002E2: return "not permitted";
  case 0xE00002E3: return "no power to device";
  case 0xE00002E4: return "media not present";
  case 0xE00002E5: return "media not formatted";
  case 0xE00002E6: return "no such mode";
  case 0xE00002E7: return "data underrun";
  case 0xE00002E8: return "data overrun";
  case 0xE00002E9: return "the device is not working properly";
  case 0xE00002EA: return "a completion routine is required";
  case 0xE00002EB: return "operation aborted";
  case 0xE00002EC: return "bus bandwidth would be exceeded";
  case 0xE00002ED: return "device not responding";
  case 0xE00002EE: return "isochronous I/O request for distant past";
  case 0xE00002EF: return "isochronous I/O request for distant future";
  case 0xE00002F0: return "data was not found";
  case 0xE0004001: return "Pipe stall, bad CRC";
  case 0xE0004002: return "Pipe stall, bitstuffing";
  case 0xE0004003: return "Pipe stall, Bad data toggle";
  case 0xE0004006: return "Pipe stall, PID CRC error";
  case 0xE0004007: return "Pipe stall, Bad or wrong PID";
  case 0xE000400C: return "Buffer Overrun (Host hardware failure on data out, PCI busy?)";
  case 0xE000400D: return "Buffer Underrun (Host hardware failure on data out, PCI busy?)";
  case 0xE000400E: return "Transaction not sent";
  case 0xE000400F: return "Transaction not sent";
  case 0xE0004010: return "LinkErr";
  case 0xE0004049: return "The device is not a high speed device, so the EHCI driver returns an error";
  case 0xE000404A: return "A synchronous USB request was made on the workloop thread (from a callback?).";
  case 0xE000404B: return "Error to hub on high speed bus trying to do split transaction";
  case 0xE000404E: return "Interface ref not recognized";
  case 0xE000404F: return "Pipe has stalled";
  case 0xE0004050: return "The transaction has been returned to the caller";
  case 0xE0004051: return "Transaction timed out";
  case 0xE0004056: return "Configuration Not found";
  case 0xE0004057: return "Endpoint Not found";
  case 0xE000405D: return "not enough power for selected configuration";
  case 0xE000405E: return "not enough pipes in interface";
  case 0xE000405F: return "no async port";
  case 0xE0004060: return "Too many pipes";
  case 0xE0004061: return "Pipe ref not recognized";
  case 0xFFFFFFFF: return "(Minus One: -1)";
  default: return "unknown";
  }
}

namespace USB::Descriptor {

// Steps to the next descriptor by bLength and keeps remaining as the bytes from the returned
// header to the end of the block. With 27 bytes left and a 9-byte descriptor, the next one starts
// 9 bytes on and remaining becomes 18. Null means the end or a broken length; reaching the end
// exactly leaves remaining at 0 and prints nothing.
const Header* getNext(const Header* header, unsigned& remaining) {
  if (!header) return nullptr;
  // A length of 0 would keep the walk on the same descriptor for ever.
  if (header->bLength == 0 || header->bLength > remaining) {
    libsystem::printOutputLine("invalid descriptor size: pStart->bLength = %d, uRemainingSize = %d", header->bLength,
                               static_cast<int>(remaining));
    return nullptr;
  }
  remaining -= header->bLength;
  if (remaining == 0) return nullptr;
  auto* next = reinterpret_cast<const Header*>(reinterpret_cast<const std::uint8_t*>(header) + header->bLength);
  // A single byte left cannot hold a descriptor's two-byte header either.
  if (next->bLength > remaining || remaining < 2) {
    libsystem::printOutputLine("invalid descriptor size: pNext->bLength = %d, uRemainingSize = %d", next->bLength,
                               static_cast<int>(remaining));
    // A descriptor cut off by the end of the block leaves nothing usable, so the count drops to 0
    // here; after a bad current header it stays as it was.
    remaining = 0;
    return nullptr;
  }
  return next;
}

} // namespace USB::Descriptor

} // namespace QZ::DVL2
