// The USB descriptors and the configuration block as a device hands them to
// the USB library, through the scripted device on the simulated bus: the
// device descriptor (enumerated and replied), the configuration block and the
// three strings come from the input, each cut short or misreported as the
// input says. The library then reads the identity, connects the device as a
// DFU device (walking the configuration block) and scans for it.
//
// Input: a flags byte, the device descriptor (short chunk), the
// configuration block (long chunk), strings 1 to 3 (short chunks), then the
// bytes-done values reported for the descriptor and string replies.

#include "DeviceInput.h"

#include <dvl2/DFUDevice.h>
#include <dvl2/Logging.h>
#include <dvl2/USBDeviceFactory.h>
#include <iokit/SimBus.h>
#include <sim/ScriptedDevice.h>

#include <memory>
#include <optional>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace QZ::DVL2;
  using QZ::SIM::ScriptedDevice;
  qzfuzz::DeviceInput in(data, size);
  const std::uint8_t flags = in.byte();
  iokit::SimEnumeration e;
  e.deviceDescriptor = in.shortChunk();
  e.configurations.push_back(in.longChunk());
  if (flags & 1) e.configurations.push_back(in.longChunk());
  e.serial = "fuzz";
  std::vector<std::uint8_t> strings[3] = {in.shortChunk(), in.shortChunk(), in.shortChunk()};
  auto lenDone = [&](std::uint8_t bit) -> std::optional<std::uint32_t> {
    if (!(flags & bit)) return std::nullopt;
    return in.byte();
  };

  auto device = std::make_shared<ScriptedDevice>(e);
  device->setReply(0x80, 6, 0x0100, ScriptedDevice::Reply(e.deviceDescriptor, iokit::kIOReturnSuccess, lenDone(2)));
  for (std::uint16_t i = 0; i < 3; ++i)
    device->setReply(0x80, 6, static_cast<std::uint16_t>(0x0301 + i),
                     ScriptedDevice::Reply(strings[i], iokit::kIOReturnSuccess, lenDone(static_cast<std::uint8_t>(4 << i))));
  device->setReply(0xC0, 0xB3, 0, ScriptedDevice::Reply(in.bytes(2)));

  iokit::SimBus& b = qzfuzz::bus();
  b.attach(device);
  const iokit::io_service_t service = b.serviceOf(device.get());
  if (service) {
    USBDeviceInfo info;
    USBDeviceFactory::getDeviceInfoForOSHandleWithFilter(service, USBDeviceFilter(eUSBDevice, "", "IOUSBDevice", 0, 0),
                                                         info, true);
    DFUDevice dfu;
    if (dfu.connect(service)) (void)dfu.queryDFUInfo();
    unsigned version = 0;
    (void)dfu.getCustomImageVersion(0, version);
    dfu.disconnect();

    USBDeviceFactory factory;
    int found = 0;
    factory.setCallbacks([&](const USBDeviceOSHandle&, const USBDeviceFilter&) { ++found; }, nullptr);
    factory.initWithDeviceFilter(USBDeviceFilter(eUSBInterfaceDevice, "", "IOUSBDevice", 0, 0), false);
    factory.deInit();
  }
  b.unplug(device.get());
  b.clearTranscript(); // the bus lives across inputs: its record must not grow
  return 0;
}
