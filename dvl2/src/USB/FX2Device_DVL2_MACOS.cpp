/*
 * Asks a kernel driver for a device's ids and strings and copies them into a USBDeviceInfo.
 * getDeviceInfoForOSHandle opens a connection to the service, lets getLumenorUSBDeviceInfo repeat
 * the call until the driver has data, and closes the connection again.
 */
#include "src/USB/FX2Device_DVL2_MACOS.h"

#include "dvl2/Logging.h"
#include "gp/StringUtil.h"

#include <iokit/IOKitLib.h>
#include <libsystem/Clock.h>

#include <cstring>

namespace QZ::DVL2 {

using namespace iokit;

namespace {

constexpr const char* kCategory = "FX2Device";
constexpr UInt32 kGetDeviceInfoSelector = 3;

// A text field of the reply: up to its NUL, never past the field.
std::string field(const char (&text)[33]) {
  return GP::StringUtil::fromUTF_filter<char>(std::string(text, strnlen(text, sizeof text)));
}

} // namespace

// Makes up to four calls, with pauses of 100, 200 and 300 ms between them, so a driver without
// data blocks the caller for at least 600 ms. False means that a call failed; after the last try
// the result is true with a release number of 0.
bool FX2Device::OSImpl::getLumenorUSBDeviceInfo(unsigned connection, LumenorUSBDeviceInfo& info) {
  const int pausesMs[] = {100, 200, 300};
  for (int attempt = 0;; ++attempt) {
    // Cleared first, so that a short reply leaves no stale bytes.
    std::memset(&info, 0, sizeof info);
    // Set again for each call, because the call replaces it with the size of the reply.
    std::size_t size = sizeof info;
    kern_return_t kr = IOConnectCallMethod(connection, kGetDeviceInfoSelector, nullptr, 0, nullptr, 0, nullptr,
                                           nullptr, &info, &size);
    if (kr != KERN_SUCCESS) {
      QZ_DVL2_TRACE(Logging::eLevelDetail, kCategory, "%s: IOConnectCallMethod(GetDeviceInfo) failed with 0x%x\n",
                    static_cast<unsigned>(kr));
      return false;
    }
    if (info.releaseNumber != 0) return true;
    if (attempt == 3) {
      QZ_DVL2_TRACE(Logging::eLevelDetail, kCategory,
                    "%s: IOConnectCallMethod(GetDeviceInfo) timed out %d times -> gave up\n", 3);
      return true;
    }
    QZ_DVL2_TRACE(Logging::eLevelDetail, kCategory,
                  "%s: IOConnectCallMethod(GetDeviceInfo) timed out -> sleeping for %d ms\n", pausesMs[attempt]);
    libsystem::clock::sleepFor(std::chrono::milliseconds(pausesMs[attempt]));
  }
}

// On failure info stays untouched, and without withStrings its three text fields keep their old
// values. The port and the connection are released on the failing paths too.
bool FX2Device::getDeviceInfoForOSHandle(const USBDeviceOSHandle& handle, USBDeviceInfo& info, bool withStrings) {
  mach_port_t master = MACH_PORT_NULL;
  if (IOMasterPort(bootstrap_port, &master) != KERN_SUCCESS) return false;
  io_connect_t connection = 0;
  if (IOServiceOpen(handle, mach_task_self(), 0, &connection) != KERN_SUCCESS) {
    mach_port_deallocate(mach_task_self(), master);
    return false;
  }
  LumenorUSBDeviceInfo reply;
  bool ok = OSImpl::getLumenorUSBDeviceInfo(connection, reply);
  if (ok) {
    info.m_vendorId = reply.vendorId;
    info.m_productId = reply.productId;
    info.m_releaseNumber = reply.releaseNumber;
    if (withStrings) {
      info.m_manufacturer = field(reply.manufacturer);
      info.m_product = field(reply.productName);
      info.m_serialNumber = field(reply.serialNumber);
    }
  }
  IOServiceClose(connection);
  mach_port_deallocate(mach_task_self(), master);
  return ok;
}

} // namespace QZ::DVL2
