/*
 * Drives the simulated USB bus through the IOKit calls and checks what callers see: matching,
 * references, notifications, control requests, user clients and timed returns. A request passes
 * from a device interface through the bus to EchoDevice, which answers from its memory and may
 * have the bus detach it and attach it again later. The fixture installs a fresh bus under a
 * manual clock for each of its tests, and its teardown fails a test that has not given back its
 * references, iterators, interfaces, registry connections and CF objects. The lifetime test at the
 * end makes its own buses without the fixture.
 */
#include "iokit/IOHIDKeys.h"
#include "iokit/SimBus.h"

#include "corefoundation/CFNumber.h"
#include "corefoundation/CFString.h"

#include <gtest/gtest.h>

#include <iterator>
#include <optional>

#include <atomic>
#include <cstring>
#include <thread>

using namespace iokit;
using namespace corefoundation;
using namespace std::chrono_literals;
namespace clk = libsystem::clock;

namespace {

// A small device: echoes OUT data into its memory, answers IN requests
// from it, stalls bRequest 0xEE, and tries to overrun a reply on 0xEF.
class EchoDevice : public SimUSBDevice {
public:
  EchoDevice(UInt16 vendor, UInt16 product) : m_vendor(vendor), m_product(product) {}

  // Reports the public fields as they stand at the call. Tests that change hid or driverClass on a
  // plugged device therefore unplug it and attach it again.
  SimEnumeration enumerate() override {
    SimEnumeration e;
    // Two-byte numbers go low byte first, as USB has them: vendor 0x1234 becomes 0x34, 0x12, and
    // the release bytes 0x19, 0x00 read back as 0x0019.
    e.deviceDescriptor = {18, 1, 0x00, 0x02, 0, 0, 0, 64, UInt8(m_vendor), UInt8(m_vendor >> 8),
                          UInt8(m_product), UInt8(m_product >> 8), 0x19, 0x00, 1, 2, 3, 1};
    e.configurations.push_back(config);
    e.serial = "SN1";
    e.hid = hid;
    e.driverClass = driverClass;
    return e;
  }

  IOReturn controlRequest(SimControlRequest& r) override {
    // Counted before any branch, so stalled requests count too. Tests compare this number to tell
    // whether a request reached the device at all.
    ++requests;
    if (r.bRequest == 0xEE) return kIOUSBPipeStalled;
    if (r.bRequest == 0xEF) {
      // A device that claims more than was asked for.
      std::memset(r.data, 0xAB, r.wLength);
      // Only the count is false; the fill above stays within wLength. A request for 4 bytes claims
      // 104, and the device interface has to report 4.
      r.lenDone = r.wLength + 100u;
      return kIOReturnSuccess;
    }
    if (r.isIn()) {
      // A reply is as long as the shorter of the request and the memory, so an IN request before
      // any OUT data succeeds with 0 bytes.
      std::size_t n = std::min<std::size_t>(r.wLength, m_memory.size());
      std::memcpy(r.data, m_memory.data(), n);
      r.lenDone = static_cast<UInt32>(n);
    } else {
      // Each OUT request replaces the whole memory, so a later IN request sees only the last data
      // sent.
      m_memory.assign(r.data, r.data + r.wLength);
      r.lenDone = r.wLength;
    }
    // Comes after the data is stored and lenDone is set, so the request that triggers the
    // departure still completes with success.
    if (r.bRequest == 0x42) leaveAfterReply();
    return kIOReturnSuccess;
  }

  IOReturn userClientCall(UInt32 selector, const void*, std::size_t, void* out, std::size_t* outSize) override {
    if (selector != 3) return kIOReturnBadArgument;
    // Fills the whole buffer and leaves outSize alone, so a caller offering 110 bytes sees 110
    // come back.
    std::memset(out, 0x5A, *outSize);
    return kIOReturnSuccess;
  }

  // Detaches the device and queues its return one second later on the platform clock. It does
  // nothing for a device that was attached without plug(), since bus is null then.
  void leaveAfterReply() {
    if (bus) {
      bus->detach(this);
      bus->attach(self.lock(), 1000ms);
    }
  }

  // A 9-byte configuration descriptor followed by one 9-byte interface descriptor; the total
  // length, low byte first in bytes 2 and 3, is 18.
  static constexpr UInt8 kConfig[] = {9, 2, 18, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, 0, 0xFE, 1, 1, 0};
  std::vector<UInt8> config{std::begin(kConfig), std::end(kConfig)};
  std::optional<SimHIDProperties> hid;
  std::string driverClass;
  std::atomic<int> requests{0};
  SimBus* bus = nullptr;
  // Weak, because a device holding a strong pointer to itself would never be freed.
  // leaveAfterReply needs it to hand the bus a shared pointer.
  std::weak_ptr<SimUSBDevice> self;

private:
  UInt16 m_vendor, m_product;
  std::vector<UInt8> m_memory;
};

// Builds a matching dictionary that the caller owns. A negative id adds no key, so
// matchingFor(cls, 0x1111) accepts any product of that vendor.
CFMutableDictionaryRef matchingFor(const char* cls, int vendor = -1, int product = -1) {
  CFMutableDictionaryRef d = IOServiceMatching(cls);
  auto put = [&](const char* key, int v) {
    if (v < 0) return;
    SInt32 x = v;
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt32Type, &x);
    CFDictionarySetValue(d, CFSTR(key), n);
    // The dictionary keeps its own reference to the number, so the one from CFNumberCreate is
    // given back here.
    CFRelease(n);
  };
  put(kUSBVendorID, vendor);
  put(kUSBProductID, product);
  return d;
}

// The services a first-match notification reports at once, each released.
std::vector<io_service_t> scan(CFMutableDictionaryRef matching) {
  // Adding the notification consumes the matching dictionary, which lets callers pass
  // matchingFor(...) directly. The numbers returned carry no reference; they are only for
  // comparing. No callback is needed, because the port is never dispatched.
  IONotificationPortRef port = IONotificationPortCreate(kIOMasterPortDefault);
  io_iterator_t it = 0;
  EXPECT_EQ(IOServiceAddMatchingNotification(port, kIOFirstMatchNotification, matching, nullptr, nullptr, &it),
            KERN_SUCCESS);
  std::vector<io_service_t> found;
  while (io_service_t s = IOIteratorNext(it)) {
    found.push_back(s);
    IOObjectRelease(s);
  }
  IOObjectRelease(it);
  IONotificationPortDestroy(port);
  return found;
}

class SimBusTest : public ::testing::Test {
protected:
  // Time moves only as the test or the waits move it (the manual clock).
  void SetUp() override {
    // The clock is installed before the bus and removed after it, since the bus's timer waits on
    // it.
    clock.emplace();
    bus = SimBus::install();
    // Taken before a device is plugged in, so that whatever the test and its devices create must
    // be gone again when TearDown compares.
    liveCF = CFLiveObjectCount();
  }
  void TearDown() override {
    auto c = bus->counts();
    EXPECT_EQ(c.clientReferences, 0);
    EXPECT_EQ(c.iterators, 0);
    EXPECT_EQ(c.interfaces, 0);
    EXPECT_EQ(c.registryConnections, 0);
    EXPECT_EQ(c.overReleases, 0);
    installUSBHost(nullptr);
    bus.reset();
    // The bus's timer thread may hold the last reference for a moment and
    // then destroy the bus there: give it time before counting what is left.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Measured in real time, because the manual clock does not move by itself. The loop ends as
    // soon as the counts agree; after ten seconds the check below reports the leak.
    while (CFLiveObjectCount() != liveCF && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(CFLiveObjectCount(), liveCF);
    clock.reset();
  }
  std::shared_ptr<EchoDevice> plug(UInt16 vendor, UInt16 product) {
    auto d = std::make_shared<EchoDevice>(vendor, product);
    // Both back pointers are set before the attach, so the device can already leave and return on
    // its first request.
    d->bus = bus.get();
    d->self = d;
    bus->attach(d);
    return d;
  }
  IOUSBDeviceInterface* open(io_service_t service) {
    IOCFPlugInInterface* plugin = nullptr;
    SInt32 score = 0;
    // Returns null when the plug-in is refused. Otherwise the caller owns the device interface,
    // which stays usable after the plug-in is released, and must release it before TearDown counts
    // interfaces.
    if (IOCreatePlugInInterfaceForService(service, kIOUSBDeviceUserClientTypeID, kIOCFPlugInInterfaceID, &plugin,
                                          &score) != KERN_SUCCESS)
      return nullptr;
    IOUSBDeviceInterface* dev = nullptr;
    plugin->QueryInterface(kIOUSBDeviceInterfaceID, reinterpret_cast<LPVOID*>(&dev));
    plugin->Release();
    return dev;
  }
  std::optional<clk::ManualClock> clock;
  std::shared_ptr<SimBus> bus;
  long liveCF = 0;
};

} // namespace

TEST_F(SimBusTest, MatchesByClassAndIdsInAttachOrder) {
  auto a = plug(0x1111, 0x0001);
  auto b = plug(0x1111, 0x0002);
  auto c = plug(0x2222, 0x0001);
  c->hid = SimHIDProperties{};
  bus->unplug(c.get());
  bus->attach(c); // comes back with a HID face
  // Read only after the re-attach, which gave c a fresh service number. c was the last to arrive
  // before and is so again, hence the order sa, sb, sc.
  io_service_t sa = bus->serviceOf(a.get()), sb = bus->serviceOf(b.get()), sc = bus->serviceOf(c.get());

  EXPECT_EQ(scan(matchingFor(kIOUSBDeviceClassName)), (std::vector<io_service_t>{sa, sb, sc}));
  EXPECT_EQ(scan(matchingFor(kIOUSBDeviceClassName, 0x1111)), (std::vector<io_service_t>{sa, sb}));
  EXPECT_EQ(scan(matchingFor(kIOUSBDeviceClassName, 0x1111, 0x0002)), (std::vector<io_service_t>{sb}));
  EXPECT_EQ(scan(matchingFor(kIOUSBDeviceClassName, 0x3333)), std::vector<io_service_t>{});
  EXPECT_EQ(scan(matchingFor(kIOHIDDeviceKey)), (std::vector<io_service_t>{bus->serviceOf(c.get(), kIOHIDDeviceKey)}));
  EXPECT_EQ(scan(matchingFor("SomeDriverClass")), std::vector<io_service_t>{});
}

TEST_F(SimBusTest, ModeSwitchLeavesAfterTheReplyAndComesBackWithAFreshServiceOnTheClock) {
  auto d = plug(0x1111, 0x0001);
  io_service_t first = bus->serviceOf(d.get());
  IOUSBDeviceInterface* dev = open(first);
  ASSERT_NE(dev, nullptr);
  UInt8 byte = 7;
  // A one-byte OUT request with bRequest 0x42, the value on which EchoDevice leaves the bus once
  // it has answered.
  IOUSBDevRequest req{0x40, 0x42, 0, 0, 1, &byte, 0};
  EXPECT_EQ(dev->DeviceRequest(&req), kIOReturnSuccess); // the reply still goes out
  EXPECT_EQ(req.wLenDone, 1u);
  EXPECT_FALSE(bus->isAttached(d.get()));
  EXPECT_EQ(dev->DeviceRequest(&req), kIOReturnNoDevice); // the old enumeration is gone
  // Still 1: the second request was refused by the bus and did not reach the device, although the
  // transcript checked below records it.
  EXPECT_EQ(d->requests, 1);

  // The one pending event is the device's own delayed return.
  EXPECT_EQ(bus->pendingEvents(), 1u);
  // Stops one millisecond short of the 1000 ms delay, and the next step lands exactly on it, so a
  // return that is early or late fails.
  clock->advance(999ms); // back after a second of platform time, not before
  EXPECT_FALSE(bus->isAttached(d.get()));
  clock->advance(1ms);
  ASSERT_TRUE(bus->isAttached(d.get()));
  io_service_t second = bus->serviceOf(d.get());
  EXPECT_NE(second, first);
  // One enumeration from plug() and one from the return.
  EXPECT_EQ(bus->enumerations(d.get()), 2u);
  dev->Release();

  auto t = bus->transcript();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].service, first);
  EXPECT_EQ(t[0].status, kIOReturnSuccess);
  EXPECT_EQ(t[0].data, std::vector<UInt8>{7});
  EXPECT_EQ(t[0].dataDigest, simDigest(&byte, 1));
  EXPECT_EQ(t[0].thread, std::this_thread::get_id());
  EXPECT_EQ(t[1].status, kIOReturnNoDevice);
  // Equal times are allowed, because the manual clock was not advanced between the two requests.
  EXPECT_LE(t[0].time, t[1].time);
}

// The bus counts entries per device object while it lives: a new device,
// even one the allocator places where a freed one stood, starts afresh.
TEST_F(SimBusTest, EachNewDeviceCountsItsOwnEnumerations) {
  // Each round drops its device at the end, which gives the allocator the chance to reuse the
  // address. A count kept by address alone would then show 2.
  for (int i = 0; i < 20; ++i) {
    auto d = plug(0x1111, 0x0001);
    EXPECT_EQ(bus->enumerations(d.get()), 1u) << "device " << i;
    bus->unplug(d.get());
  }
}

TEST_F(SimBusTest, ReferencesAreCountedAndTerminatedServicesLiveWhileHeld) {
  auto d = plug(0x1111, 0x0001);
  // serviceOf gives a bare number without a caller reference, so the retain that follows makes the
  // count exactly 1.
  io_service_t s = bus->serviceOf(d.get());
  EXPECT_EQ(IOObjectRetain(s), KERN_SUCCESS);
  EXPECT_EQ(bus->counts().clientReferences, 1);
  bus->unplug(d.get());
  // Unplugging ends the service's presence, but the held reference keeps its entry: 1 service, 0
  // present. The release further down takes it to 0.
  EXPECT_EQ(bus->counts().services, 1);
  EXPECT_EQ(bus->counts().presentServices, 0);
  CFMutableDictionaryRef props = nullptr;
  EXPECT_EQ(IORegistryEntryCreateCFProperties(s, &props, nullptr, 0), kIOReturnNoDevice);
  EXPECT_EQ(IOObjectRelease(s), KERN_SUCCESS);
  EXPECT_EQ(bus->counts().services, 0);
  mach_port_t master = 0;
  ASSERT_EQ(IOMasterPort(bootstrap_port, &master), KERN_SUCCESS);
  EXPECT_EQ(bus->counts().registryConnections, 1);
  EXPECT_EQ(mach_port_deallocate(mach_task_self(), master), KERN_SUCCESS);
  bus->setRegistryAvailable(false);
  // A failed call must also clear the port, which still holds the number given back above. There
  // is nothing to deallocate after it.
  EXPECT_NE(IOMasterPort(bootstrap_port, &master), KERN_SUCCESS);
  EXPECT_EQ(master, MACH_PORT_NULL);
}

TEST_F(SimBusTest, OverReleaseIsCounted) {
  auto d = plug(0x1111, 0x0001);
  io_service_t s = bus->serviceOf(d.get());
  // No caller reference was taken, so the release is refused and counted, and the registry's entry
  // stays.
  EXPECT_NE(IOObjectRelease(s), KERN_SUCCESS);
  EXPECT_EQ(bus->counts().overReleases, 1);
  EXPECT_EQ(bus->counts().presentServices, 1); // the registry's own reference stays
  bus->unplug(d.get());
  EXPECT_NE(IOObjectRelease(s), KERN_SUCCESS); // a service that is gone
  EXPECT_EQ(bus->counts().overReleases, 2);
  // The used bus has counted 2 over-releases, which TearDown would reject, so the fixture goes on
  // with a new one.
  auto fresh = SimBus::install();              // TearDown checks a clean bus
  bus = fresh;
}

TEST_F(SimBusTest, NotificationsReportArrivalsAndRemovalsOnDispatch) {
  IONotificationPortRef port = IONotificationPortCreate(kIOMasterPortDefault);
  int wakes = 0;
  USBHost::setNotificationWakeHandler(port, [&] { ++wakes; });
  // The callbacks are plain function pointers and cannot capture, so they reach this record
  // through the context pointer. It has to stay alive until the port is destroyed.
  struct Seen {
    std::vector<io_service_t> added, removed;
  } seen;
  auto drain = [](std::vector<io_service_t>& into, io_iterator_t it) {
    while (io_service_t s = IOIteratorNext(it)) {
      into.push_back(s);
      IOObjectRelease(s);
    }
  };
  io_iterator_t added = 0, removed = 0;
  CFMutableDictionaryRef m = matchingFor(kIOUSBDeviceClassName);
  // Each of the two registrations consumes one reference to the dictionary. Without this extra
  // retain the second would use one that may already be freed.
  CFRetain(m);
  ASSERT_EQ(IOServiceAddMatchingNotification(
                port, kIOFirstMatchNotification, m,
                [](void* ctx, io_iterator_t it) {
                  auto* s = static_cast<Seen*>(ctx);
                  // Emptying the iterator does more than collect the services: it also arms the
                  // notification for the next arrival.
                  while (io_service_t x = IOIteratorNext(it)) {
                    s->added.push_back(x);
                    IOObjectRelease(x);
                  }
                },
                &seen, &added),
            KERN_SUCCESS);
  ASSERT_EQ(IOServiceAddMatchingNotification(
                port, kIOTerminatedNotification, m,
                [](void* ctx, io_iterator_t it) {
                  auto* s = static_cast<Seen*>(ctx);
                  while (io_service_t x = IOIteratorNext(it)) {
                    s->removed.push_back(x);
                    IOObjectRelease(x);
                  }
                },
                &seen, &removed),
            KERN_SUCCESS);
  // A new notification is not armed until its iterator has been emptied, even when, as here, there
  // is nothing in it.
  drain(seen.added, added);
  drain(seen.removed, removed);
  EXPECT_TRUE(seen.added.empty());

  auto d = plug(0x1111, 0x0001);
  io_service_t s = bus->serviceOf(d.get());
  // The wake handler runs as soon as the arrival is queued, ahead of any dispatch. One arrival for
  // one matching notification makes one wake.
  EXPECT_EQ(wakes, 1);
  EXPECT_TRUE(seen.added.empty()); // nothing before the port is dispatched
  USBHost::dispatchNotifications(port);
  EXPECT_EQ(seen.added, std::vector<io_service_t>{s});
  bus->unplug(d.get());
  USBHost::dispatchNotifications(port);
  EXPECT_EQ(seen.removed, std::vector<io_service_t>{s});

  IOObjectRelease(added);
  IOObjectRelease(removed);
  IONotificationPortDestroy(port);
}

TEST_F(SimBusTest, DeviceInterfaceAnswersGettersWithoutTrafficAndGuardsBuffers) {
  auto d = plug(0x1234, 0x5678);
  IOUSBDeviceInterface* dev = open(bus->serviceOf(d.get()));
  ASSERT_NE(dev, nullptr);
  UInt16 v = 0, p = 0, r = 0;
  dev->GetDeviceVendor(&v);
  dev->GetDeviceProduct(&p);
  dev->GetDeviceReleaseNumber(&r);
  EXPECT_EQ(v, 0x1234);
  EXPECT_EQ(p, 0x5678);
  EXPECT_EQ(r, 0x0019);
  IOUSBConfigurationDescriptorPtr cfg = nullptr;
  ASSERT_EQ(dev->GetConfigurationDescriptorPtr(0, &cfg), kIOReturnSuccess);
  EXPECT_EQ(cfg->wTotalLength, 18);
  EXPECT_EQ(dev->GetConfigurationDescriptorPtr(1, &cfg), kIOUSBConfigNotFound);
  // Neither the id getters nor the configuration lookups, the failed one included, may cause a
  // request on the bus.
  EXPECT_TRUE(bus->transcript().empty());

  // A reply the device claims longer than asked is cut to wLength.
  UInt8 buf[8] = {};
  UInt8 guard[4] = {1, 2, 3, 4};
  IOUSBDevRequest req{0xC0, 0xEF, 0, 0, 4, buf, 0};
  EXPECT_EQ(dev->DeviceRequest(&req), kIOReturnSuccess);
  // The device claimed 104 bytes for a request of 4. The caller gets 4, and the byte just past
  // them, buf[4], is still 0.
  EXPECT_EQ(req.wLenDone, 4u);
  EXPECT_EQ(buf[4], 0);
  EXPECT_EQ(guard[0], 1);
  // A stall leaves wLenDone as it was.
  req = IOUSBDevRequest{0xC0, 0xEE, 0, 0, 4, buf, 99};
  EXPECT_EQ(dev->DeviceRequest(&req), kIOUSBPipeStalled);
  EXPECT_EQ(req.wLenDone, 99u);
  dev->Release();
}

// The bus carries what Linux's usbfs carries in one control request, no
// more: a longer request is refused before it reaches the device, and the
// device interface tells the limit.
TEST_F(SimBusTest, ARequestLongerThanTheHostCarriesNeverReachesTheDevice) {
  auto d = plug(0x1234, 0x5678);
  IOUSBDeviceInterface* dev = open(bus->serviceOf(d.get()));
  ASSERT_NE(dev, nullptr);
  UInt32 limit = 0;
  ASSERT_EQ(dev->GetMaxControlTransferLength(&limit), kIOReturnSuccess);
  EXPECT_EQ(limit, 4096u);
  // As long as the longest case, so the buffer has room for each request and a refusal can only
  // come from the length.
  std::vector<UInt8> buf(8191, 0x5A);
  const struct {
    UInt8 type;
    UInt16 length;
    IOReturn result;
  } cases[] = {
      {0x40, 4096, kIOReturnSuccess},    {0xC0, 4096, kIOReturnSuccess},
      {0x40, 4097, kIOReturnBadArgument}, {0xC0, 4097, kIOReturnBadArgument},
      {0x40, 8191, kIOReturnBadArgument},
  };
  // The order of the cases matters: the accepted 4096-byte OUT request fills the device's memory,
  // and only then can the IN request after it be answered with 4096 bytes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const int before = d->requests;
    const std::size_t logged = bus->transcript().size();
    IOUSBDevRequest req{c.type, 0x01, 0, 0, c.length, buf.data(), 77};
    EXPECT_EQ(dev->DeviceRequest(&req), c.result);
    const bool reached = c.result == kIOReturnSuccess;
    EXPECT_EQ(d->requests, before + (reached ? 1 : 0));
    EXPECT_EQ(bus->transcript().size(), logged + (reached ? 1u : 0u));
    // A refused request keeps the 77 it came with, just as it adds nothing to the device's count
    // or to the transcript.
    EXPECT_EQ(req.wLenDone, reached ? c.length : 77u);
  }
  dev->Release();
}

TEST_F(SimBusTest, ConfigurationBlockShorterThanItsTotalLengthIsClamped) {
  auto d = std::make_shared<EchoDevice>(1, 2);
  d->config = {9, 2, 0x00, 0x01, 1, 1, 0, 0x80, 50, 9, 4}; // says 256, holds 11
  bus->attach(d);
  IOUSBDeviceInterface* dev = open(bus->serviceOf(d.get()));
  IOUSBConfigurationDescriptorPtr cfg = nullptr;
  ASSERT_EQ(dev->GetConfigurationDescriptorPtr(0, &cfg), kIOReturnSuccess);
  // The length field itself is lowered from 256 to 11, so a caller that walks the block by
  // wTotalLength stays within the bytes held.
  EXPECT_EQ(cfg->wTotalLength, 11);
  dev->Release();

  auto tiny = std::make_shared<EchoDevice>(1, 3);
  // Three bytes are less than the 9-byte configuration descriptor, so there is nothing to clamp to
  // and the lookup fails.
  tiny->config = {9, 2, 9};
  bus->attach(tiny);
  dev = open(bus->serviceOf(tiny.get()));
  EXPECT_EQ(dev->GetConfigurationDescriptorPtr(0, &cfg), kIOUSBConfigNotFound);
  // cfg still pointed to the first device's block before this call, so null here proves that a
  // failed lookup clears it.
  EXPECT_EQ(cfg, nullptr);
  dev->Release();
}

TEST_F(SimBusTest, PlugInsAreRefusedForOtherFacesAndGoneServices) {
  auto d = plug(1, 2);
  // The fields left as nullopt must not show up in the registry; the property checks below look
  // for a vendor id that is there and a product id that is not.
  d->hid = SimHIDProperties{0x1111, std::nullopt, 0x0100, std::string("Maker"), std::nullopt, std::string("S")};
  d->driverClass = "SomeDriverClass";
  bus->unplug(d.get());
  bus->attach(d);
  IOCFPlugInInterface* plugin = nullptr;
  SInt32 score;
  // The HID face is a service of the same device but does not offer the USB device interface, so
  // the plug-in is refused as unsupported.
  EXPECT_EQ(IOCreatePlugInInterfaceForService(bus->serviceOf(d.get(), kIOHIDDeviceKey), kIOUSBDeviceUserClientTypeID,
                                              kIOCFPlugInInterfaceID, &plugin, &score),
            kIOReturnUnsupported);
  EXPECT_EQ(plugin, nullptr);

  // HID registry properties: present values only.
  CFMutableDictionaryRef props = nullptr;
  ASSERT_EQ(IORegistryEntryCreateCFProperties(bus->serviceOf(d.get(), kIOHIDDeviceKey), &props, nullptr, 0),
            KERN_SUCCESS);
  const void* v = nullptr;
  EXPECT_TRUE(CFDictionaryGetValueIfPresent(props, CFSTR(kIOHIDVendorIDKey), &v));
  EXPECT_FALSE(CFDictionaryGetValueIfPresent(props, CFSTR(kIOHIDProductIDKey), &v));
  EXPECT_TRUE(CFDictionaryGetValueIfPresent(props, CFSTR(kIOHIDManufacturerKey), &v));
  // v holds the manufacturer value from the lookup just above. It belongs to props, so it must be
  // used before props is released.
  EXPECT_EQ(CFGetTypeID(v), CFStringGetTypeID());
  CFRelease(props);

  // The driver's user client.
  io_connect_t conn = 0;
  ASSERT_EQ(IOServiceOpen(bus->serviceOf(d.get(), "SomeDriverClass"), mach_task_self(), 0, &conn), KERN_SUCCESS);
  UInt8 out[110] = {};
  // Goes in as the room in the buffer and comes back as the bytes delivered. The device fills all
  // 110, which is why the last byte, out[109], is checked.
  std::size_t outSize = sizeof out;
  EXPECT_EQ(IOConnectCallMethod(conn, 3, nullptr, 0, nullptr, 0, nullptr, nullptr, out, &outSize), KERN_SUCCESS);
  EXPECT_EQ(outSize, sizeof out);
  EXPECT_EQ(out[109], 0x5A);
  EXPECT_EQ(bus->counts().connections, 1);
  EXPECT_EQ(IOServiceClose(conn), KERN_SUCCESS);
  EXPECT_EQ(bus->counts().connections, 0);

  io_service_t gone = bus->serviceOf(d.get());
  // The reference keeps the terminated service in the registry, so the answer is about a device
  // that left and not about an unknown number.
  IOObjectRetain(gone);
  bus->unplug(d.get());
  EXPECT_EQ(IOCreatePlugInInterfaceForService(gone, kIOUSBDeviceUserClientTypeID, kIOCFPlugInInterfaceID, &plugin,
                                              &score),
            kIOReturnNoDevice);
  IOObjectRelease(gone);
}

TEST_F(SimBusTest, TwoThreadsUseTheBusAtOnce) {
  auto a = plug(1, 1);
  auto b = plug(1, 2);
  // Each thread sends requests to its own device while searching the registry they share, so
  // requests and matching overlap on the one bus.
  auto work = [&](io_service_t s, UInt8 tag) {
    IOUSBDeviceInterface* dev = open(s);
    for (int i = 0; i < 200; ++i) {
      UInt8 x = tag;
      IOUSBDevRequest req{0x40, 1, 0, 0, 1, &x, 0};
      dev->DeviceRequest(&req);
      scan(matchingFor(kIOUSBDeviceClassName, 1));
    }
    dev->Release();
  };
  std::thread t1(work, bus->serviceOf(a.get()), 1);
  std::thread t2(work, bus->serviceOf(b.get()), 2);
  t1.join();
  t2.join();
  // Two threads with 200 requests each: a lost or doubled transcript entry would break the sum of
  // 400.
  EXPECT_EQ(bus->transcript().size(), 400u);
  EXPECT_EQ(a->requests + b->requests, 400);
}

TEST_F(SimBusTest, APortsRunLoopSourceDeliversArrivalsOnTheLoopsThread) {
  using namespace corefoundation;
  IONotificationPortRef port = IONotificationPortCreate(kIOMasterPortDefault);
  CFRunLoopSourceRef source = IONotificationPortGetRunLoopSource(port);
  ASSERT_NE(source, nullptr);
  // The port makes its source once and keeps it. The getter passes no reference on, so nothing is
  // released for it here.
  EXPECT_EQ(IONotificationPortGetRunLoopSource(port), source);
  CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
  struct Seen {
    std::vector<io_service_t> added;
    std::thread::id thread;
  } seen;
  io_iterator_t it = 0;
  ASSERT_EQ(IOServiceAddMatchingNotification(
                port, kIOFirstMatchNotification, matchingFor(kIOUSBDeviceClassName),
                [](void* ctx, io_iterator_t iterator) {
                  auto* s = static_cast<Seen*>(ctx);
                  s->thread = std::this_thread::get_id();
                  while (io_service_t x = IOIteratorNext(iterator)) {
                    s->added.push_back(x);
                    IOObjectRelease(x);
                  }
                },
                &seen, &it),
            KERN_SUCCESS);
  while (io_service_t x = IOIteratorNext(it)) IOObjectRelease(x); // arms it

  // Attached from the bus's own thread, after a delay on the platform clock.
  auto d = std::make_shared<EchoDevice>(1, 2);
  bus->attach(d, 500ms);
  // The run waits on the clock, as does the bus's timer: time jumps to the arrival.
  const auto start = clk::now();
  EXPECT_TRUE(corefoundation::testing::runUntil([&] { return !seen.added.empty(); }, 5s));
  // Exact equality is possible because the manual clock jumps straight to the next due time, which
  // is the arrival at 500 ms.
  EXPECT_EQ(clk::now() - start, 500ms);
  EXPECT_EQ(seen.added, std::vector<io_service_t>{bus->serviceOf(d.get())});
  // The arrival is queued from the bus's thread, but the callback has to run on the thread whose
  // run loop holds the source.
  EXPECT_EQ(seen.thread, std::this_thread::get_id());

  IOObjectRelease(it);
  // Destroying the port drops the port's own reference; this one keeps the source alive so that
  // the two checks after it can still look at it.
  CFRetain(source);
  IONotificationPortDestroy(port); // the source goes with the port
  EXPECT_FALSE(CFRunLoopContainsSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode));
  EXPECT_FALSE(CFRunLoopSourceIsValid(source));
  CFRelease(source);
  corefoundation::testing::runUntilIdle();
}

TEST(SimBusLifetime, TheBusMayEndWhileItsTimerWaitsOrWorks) {
  // A bus dropped with moves pending: the timer thread must neither keep it
  // alive nor outlive it badly, whichever thread lets it go.
  for (int i = 0; i < 20; ++i) {
    auto bus = std::make_shared<SimBus>();
    auto d = std::make_shared<EchoDevice>(1, 2);
    // The delays run from 0 to 950 microseconds, so over the 20 rounds the bus is dropped at
    // different moments around the timer's due time.
    bus->attach(d, std::chrono::microseconds(50 * i));
    std::weak_ptr<SimBus> weak = bus;
    // Drops the test's only strong reference. From here on the weak pointer can stay alive only
    // through the timer thread.
    bus.reset();
    // The timer may hold it for the length of one pump, no longer; seconds
    // of real time guard the wait (a loaded machine stretches one pump).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!weak.expired() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_TRUE(weak.expired());
  }
  // A bus that is not shared still works, without a timer.
  SimBus plain;
  auto d = std::make_shared<EchoDevice>(1, 2);
  plain.attach(d, std::chrono::milliseconds(1));
  // Two milliseconds pass the 1 ms due time, so the device must count as attached when asked,
  // though no timer has run.
  libsystem::clock::sleepFor(std::chrono::milliseconds(2));
  EXPECT_TRUE(plain.isAttached(d.get()));
}
