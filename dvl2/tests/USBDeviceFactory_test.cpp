/*
 * Runs device scans and identity reads against a simulated bus that holds one full controller and
 * four scripted devices. A scan sets callbacks, starts the factory with a filter and collects the
 * handles reported; a one-shot scan must leave no bus object behind, while a watching factory
 * keeps its services until it is stopped, restarted or destroyed. Identity reads go to a different
 * reader depending on the filter's type, and the one for the legacy driver retries with growing
 * pauses on the simulated clock. HID identities land in a static cache guarded by a mutex, which
 * tests lock before looking inside.
 */
#include "dvl2/Logging.h"
#include "dvl2/USBDeviceDB.h"
#include "dvl2/USBDeviceFactory.h"

#include "SimFixture.h"
#include "src/USB/FX2Device_DVL2_MACOS.h"
#include "src/USB/HIDDevice_DVL2_MACOS.h"

#include <sim/BrevikArc.h>
#include <sim/ScriptedDevice.h>

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

using namespace QZ::DVL2;
using QZ::SIM::BrevikArc;
using QZ::SIM::ScriptedDevice;
using iokit::io_service_t;
namespace clk = libsystem::clock;

namespace {

// Names the driver class of the legacy device. The bus lists the device under this class as a
// service of its own, next to its plain USB service.
constexpr const char* kLegacyClass = "de_lumenor_driver_QZUSBAudioDevice";

// Builds the raw bytes the legacy driver would return. The struct starts zeroed and each text is
// copied with one byte to spare, so all three texts end in a terminator. A release of 0 has a
// meaning for the reader: it takes such a reply as "no data yet" and asks again.
std::vector<std::uint8_t> lumenorReply(std::uint16_t vendor, std::uint16_t product, std::uint16_t release,
                                       const char* serial) {
  LumenorUSBDeviceInfo info{};
  info.vendorId = vendor;
  info.productId = product;
  info.releaseNumber = release;
  std::strncpy(info.serialNumber, serial, sizeof info.serialNumber - 1);
  std::strncpy(info.productName, "Lumenor Audio", sizeof info.productName - 1);
  std::strncpy(info.manufacturer, "Lumenor", sizeof info.manufacturer - 1);
  auto* p = reinterpret_cast<const std::uint8_t*>(&info);
  return std::vector<std::uint8_t>(p, p + sizeof info);
}

std::shared_ptr<ScriptedDevice> scripted(std::uint16_t vendor, std::uint16_t product, std::string driverClass = {}) {
  iokit::SimEnumeration e;
  e.deviceDescriptor = ScriptedDevice::deviceDescriptor(vendor, product, 0x0100);
  e.driverClass = std::move(driverClass);
  auto d = std::make_shared<ScriptedDevice>(e);
  // Request 6 with value 0x0100 asks for the device descriptor: type 1 in the high byte, index 0
  // in the low one. No string replies are set up here.
  d->setReply(0x80, 6, 0x0100, ScriptedDevice::Reply(e.deviceDescriptor));
  return d;
}

struct Seen {
  io_service_t handle;
  eUSBDeviceType type;
};

// Fills the bus so that each filter field matters: one device shares the controller's vendor, one
// only its product id, and two carry driver classes of their own.
class FactoryTest : public TEST::SimBusFixture {
protected:
  void SetUp() override {
    SimBusFixture::SetUp();
    arc = BrevikArc::create();
    arc->plugInto(bus);
    sameVendor = scripted(makerVendorId, 0x1234);
    // Has the controller's product id under another vendor, so a filter by product alone must find
    // two devices and one by vendor must skip this one.
    otherVendor = scripted(0x0BAD, updatedProductId);
    legacy = scripted(makerVendorId, 0x4300, kLegacyClass);
    // The release is not 0, so the reader accepts the first reply and tests that don't care about
    // retries see no pauses.
    legacy->setUserClientReplies({lumenorReply(makerVendorId, 0x4300, 0x0101, "LEG-1")});
    other = scripted(makerVendorId, 0x0001, "SomeOtherClass");
    // The order counts: the scans are expected to report the services in the order of attachment,
    // with the controller first.
    for (auto& d : {sameVendor, otherVendor, legacy, other}) bus->attach(d);
  }
  void TearDown() override {
    {
      // The cache is static and would otherwise outlive the bus whose handles are its keys. The
      // inner block releases the mutex before the base class tears the bus down.
      std::lock_guard<std::mutex> lock(HIDDevice::OSImpl::s_csHIDDeviceInfos);
      HIDDevice::OSImpl::s_mapHIDDeviceInfos.clear();
    }
    SimBusFixture::TearDown(); // checks that everything was given back
  }

  // One scan; what it reported.
  std::vector<Seen> scan(const USBDeviceFilter& filter, bool* result = nullptr) {
    // Declared before the factory so that it outlives the callback, which holds a reference to it.
    std::vector<Seen> seen;
    USBDeviceFactory factory;
    // Has to come before the start: devices already present are reported during
    // initWithDeviceFilter itself, without a run loop.
    factory.setCallbacks(
        [&](const USBDeviceOSHandle& h, const USBDeviceFilter& f) { seen.push_back({h, f.m_type}); }, nullptr);
    bool r = factory.initWithDeviceFilter(filter, false);
    if (result) *result = r;
    // A start that reports failure must not leave the factory marked as initialised.
    EXPECT_FALSE(factory.isInitialised() && !r);
    return seen;
  }

  std::shared_ptr<BrevikArc> arc;
  std::shared_ptr<ScriptedDevice> sameVendor, otherVendor, legacy, other;
};

} // namespace

TEST_F(FactoryTest, AOneShotScanReportsExactlyTheDevicesPresentAndGivesEverythingBack) {
  // One device can stand behind several services, and each has its own handle. The controller has
  // a USB and a HID service, the legacy device a USB and a driver service, so comparing handles
  // shows which of them a filter picked.
  const io_service_t arcUSB = bus->serviceOf(arc.get()), arcHID = bus->serviceOf(arc.get(), "IOHIDDevice"),
                     sameUSB = bus->serviceOf(sameVendor.get()), otherUSB = bus->serviceOf(otherVendor.get()),
                     legacyUSB = bus->serviceOf(legacy.get()), legacyDriver = bus->serviceOf(legacy.get(), kLegacyClass),
                     otherUSB2 = bus->serviceOf(other.get()), otherDriver = bus->serviceOf(other.get(), "SomeOtherClass");
  const struct {
    const char* name;
    USBDeviceFilter filter;
    std::vector<io_service_t> expected;
    // The type the callback receives, which may differ from the one in the filter: scanning the
    // HID class gives eHIDDevice and the legacy class gives eFX2Device, though both filters say
    // eUSBDevice.
    eUSBDeviceType type;
    bool identityRequests; // whether the handler read identities over the bus
  } cases[] = {
      {"every USB device", USBDeviceDB::USBDevices, {arcUSB, sameUSB, otherUSB, legacyUSB, otherUSB2}, eUSBDevice, false},
      {"vendor only", USBDeviceDB::QZUSBDevices, {arcUSB, sameUSB, legacyUSB, otherUSB2}, eUSBDevice, false},
      {"vendor and product: the registry matches", USBDeviceDB::BrevikArcDFU, {arcUSB}, eUSBInterfaceDevice, false},
      {"product only", USBDeviceFilter(eUSBDevice, "", "IOUSBDevice", 0, updatedProductId), {arcUSB, otherUSB},
       eUSBDevice, false},
      {"HID, whatever the filter's type", USBDeviceFilter(eUSBDevice, "", "IOHIDDevice", 0, 0), {arcHID}, eHIDDevice,
       false},
      {"HID with ids", USBDeviceDB::BrevikArc, {arcHID}, eHIDDevice, false},
      {"HID of another product", USBDeviceFilter(eHIDDevice, "", "IOHIDDevice", makerVendorId, 0x1111), {},
       eHIDDevice, false},
      {"legacy driver", USBDeviceFilter(eUSBDevice, "", kLegacyClass, makerVendorId, 0x4300), {legacyDriver},
       eFX2Device, false},
      {"legacy driver, other product", USBDeviceFilter(eUSBDevice, "", kLegacyClass, makerVendorId, 0x4301), {},
       eFX2Device, false},
      {"another class: no id check", USBDeviceFilter(eUSBInterfaceDevice, "", "SomeOtherClass", 0x0BAD, 0x9999),
       {otherDriver}, eUSBInterfaceDevice, false},
      {"nothing matches", USBDeviceFilter(eUSBInterfaceDevice, "", "IOUSBDevice", makerVendorId, 0x7777), {},
       eUSBInterfaceDevice, false},
  };
  for (const auto& c : cases) {
    // Without this, requests made by an earlier case would count against the current one.
    bus->clearTranscript();
    bool result = false;
    std::vector<Seen> seen = scan(c.filter, &result);
    EXPECT_TRUE(result) << c.name;
    std::vector<io_service_t> handles;
    for (auto& s : seen) {
      handles.push_back(s.handle);
      EXPECT_EQ(s.type, c.type) << c.name;
    }
    // Compares whole lists, so a device reported twice or in another order fails as well.
    EXPECT_EQ(handles, c.expected) << c.name;
    // Identities in the handler come from the getters, the registry or the driver: no requests.
    EXPECT_EQ(!bus->transcript().empty(), c.identityRequests) << c.name;
    auto counts = bus->counts();
    EXPECT_EQ(counts.clientReferences, 0) << c.name;
    EXPECT_EQ(counts.iterators, 0) << c.name;
    EXPECT_EQ(counts.registryConnections, 0) << c.name;
    EXPECT_EQ(counts.notificationPorts, 0) << c.name;
    EXPECT_EQ(counts.connections, 0) << c.name;
  }
  EXPECT_EQ(USBDeviceDB::BrevikArcDFU.m_type, eUSBInterfaceDevice);
}

TEST_F(FactoryTest, ScansThatCannotStart) {
  bool result = true;
  EXPECT_TRUE(scan(USBDeviceFilter(eUSBDevice, "", "", 0, 0), &result).empty());
  EXPECT_FALSE(result);
  // Null texts must behave like the empty ones above: without a class name there is nothing to
  // match, and the start fails.
  EXPECT_TRUE(scan(USBDeviceFilter(eUSBDevice, nullptr, nullptr, 0, 0), &result).empty());
  EXPECT_FALSE(result);
  // Stays off for the rest of the test, so this case has to be the last.
  bus->setRegistryAvailable(false);
  EXPECT_TRUE(scan(USBDeviceDB::USBDevices, &result).empty());
  EXPECT_FALSE(result);
}

TEST_F(FactoryTest, WatchingHoldsItsServicesUntilDeInitAndARestartStopsThePreviousMatch) {
  auto factory = std::make_unique<USBDeviceFactory>();
  int added = 0;
  factory->setCallbacks([&](const USBDeviceOSHandle&, const USBDeviceFilter&) { ++added; }, nullptr);
  EXPECT_TRUE(factory->initWithDeviceFilter(USBDeviceDB::QZUSBDevices, true));
  EXPECT_TRUE(factory->isInitialised());
  // The controller, sameVendor, legacy and other all carry the maker's vendor id.
  EXPECT_EQ(added, 4);
  auto c = bus->counts();
  // The four reported, the one of another vendor (held, unreported), the two iterators.
  EXPECT_EQ(c.clientReferences, 5 + 2);
  EXPECT_EQ(c.notificationPorts, 1);
  EXPECT_EQ(c.registryConnections, 0);
  EXPECT_TRUE(factory->initWithDeviceFilter(USBDeviceDB::BrevikArcDFU, true));
  EXPECT_EQ(added, 5);
  // The restart gave back the seven references of the first match. This filter names vendor and
  // product, so the registry returns the controller alone and no unreported service is held.
  EXPECT_EQ(bus->counts().clientReferences, 1 + 2);
  factory->deInit();
  EXPECT_FALSE(factory->isInitialised());
  EXPECT_EQ(bus->counts().clientReferences, 0);
  // A factory can be started again after deInit. It is left running on purpose so that the
  // destructor has a match to stop.
  EXPECT_TRUE(factory->initWithDeviceFilter(USBDeviceDB::BrevikArcDFU, true));
  factory.reset(); // the destructor stops the match too
  EXPECT_EQ(bus->counts().clientReferences, 0);
}

TEST_F(FactoryTest, IdentityByTheFilterType) {
  USBDeviceInfo info;
  // The last argument asks for the strings. With false, a USB read fills in the ids and leaves the
  // serial empty, whereas the HID reader below delivers its strings regardless.
  ASSERT_TRUE(USBDeviceFactory::getDeviceInfoForOSHandleWithFilter(bus->serviceOf(arc.get()), USBDeviceDB::BrevikArcDFU,
                                                                   info, false));
  EXPECT_EQ(info.m_productId, updatedProductId);
  EXPECT_EQ(info.m_serialNumber, "");

  USBDeviceInfo hid;
  hid.m_serialNumber = "kept";
  io_service_t hidService = bus->serviceOf(arc.get(), "IOHIDDevice");
  ASSERT_TRUE(USBDeviceFactory::getDeviceInfoForOSHandleWithFilter(hidService, USBDeviceDB::BrevikArc, hid, false));
  EXPECT_EQ(hid.m_vendorId, makerVendorId);
  EXPECT_EQ(hid.m_releaseNumber, arc->personality().release);
  EXPECT_EQ(hid.m_serialNumber, arc->personality().serial); // strings are always read
  {
    std::lock_guard<std::mutex> lock(HIDDevice::OSImpl::s_csHIDDeviceInfos);
    // Reading a HID identity also stores it in the cache, keyed by the service handle.
    EXPECT_EQ(HIDDevice::OSImpl::s_mapHIDDeviceInfos.count(hidService), 1u);
  }

  USBDeviceInfo legacyInfo;
  // The ids in this filter are 0 and the read still succeeds: here only the type matters, as it
  // selects the reader.
  ASSERT_TRUE(USBDeviceFactory::getDeviceInfoForOSHandleWithFilter(
      bus->serviceOf(legacy.get(), kLegacyClass), USBDeviceFilter(eFX2Device, "", kLegacyClass, 0, 0), legacyInfo,
      true));
  EXPECT_EQ(legacyInfo.m_productId, 0x4300);
  EXPECT_EQ(legacyInfo.m_releaseNumber, 0x0101);
  EXPECT_EQ(legacyInfo.m_serialNumber, "LEG-1");
  EXPECT_EQ(legacyInfo.m_product, "Lumenor Audio");
  EXPECT_EQ(legacyInfo.m_manufacturer, "Lumenor");

  USBDeviceFilter unknown = USBDeviceDB::USBDevices;
  // A type that no reader handles must give false, even though the service itself exists and can
  // be read.
  unknown.m_type = static_cast<eUSBDeviceType>(7);
  EXPECT_FALSE(USBDeviceFactory::getDeviceInfoForOSHandleWithFilter(bus->serviceOf(arc.get()), unknown, info, true));
  // A HID reader on a service that is not there.
  EXPECT_FALSE(HIDDevice::OSImpl::getHIDDeviceInfo(0x7FFFFFF1, info, true));
}

TEST_F(FactoryTest, HIDPropertiesThatAreAbsentLeaveTheFieldsAsTheyWere) {
  iokit::SimEnumeration e;
  e.deviceDescriptor = ScriptedDevice::deviceDescriptor(1, 2, 3);
  // Only the vendor id and the product name are present. The device descriptor says 1 and 2 for
  // the ids, so the checks below would also notice a reader that fell back to the descriptor.
  e.hid = iokit::SimHIDProperties{0x1111, std::nullopt, std::nullopt, std::nullopt, std::string("Pad"), std::nullopt};
  auto pad = std::make_shared<ScriptedDevice>(e);
  bus->attach(pad);
  USBDeviceInfo info;
  info.m_productId = 0x4242;
  info.m_serialNumber = "before";
  ASSERT_TRUE(HIDDevice::OSImpl::getHIDDeviceInfo(bus->serviceOf(pad.get(), "IOHIDDevice"), info, true));
  EXPECT_EQ(info.m_vendorId, 0x1111);
  EXPECT_EQ(info.m_productId, 0x4242);
  EXPECT_EQ(info.m_product, "Pad");
  EXPECT_EQ(info.m_serialNumber, "before");
}

// Sends the legacy reader's detail messages to a stream, so that tests can compare the retry texts
// word for word.
class LegacyDriverTest : public FactoryTest {
protected:
  void SetUp() override {
    FactoryTest::SetUp();
    Logging::detail::__reportLevelAsUInt = 1;
    Logging::allowedCategories = {"FX2Device"};
    Logging::destinationStream[1] = &trace;
  }
  void TearDown() override {
    Logging::detail::__reportLevelAsUInt = 2;
    Logging::allowedCategories.clear();
    // The stream is a member of this fixture, so the global pointer must be cleared before the
    // fixture is destroyed.
    Logging::destinationStream[1] = nullptr;
    FactoryTest::TearDown();
    }
  bool read(USBDeviceInfo& info) {
    return FX2Device::getDeviceInfoForOSHandle(bus->serviceOf(legacy.get(), kLegacyClass), info, true);
  }
  std::ostringstream trace;
};

TEST_F(LegacyDriverTest, RetriesWhileTheDriverHasNoDataYet) {
  // The first two replies have valid ids but release 0, which the reader treats as not ready. The
  // third has 0x0200 and ends the loop.
  legacy->setUserClientReplies({lumenorReply(makerVendorId, 0x4300, 0, ""), lumenorReply(makerVendorId, 0x4300, 0, ""),
                                lumenorReply(makerVendorId, 0x4300, 0x0200, "LEG-2")});
  auto start = clk::now();
  USBDeviceInfo info;
  ASSERT_TRUE(read(info));
  // 100 ms after the first reply and 200 ms after the second make 300. The manual clock jumps over
  // the pauses, which is why an exact comparison works.
  EXPECT_EQ(clk::now() - start, std::chrono::milliseconds(300)); // the two pauses, exactly
  EXPECT_EQ(legacy->userClientCalls(), 3u);
  EXPECT_EQ(info.m_releaseNumber, 0x0200);
  EXPECT_EQ(info.m_serialNumber, "LEG-2");
  EXPECT_EQ(trace.str(), "FX2Device: IOConnectCallMethod(GetDeviceInfo) timed out -> sleeping for 100 ms\n"
                         "FX2Device: IOConnectCallMethod(GetDeviceInfo) timed out -> sleeping for 200 ms\n");
}

TEST_F(LegacyDriverTest, GivesUpAfterThreeRetriesAndCountsTheReplyAsRead) {
  // A single reply answers all calls, so the driver never becomes ready.
  legacy->setUserClientReplies({lumenorReply(makerVendorId, 0x4300, 0, "LEG-0")});
  USBDeviceInfo info;
  ASSERT_TRUE(read(info));
  // One first call and three retries, after pauses of 100, 200 and 300 ms. The last reply then
  // counts even with release 0, so the serial it carries is delivered.
  EXPECT_EQ(legacy->userClientCalls(), 4u);
  EXPECT_EQ(info.m_releaseNumber, 0);
  EXPECT_EQ(info.m_serialNumber, "LEG-0");
  EXPECT_NE(trace.str().find("sleeping for 300 ms\n"
                             "FX2Device: IOConnectCallMethod(GetDeviceInfo) timed out 3 times -> gave up\n"),
            std::string::npos);
}

TEST_F(LegacyDriverTest, AFailedCallAndAnUnterminatedTextAreHandled) {
  legacy->setUserClientReplies({lumenorReply(makerVendorId, 0x4300, 1, "")}, iokit::kIOReturnNotResponding);
  USBDeviceInfo info;
  EXPECT_FALSE(read(info));
  // The exact text shows that a failed call is not retried; only a successful reply with release 0
  // is.
  EXPECT_EQ(trace.str(), "FX2Device: IOConnectCallMethod(GetDeviceInfo) failed with 0xe00002ed\n");

  auto full = lumenorReply(makerVendorId, 0x4300, 1, "");
  // Fills the field to its last byte. The reader has to stop at the field's size, because running
  // on to the next zero would pull in the bytes behind it.
  std::memset(full.data() + 4, 'S', 33); // no terminator in the serial field
  legacy->setUserClientReplies({full});
  ASSERT_TRUE(read(info));
  EXPECT_EQ(info.m_serialNumber, std::string(33, 'S'));
  EXPECT_EQ(info.m_product, "Lumenor Audio");
}

TEST_F(FactoryTest, WatchingReportsArrivalsAndRemovalsOnThisThreadsRunLoop) {
  // Declared outside the factory's block, so the callbacks can write to them for as long as the
  // factory lives and the test can look at them afterwards.
  std::vector<io_service_t> added, removed;
  {
    USBDeviceFactory factory;
    factory.setCallbacks([&](const USBDeviceOSHandle& h, const USBDeviceFilter&) { added.push_back(h); },
                         [&](const USBDeviceOSHandle& h, const USBDeviceFilter&) { removed.push_back(h); });
    ASSERT_TRUE(factory.initWithDeviceFilter(USBDeviceDB::QZHIDDevices, true));
    io_service_t arcHID = bus->serviceOf(arc.get(), "IOHIDDevice");
    // The controller was there before the start, so it is reported without running the loop.
    EXPECT_EQ(added, std::vector<io_service_t>{arcHID});
    {
      std::lock_guard<std::mutex> lock(HIDDevice::OSImpl::s_csHIDDeviceInfos);
      EXPECT_EQ(HIDDevice::OSImpl::s_mapHIDDeviceInfos.count(arcHID), 1u); // read for the id check
    }

    // A pad of the maker arrives later, one of another maker too (held, not reported).
    iokit::SimEnumeration e;
    e.deviceDescriptor = ScriptedDevice::deviceDescriptor(makerVendorId, 0x2000, 1);
    e.hid = iokit::SimHIDProperties{};
    e.hid->vendorId = makerVendorId;
    e.hid->productId = 0x2000;
    auto pad = std::make_shared<ScriptedDevice>(e);
    // Changes only the HID property and only for the second device. Its device descriptor still
    // has the maker's vendor id, so leaving it out proves that the id check uses the HID
    // properties.
    e.hid->vendorId = 0x0BAD;
    auto foreign = std::make_shared<ScriptedDevice>(e);
    // Due in 200 ms, so the foreign device attached on the next line arrives first and must not
    // satisfy the wait for a second report.
    bus->attach(pad, std::chrono::milliseconds(200));
    bus->attach(foreign);
    // Time jumps to the pad's arrival once the loop and the bus's timer both wait.
    const auto start = clk::now();
    EXPECT_TRUE(corefoundation::testing::runUntil([&] { return added.size() == 2; }, std::chrono::seconds(5)));
    // The jump ends exactly at the arrival; the five seconds are only the limit for the case that
    // nothing comes.
    EXPECT_EQ(clk::now() - start, std::chrono::milliseconds(200));
    EXPECT_EQ(added.back(), bus->serviceOf(pad.get(), "IOHIDDevice"));

    // Removals: the reported one calls back, the unreported one does not; both leave the cache.
    io_service_t foreignHID = bus->serviceOf(foreign.get(), "IOHIDDevice");
    arc->unplug();
    bus->unplug(foreign.get());
    // Removals are delivered through the run loop, so neither callback nor cache changes can be
    // relied on before it has run.
    corefoundation::testing::runUntilIdle();
    EXPECT_EQ(removed, std::vector<io_service_t>{arcHID});
    // Declared after the factory in this block and therefore released before the factory's
    // destructor runs.
    std::lock_guard<std::mutex> lock(HIDDevice::OSImpl::s_csHIDDeviceInfos);
    EXPECT_EQ(HIDDevice::OSImpl::s_mapHIDDeviceInfos.count(arcHID), 0u);
    EXPECT_EQ(HIDDevice::OSImpl::s_mapHIDDeviceInfos.count(foreignHID), 0u);
  }
  corefoundation::testing::runUntilIdle();
  // With the factory gone, running the loop again must not bring further reports.
  EXPECT_EQ(added.size(), 2u);
}
