/*
 * Tests the USB device class from status texts and descriptor walking up to real connections on
 * the simulated bus. Connecting takes a service handle, opens its interface, reads the identity
 * and calls a hook; control transfers then work until the device is disconnected or destroyed.
 * Several devices send wrong lengths, stall or return odd strings, to show what the identity
 * reader accepts and what it leaves empty. The last test runs transfers on a worker thread while
 * the main thread scans the same bus.
 */
#include "dvl2/USBDevice.h"
#include "dvl2/USBDeviceFactory.h"

#include "SimFixture.h"

#include <iokit/LibusbHost.h>
#include <sim/BrevikArc.h>
#include <sim/ScriptedDevice.h>

#include <gtest/gtest.h>

#include <cstring>

using namespace QZ::DVL2;
using QZ::SIM::BrevikArc;
using QZ::SIM::ScriptedDevice;

namespace {

// Opens devices through the base class's opening sequence.
class TestDevice : public USBDevice {
public:
  using USBDevice::connectToService;
  using USBDevice::getConfigurationBlock;
  // Counts calls of the hook: one after the first successful connect, none when opening fails.
  int postConnects = 0;

protected:
  void postConnect() override { ++postConnects; }
};

using Reply = ScriptedDevice::Reply;

// A device with three strings, to be told lies afterwards.
std::shared_ptr<ScriptedDevice> honestDevice(std::uint16_t vendor, std::uint16_t product, const std::string& serial) {
  iokit::SimEnumeration e;
  e.deviceDescriptor = ScriptedDevice::deviceDescriptor(vendor, product, 0x0102);
  // A bare configuration descriptor: 9 bytes long, type 2, total length 9 and no interfaces.
  e.configurations.push_back({9, 2, 9, 0, 0, 1, 0, 0x80, 50});
  auto d = std::make_shared<ScriptedDevice>(e);
  d->setReply(0x80, 6, 0x0100, Reply{e.deviceDescriptor});
  // String requests have type 3 in the high byte of the value and the index in the low one: 1 for
  // the manufacturer, 2 for the product, 3 for the serial.
  d->setReply(0x80, 6, 0x0301, Reply{ScriptedDevice::stringDescriptor("Maker")});
  d->setReply(0x80, 6, 0x0302, Reply{ScriptedDevice::stringDescriptor("Gadget")});
  d->setReply(0x80, 6, 0x0303, Reply{ScriptedDevice::stringDescriptor(serial)});
  return d;
}

class USBDeviceTest : public TEST::SimBusFixture {};

} // namespace

TEST(USBDeviceStatus, TextsOfStatusCodes) {
  const struct {
    USBDevice::Status code;
    const char* text;
  } cases[] = {
      {0x00000000, "success"},
      {0x0BADBABE, "device not connected"},
      {0xE0000001, "kIOReturnInvalid: should never be seen"},
      {0xE00002C0, "no such device"},
      {0xE00002CA, "General I/O error"},
      {0xE00002D6, "I/O Timeout"},
      {0xE00002ED, "device not responding"},
      {0xE000400E, "Transaction not sent"},
      {0xE000400F, "Transaction not sent"},
      {0xE000404A, "A synchronous USB request was made on the workloop thread (from a callback?)."},
      {0xE000404F, "Pipe has stalled"},
      {0xE0004051, "Transaction timed out"},
      {0xE0004061, "Pipe ref not recognized"},
      {0xFFFFFFFF, "(Minus One: -1)"},
      {0xE00002CB, "unknown"}, // a gap in the table
      {0xE00002DC, "unknown"},
      {0x00000001, "unknown"},
  };
  // The hex format applies to the code printed when a comparison fails.
  for (auto& c : cases) EXPECT_STREQ(USBDevice::statusAsString(c.code), c.text) << std::hex << c.code;
}

TEST(USBDeviceStatus, EveryLibusbErrorOfTheHostHasAText) {
  // libusb numbers its errors from -1 down to -12, with -99 for anything else. Each must translate
  // into a status that the text table knows, or messages would only say "unknown".
  for (int e = -12; e <= -1; ++e)
    EXPECT_STRNE(USBDevice::statusAsString(static_cast<USBDevice::Status>(iokit::ioReturnFromLibusb(e))), "unknown")
        << e;
  EXPECT_STRNE(USBDevice::statusAsString(static_cast<USBDevice::Status>(iokit::ioReturnFromLibusb(-99))), "unknown");
}

TEST(USBDescriptorWalk, StepsThroughABlockAndStopsAtLengthsThatDoNotFit) {
  using USB::Descriptor::Header;
  using USB::Descriptor::getNext;
  // Three descriptors of 9, 3 and 2 bytes, 14 in all.
  const std::uint8_t block[] = {9, 2, 0, 0, 0, 0, 0, 0, 0, 3, 4, 0, 2, 5};
  // Counts the bytes from the current header to the end of the block. Each step takes off the
  // current length: 14 becomes 5, then 2, then 0.
  unsigned remaining = sizeof block;
  auto* h = reinterpret_cast<const Header*>(block);
  const Header* n = getNext(h, remaining);
  ASSERT_EQ(reinterpret_cast<const std::uint8_t*>(n), block + 9);
  EXPECT_EQ(remaining, 5u);
  n = getNext(n, remaining);
  ASSERT_EQ(reinterpret_cast<const std::uint8_t*>(n), block + 12);
  EXPECT_EQ(remaining, 2u);
  EXPECT_EQ(getNext(n, remaining), nullptr); // end of block
  EXPECT_EQ(remaining, 0u);

  ::testing::internal::CaptureStdout();
  // After the first 9 bytes 3 are left, but the next descriptor claims 7. The walk ends and the
  // count drops to 0, so a caller looping on it stops as well.
  const std::uint8_t tooLong[] = {9, 2, 0, 0, 0, 0, 0, 0, 0, 7, 4, 0};
  remaining = sizeof tooLong;
  EXPECT_EQ(getNext(reinterpret_cast<const Header*>(tooLong), remaining), nullptr);
  EXPECT_EQ(remaining, 0u);
  // A length of 0 would never advance, so the walk has to refuse the starting descriptor itself.
  const std::uint8_t zero[] = {0, 2};
  remaining = sizeof zero;
  EXPECT_EQ(getNext(reinterpret_cast<const Header*>(zero), remaining), nullptr);
  // The last byte claims length 1, which fits into what is left but is too short for a header of
  // length and type.
  const std::uint8_t oneByteLeft[] = {2, 2, 1};
  remaining = sizeof oneByteLeft;
  EXPECT_EQ(getNext(reinterpret_cast<const Header*>(oneByteLeft), remaining), nullptr);
  // A null start gives null without a message; the captured output holds just the three complaints
  // from above.
  EXPECT_EQ(getNext(nullptr, remaining), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "invalid descriptor size: pNext->bLength = 7, uRemainingSize = 3\n"
            "invalid descriptor size: pStart->bLength = 0, uRemainingSize = 2\n"
            "invalid descriptor size: pNext->bLength = 1, uRemainingSize = 1\n");
}

TEST_F(USBDeviceTest, ARequestWithoutAnOpenDeviceSendsNothing) {
  TestDevice device;
  std::uint8_t byte = 0;
  // The preset 77 shows that a refused request leaves wLenDone untouched, so callers must look at
  // the status before using it.
  USBDevice::Request r{0x80, 0, 0, 0, 1, &byte, 77};
  EXPECT_EQ(device.controlTransfer(r), USBDevice::kStatusNotConnected);
  EXPECT_EQ(r.wLenDone, 77u);
  device.disconnect(); // harmless
  EXPECT_FALSE(device.isConnected());
  EXPECT_TRUE(bus->transcript().empty());
}

TEST_F(USBDeviceTest, ConnectReadsTheIdentityAndDisconnectGivesTheServiceBack) {
  auto arc = BrevikArc::create();
  arc->plugInto(bus);
  auto p = arc->personality();
  TestDevice device;
  iokit::io_service_t service = bus->serviceOf(arc.get());
  ASSERT_TRUE(device.connectToService(service));
  EXPECT_TRUE(device.isConnected());
  EXPECT_EQ(device.getHandle(), service);
  EXPECT_EQ(device.postConnects, 1);
  const USBDeviceInfo& info = device.getDeviceInfo();
  EXPECT_EQ(info.m_vendorId, p.vendorId);
  EXPECT_EQ(info.m_productId, p.productId);
  EXPECT_EQ(info.m_releaseNumber, p.release);
  EXPECT_EQ(info.m_manufacturer, p.manufacturer);
  EXPECT_EQ(info.m_product, p.product);
  EXPECT_EQ(info.m_serialNumber, p.serial);
  EXPECT_EQ(bus->counts().clientReferences, 1);

  const std::uint8_t* block = nullptr;
  std::uint16_t total = 0;
  ASSERT_TRUE(device.getConfigurationBlock(block, total));
  // The block must match the controller's application-mode configuration byte for byte, including
  // its length.
  EXPECT_EQ(std::vector<std::uint8_t>(block, block + total), arc->configurationBlock(QZ::SIM::eMode::eApplication));

  // Connecting again replaces the connection.
  ASSERT_TRUE(device.connectToService(service));
  // Still one reference and one interface: the earlier connection was given back and not just
  // overwritten.
  EXPECT_EQ(bus->counts().clientReferences, 1);
  EXPECT_EQ(bus->counts().interfaces, 1);

  device.disconnect();
  EXPECT_FALSE(device.isConnected());
  EXPECT_EQ(device.getHandle(), 0u);
  EXPECT_EQ(device.getDeviceInfo().m_serialNumber, p.serial); // the identity stays
  EXPECT_FALSE(device.getConfigurationBlock(block, total));
  std::uint8_t b[2];
  USBDevice::Request r{0xC0, 0xB3, 0, 0x1D, 2, b, 0};
  EXPECT_EQ(device.controlTransfer(r), USBDevice::kStatusNotConnected);
}

TEST_F(USBDeviceTest, ControlTransfersCarryTheSetupAndReportBytesDone) {
  auto arc = BrevikArc::create();
  arc->plugInto(bus);
  TestDevice device;
  ASSERT_TRUE(device.connectToService(bus->serviceOf(arc.get())));
  // Connecting reads descriptors and so makes requests of its own. Clearing them leaves exactly
  // the two transfers below.
  bus->clearTranscript();
  std::uint8_t v[4] = {};
  // Asks for 4 bytes where the controller has 2. The setup keeps the requested 4, and wLenDone
  // reports the 2 that came.
  USBDevice::Request r{0xC0, 0xB3, 0, 0x1D, 4, v, 0};
  EXPECT_EQ(device.controlTransfer(r), USBDevice::kStatusSuccess);
  EXPECT_EQ(r.wLenDone, 2u);
  // The version arrives low byte first, so the second byte is shifted up by eight bits.
  EXPECT_EQ(v[0] | v[1] << 8, arc->personality().customImageVersions[1]);
  // The controller stalls on this index. A failed transfer returns the bus status and, like the
  // refused one, does not write wLenDone, so 99 remains.
  USBDevice::Request stall{0xC0, 0xB3, 0, 0x30, 2, v, 99};
  EXPECT_EQ(device.controlTransfer(stall), static_cast<USBDevice::Status>(iokit::kIOUSBPipeStalled));
  EXPECT_EQ(stall.wLenDone, 99u);
  auto t = bus->transcript();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].bmRequestType, 0xC0);
  EXPECT_EQ(t[0].bRequest, 0xB3);
  EXPECT_EQ(t[0].wIndex, 0x1D);
  EXPECT_EQ(t[0].wLength, 4);
  device.disconnect();
}

TEST_F(USBDeviceTest, AServiceWithoutADeviceInterfaceDoesNotOpen) {
  auto arc = BrevikArc::create();
  arc->plugInto(bus);
  TestDevice device;
  // The HID service exists but cannot be opened as a USB device. The failure must leave no handle
  // and no references, which the fixture checks at the end, and the hook must not run.
  EXPECT_FALSE(device.connectToService(bus->serviceOf(arc.get(), "IOHIDDevice")));
  EXPECT_FALSE(device.isConnected());
  EXPECT_EQ(device.getHandle(), 0u);
  EXPECT_EQ(device.postConnects, 0);
  EXPECT_FALSE(device.connectToService(0x7FFFFFF1));
}

// Identity reading from devices that lie.
struct LyingCase {
  const char* name;
  std::uint16_t wValue; // the request told to lie
  Reply reply;
  // False only if the device descriptor cannot be used. A bad string just comes out empty, and the
  // read still succeeds.
  bool readOk;
  // What the field must hold afterwards, also when the read fails; the "stale" text set beforehand
  // must not survive.
  const char* manufacturer;
  const char* serial;
};

// Found by googletest through its name and signature; it makes failures show the case's name
// rather than the raw bytes of the struct.
void PrintTo(const LyingCase& c, std::ostream* os) { *os << c.name; }

class LyingDeviceTest : public USBDeviceTest, public ::testing::WithParamInterface<LyingCase> {};

TEST_P(LyingDeviceTest, LengthsAreTheSmallerOfWhatIsSaidAndWhatCame) {
  const LyingCase& c = GetParam();
  auto d = honestDevice(0x1111, 0x2222, "SERIAL42");
  // Replaces one honest reply and leaves the others, so a wrong result can be traced to that
  // single lie.
  d->setReply(0x80, 6, c.wValue, c.reply);
  bus->attach(d);
  USBDeviceInfo info;
  // USB reads clear old texts, even if they fail. The HID reader differs: it keeps the old value
  // when a property is absent.
  info.m_manufacturer = "stale";
  info.m_serialNumber = "stale";
  USBDeviceFilter filter(eUSBDevice, "", "IOUSBDevice", 0, 0);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(USBDeviceFactory::getDeviceInfoForOSHandleWithFilter(bus->serviceOf(d.get()), filter, info, true),
            c.readOk);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(info.m_vendorId, 0x1111); // the getters answer whatever the descriptors say
  EXPECT_EQ(info.m_productId, 0x2222);
  EXPECT_EQ(info.m_releaseNumber, 0x0102);
  EXPECT_EQ(info.m_manufacturer, c.manufacturer);
  EXPECT_EQ(info.m_serialNumber, c.serial);
}

std::vector<std::uint8_t> bytes(std::initializer_list<std::uint8_t> b) { return b; }

// In a reply the second value is the status and the third the number of bytes really sent. Text
// length is the smaller of the two lengths minus the 2 header bytes, halved: a string of length 3
// leaves one byte, which is no full unit, so the text is empty. A device descriptor needs all 18
// bytes by both measures.
INSTANTIATE_TEST_SUITE_P(
    Identity, LyingDeviceTest,
    ::testing::Values(
        LyingCase{"honest", 0x0301, Reply{ScriptedDevice::stringDescriptor("Maker")}, true, "Maker", "SERIAL42"},
        // The string says 12 bytes but only 6 came: two units, nothing of what the buffer held before.
        LyingCase{"stringLongerThanSent", 0x0301, Reply{bytes({12, 3, 'M', 0, 'a', 0, 'k', 0, 'e', 0, 'r', 0}), 0, 6u},
                  true, "Ma", "SERIAL42"},
        LyingCase{"stringOfLengthTwo", 0x0301, Reply{bytes({2, 3})}, true, "", "SERIAL42"},
        LyingCase{"stringOfLengthThree", 0x0301, Reply{bytes({3, 3, 'M'})}, true, "", "SERIAL42"},
        LyingCase{"stringOfLengthOne", 0x0301, Reply{bytes({1, 3})}, true, "", "SERIAL42"},
        LyingCase{"stringOfWrongType", 0x0301, Reply{bytes({4, 4, 'M', 0})}, true, "", "SERIAL42"},
        LyingCase{"stringOfOneByte", 0x0301, Reply{bytes({12})}, true, "", "SERIAL42"},
        LyingCase{"stringStalls", 0x0303, Reply{{}, iokit::kIOUSBPipeStalled}, true, "Maker", ""},
        // The device descriptor says 18 but 17 came; or says 17.
        LyingCase{"deviceDescriptorShortTransfer", 0x0100,
                  Reply{ScriptedDevice::deviceDescriptor(0x1111, 0x2222, 0x0102), 0, 17u}, false, "", ""},
        LyingCase{"deviceDescriptorShortLength", 0x0100,
                  Reply{bytes({17, 1, 0, 2, 0, 0, 0, 64, 0x11, 0x11, 0x22, 0x22, 2, 1, 1, 2, 3, 1})}, false, "", ""},
        LyingCase{"deviceDescriptorStalls", 0x0100, Reply{{}, iokit::kIOUSBPipeStalled}, false, "", ""},
        // String index 0 for the manufacturer: no request, an empty string.
        LyingCase{"noManufacturerIndex", 0x0100,
                  Reply{bytes({18, 1, 0, 2, 0, 0, 0, 64, 0x11, 0x11, 0x22, 0x22, 2, 1, 0, 2, 3, 1})}, true, "",
                  "SERIAL42"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(USBDeviceTest, AFailedDescriptorReadDoesNotKeepThePreviousDevicesSerial) {
  auto first = honestDevice(0x1111, 0x0001, "FIRST-1");
  auto second = honestDevice(0x1111, 0x0002, "SECOND-2");
  // Only the descriptor read fails. The ids come from the getters, so the new product id still
  // appears while the strings must turn empty.
  second->setReply(0x80, 6, 0x0100, Reply{{}, iokit::kIOUSBPipeStalled});
  bus->attach(first);
  bus->attach(second);
  TestDevice device;
  // Fills the object with a serial first, so that there is something the second connect could
  // wrongly keep.
  ASSERT_TRUE(device.connectToService(bus->serviceOf(first.get())));
  EXPECT_EQ(device.getDeviceInfo().m_serialNumber, "FIRST-1");
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(device.connectToService(bus->serviceOf(second.get()))); // the connection stands
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "getDeviceDescriptor() failed with status 0xe000404f (Pipe has stalled)\n");
  EXPECT_EQ(device.getDeviceInfo().m_productId, 0x0002);
  EXPECT_EQ(device.getDeviceInfo().m_serialNumber, "");
  EXPECT_EQ(device.getDeviceInfo().m_manufacturer, "");
  device.disconnect();
}

TEST_F(USBDeviceTest, NonAsciiStringsConvertToUtf8) {
  auto d = honestDevice(1, 2, "x");
  // Eight bytes minus the header are three units, low byte first: 0x00FC becomes C3 BC, and the
  // pair 0xD83D 0xDE00 joins to one character of four bytes, F0 9F 98 80.
  d->setReply(0x80, 6, 0x0301, Reply{bytes({8, 3, 0xFC, 0x00, 0x3D, 0xD8, 0x00, 0xDE})}); // ü, U+1F600
  // 0xD800 needs a low surrogate after it but is followed by 'a'. It is dropped alone, and the 'a'
  // stays.
  d->setReply(0x80, 6, 0x0302, Reply{bytes({6, 3, 0x00, 0xD8, 'a', 0})});                 // lone surrogate dropped
  bus->attach(d);
  USBDeviceInfo info;
  ASSERT_TRUE(USBDeviceFactory::getDeviceInfoForOSHandleWithFilter(
      bus->serviceOf(d.get()), USBDeviceFilter(eUSBInterfaceDevice, "", "IOUSBDevice", 0, 0), info, true));
  EXPECT_EQ(info.m_manufacturer, "\xC3\xBC\xF0\x9F\x98\x80");
  EXPECT_EQ(info.m_product, "a");
}

TEST_F(USBDeviceTest, AWorkerTransfersWhileTheMainThreadScans) {
  auto arc = BrevikArc::create();
  arc->plugInto(bus);
  auto device = std::make_unique<TestDevice>();
  ASSERT_TRUE(device->connectToService(bus->serviceOf(arc.get())));
  // Removes the requests made while connecting, so that the count at the end covers the worker
  // alone.
  bus->clearTranscript();
  // Written by the worker and read here after the join; the worker only counts, and the check is
  // made on the main thread.
  std::atomic<int> failures{0};
  std::thread worker([&] {
    for (int i = 0; i < 300; ++i) {
      std::uint8_t v[2] = {};
      USBDevice::Request r{0xC0, 0xB3, 0, 0x1D, 2, v, 0};
      if (device->controlTransfer(r) != USBDevice::kStatusSuccess || r.wLenDone != 2) ++failures;
    }
  });
  // With vendor and product both set, the registry does the matching and the scan sends no
  // requests of its own.
  USBDeviceFilter filter(eUSBInterfaceDevice, "", "IOUSBDevice", arc->personality().vendorId,
                         arc->personality().productId);
  for (int i = 0; i < 50; ++i) {
    int found = 0;
    USBDeviceFactory factory;
    factory.setCallbacks([&](const USBDeviceOSHandle&, const USBDeviceFilter&) { ++found; }, nullptr);
    EXPECT_TRUE(factory.initWithDeviceFilter(filter, false));
    EXPECT_EQ(found, 1);
  }
  // Has to come before the device is destroyed, because the worker uses it by reference.
  worker.join();
  EXPECT_EQ(failures, 0);
  auto t = bus->transcript();
  // Exactly the worker's 300 transfers: the 50 scans added nothing and no transfer was lost.
  ASSERT_EQ(t.size(), 300u);
  EXPECT_NE(t.front().thread, std::this_thread::get_id());
  device.reset(); // destroyed while connected: gives the service and interface back
}
