// The DFU status replies during a download: a device in DFU mode takes an
// image of four blocks and a closing download and answers every DFU request
// from the input. Time stands still unless the driver waits (the platform
// clock's manual face), so the poll time-outs and the bounded waits cost
// nothing.
//
// Input: the functional descriptor's attributes and wDetachTimeOut (3
// bytes), then one entry per request as it comes: DFU_GETSTATUS a length
// byte (0 to 6 bytes are sent; 7 stalls) and 6 reply bytes; DFU_GETSTATE a
// length byte (0 or 1; 2 stalls) and the state; DFU_DNLOAD a byte (odd
// stalls). An exhausted input stalls every request.

#include "DeviceInput.h"

#include <dvl2/DFUDevice.h>
#include <dvl2/Logging.h>
#include <dvl2/USBDeviceDB.h>
#include <iokit/SimBus.h>
#include <libsystem/Clock.h>
#include <sim/ScriptedDevice.h>

#include <cstring>
#include <memory>
#include <mutex>

namespace {

class StatusDevice : public iokit::SimUSBDevice {
public:
  StatusDevice(const std::uint8_t* data, std::size_t size) : m_in(data, size) {
    m_attributes = m_in.byte();
    m_detachTimeOut = m_in.u16();
  }

  iokit::SimEnumeration enumerate() override {
    iokit::SimEnumeration e;
    e.deviceDescriptor = device();
    const std::uint16_t total = 9 + 9 + 9;
    e.configurations.push_back({9, 2, static_cast<std::uint8_t>(total), 0, 1, 1, 0, 0x80, 50,
                                9, 4, 0, 0, 0, 0xFE, 1, 2, 0,
                                9, 0x21, m_attributes, static_cast<std::uint8_t>(m_detachTimeOut),
                                static_cast<std::uint8_t>(m_detachTimeOut >> 8), 64, 0, 0x10, 0x01});
    e.serial = "FUZZ-1";
    return e;
  }

  iokit::IOReturn controlRequest(iokit::SimControlRequest& r) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    r.lenDone = 0;
    if (r.bmRequestType == 0x80 && r.bRequest == 6) {
      std::vector<std::uint8_t> reply;
      if (r.wValue == 0x0100) reply = device();
      else if (r.wValue == 0x0303) reply = QZ::SIM::ScriptedDevice::stringDescriptor("FUZZ-1");
      else return iokit::kIOUSBPipeStalled;
      r.lenDone = static_cast<std::uint32_t>(std::min<std::size_t>(r.wLength, reply.size()));
      if (r.lenDone) std::memcpy(r.data, reply.data(), r.lenDone);
      return iokit::kIOReturnSuccess;
    }
    if (m_in.empty()) return iokit::kIOUSBPipeStalled;
    if (r.bmRequestType == 0x21 && r.bRequest == 1) { // DFU_DNLOAD
      if (m_in.byte() & 1) return iokit::kIOUSBPipeStalled;
      r.lenDone = r.wLength;
      return iokit::kIOReturnSuccess;
    }
    if (r.bmRequestType == 0xA1 && (r.bRequest == 3 || r.bRequest == 5)) { // DFU_GETSTATUS, DFU_GETSTATE
      const unsigned most = r.bRequest == 3 ? 6 : 1;
      const unsigned n = m_in.byte() % (most + 2);
      const std::vector<std::uint8_t> reply = m_in.bytes(most);
      if (n > most) return iokit::kIOUSBPipeStalled;
      r.lenDone = static_cast<std::uint32_t>(std::min<std::size_t>({n, r.wLength, reply.size()}));
      if (r.lenDone) std::memcpy(r.data, reply.data(), r.lenDone);
      return iokit::kIOReturnSuccess;
    }
    return iokit::kIOUSBPipeStalled;
  }

private:
  static std::vector<std::uint8_t> device() {
    return QZ::SIM::ScriptedDevice::deviceDescriptor(QZ::DVL2::makerVendorId, QZ::DVL2::updatedDFUProductId, 0x0100);
  }

  std::mutex m_mutex;
  qzfuzz::DeviceInput m_in;
  std::uint8_t m_attributes = 0;
  std::uint16_t m_detachTimeOut = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace QZ::DVL2;
  // Every wait of the driver happens on this thread, the clock's only user:
  // time jumps to the end of each wait at once.
  static libsystem::clock::ManualClock s_clock;
  auto device = std::make_shared<StatusDevice>(data, size);
  iokit::SimBus& b = qzfuzz::bus();
  b.attach(device);
  DFUDevice dfu;
  if (dfu.connect(b.serviceOf(device.get()))) {
    std::uint8_t image[64 * 3 + 10];
    for (std::size_t i = 0; i < sizeof image; ++i) image[i] = static_cast<std::uint8_t>(i * 7);
    DFU::GetStatus status{};
    (void)dfu.writeImage(image, sizeof image, status);
    (void)dfu.sendDFUAbort();
  }
  dfu.disconnect();
  b.unplug(device.get());
  b.clearTranscript(); // the bus lives across inputs: its record must not grow
  return 0;
}
