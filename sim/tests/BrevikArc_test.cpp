/*
 * Checks how the controller model looks and behaves on the bus in its two modes: descriptors,
 * strings, the ways to switch modes, and the faults that can be set. The tests plug in a
 * controller, send requests through a short-lived host and move the manual clock past the
 * re-enumeration delay to let it return. A mode switch takes the controller off the bus and brings
 * it back as a new service, so a host opened before the switch can't be used after it. Unlike in
 * the DFU tests, time moves here by advancing the clock and pumping the bus.
 */
#include "sim/BrevikArc.h"

#include "BrevikArcFixture.h"
#include "DeviceInterfaceHost.h"

#include <iokit/IOKitLib.h>
#include <iokit/LibusbHost.h>

#include <gtest/gtest.h>

#include <optional>

#include <string>

using namespace QZ::SIM;
using namespace iokit;
using namespace std::chrono_literals;
namespace clk = libsystem::clock;

namespace {

// Talks to the controller the way a host does, with requests whose data
// is a vector sized to what came back.
class Host : public TEST::DeviceInterfaceHost {
public:
  using DeviceInterfaceHost::DeviceInterfaceHost;
  using DeviceInterfaceHost::request;

  // The vector's size is the length asked for, and on success it shrinks to what was transferred.
  // On failure it keeps its size, so the caller can send it again as it is.
  IOReturn request(UInt8 type, UInt8 req, UInt16 value, UInt16 index, std::vector<UInt8>& data) {
    UInt32 done = 0;
    IOReturn kr = request(type, req, value, index, data.data(), static_cast<UInt16>(data.size()), &done);
    if (kr == kIOReturnSuccess) data.resize(done);
    return kr;
  }
  IOReturn request(UInt8 type, UInt8 req, UInt16 value, UInt16 index) {
    std::vector<UInt8> none;
    return request(type, req, value, index, none);
  }
  // Any failure comes back as "<stall>", so tests can compare it like a string.
  std::string string(UInt8 index, UInt16 langId = 0) {
    std::vector<UInt8> d(255);
    if (request(0x80, 6, 0x0300 | index, langId, d) != kIOReturnSuccess) return "<stall>";
    std::string s;
    // Starts after the length and type bytes and keeps the low byte of each two-byte character,
    // which is enough for ASCII. The size check comes first, so d[0] isn't read from an empty
    // reply.
    for (std::size_t i = 2; i + 1 < d.size() && i < d[0]; i += 2) s.push_back(static_cast<char>(d[i]));
    return s;
  }
  std::vector<UInt8> configuration() {
    IOUSBConfigurationDescriptorPtr c = nullptr;
    if (m_dev->GetConfigurationDescriptorPtr(0, &c) != kIOReturnSuccess) return {};
    auto* p = reinterpret_cast<const UInt8*>(c);
    // wTotalLength covers the interfaces and other descriptors behind the header, so the whole
    // block is copied.
    return std::vector<UInt8>(p, p + c->wTotalLength);
  }
  UInt16 product() {
    UInt16 p = 0;
    m_dev->GetDeviceProduct(&p);
    return p;
  }

};

// The DFU interface of a block and the descriptor right after it.
struct DFUInterface {
  bool found = false;
  UInt8 number = 0, protocol = 0, attributes = 0;
  UInt16 detachTimeOut = 0, transferSize = 0;
};

// Steps from descriptor to descriptor by their length bytes and stops at the first DFU interface.
// found stays false if there is none or if its functional descriptor doesn't follow directly.
DFUInterface findDFU(const std::vector<UInt8>& block) {
  DFUInterface r;
  // A length of 0 would keep the walk on the same spot forever, so it ends the loop.
  for (std::size_t at = 0; at + 2 <= block.size() && block[at] != 0; at += block[at]) {
    const UInt8* d = &block[at];
    // An interface descriptor (type 4) of class 0xFE and subclass 1, which is DFU.
    if (d[1] == 4 && d[5] == 0xFE && d[6] == 1) {
      std::size_t next = at + d[0];
      if (next + 9 > block.size() || block[next + 1] != 0x21) return r;
      const UInt8* f = &block[next];
      // The two 16-bit values are low byte first: F4 01 reads as 500.
      r = {true, d[2], d[7], f[2], static_cast<UInt16>(f[3] | f[4] << 8), static_cast<UInt16>(f[5] | f[6] << 8)};
      return r;
    }
  }
  return r;
}

class BrevikArcTest : public TEST::BrevikArcBusTest {
protected:
  // Doesn't unplug an earlier controller. A test that plugs in a second one has to see the first
  // off the bus before that.
  void plug(BrevikArcPersonality p = {}, BrevikArcFaults f = {}) {
    arc = BrevikArc::create(p, f);
    arc->plugInto(bus);
  }
  // Moves the manual clock on; what is due by then has happened when it returns.
  void waitFor(clk::duration d) {
    clock->advance(d);
    bus->pump();
  }
};

} // namespace

TEST_F(BrevikArcTest, ApplicationModeDescribesItselfWithARunTimeDFUInterface) {
  BrevikArcPersonality p;
  plug(p);
  Host host(service());
  ASSERT_TRUE(host);
  EXPECT_EQ(host.product(), p.productId);
  std::vector<UInt8> dd(18);
  ASSERT_EQ(host.request(0x80, 6, 0x0100, 0, dd), kIOReturnSuccess);
  EXPECT_EQ(dd, arc->deviceDescriptor(eMode::eApplication));
  EXPECT_EQ(dd[12] | dd[13] << 8, p.release);

  auto block = host.configuration();
  EXPECT_EQ(block.size(), static_cast<std::size_t>(block[2] | block[3] << 8));
  DFUInterface dfu = findDFU(block);
  ASSERT_TRUE(dfu.found);
  EXPECT_EQ(dfu.number, p.runtimeInterface);
  // Protocol 1 marks the run-time interface; in DFU mode it is 2.
  EXPECT_EQ(dfu.protocol, 1);
  EXPECT_EQ(dfu.attributes, p.dfuAttributes);
  EXPECT_EQ(dfu.detachTimeOut, p.detachTimeOut);
  EXPECT_EQ(dfu.transferSize, p.transferSize);

  EXPECT_EQ(host.string(1), p.manufacturer);
  EXPECT_EQ(host.string(2), p.product);
  EXPECT_EQ(host.string(3), p.serial);
  // Strings answer to language 0 and to 0x0409, while 0x0407 stalls.
  EXPECT_EQ(host.string(3, 0x0409), p.serial);
  EXPECT_EQ(host.string(3, 0x0407), "<stall>");
  EXPECT_EQ(host.string(4), "<stall>");
  // The HID service belongs to the application; the mode switch test finds none in DFU mode.
  EXPECT_NE(bus->serviceOf(arc.get(), "IOHIDDevice"), 0u);
}

TEST_F(BrevikArcTest, ResetIntoDFUComesBackUnderTheDFUProductIdWithTheSameSerial) {
  plug();
  BrevikArcPersonality p = arc->personality();
  io_service_t before = service();
  {
    Host host(before);
    // Has to come before the real request, and shows that a wrong interface number leaves the
    // controller in place.
    EXPECT_EQ(host.request(0x21, 0xF2, 0, p.runtimeInterface + 1), kIOUSBPipeStalled); // not the DFU interface
    EXPECT_EQ(host.request(0x21, 0xF2, 0, p.runtimeInterface), kIOReturnSuccess);
    // The switch request succeeds first and the controller leaves afterwards, so it is the next
    // request that finds no device.
    EXPECT_EQ(host.request(0x80, 0, 0, 0), kIOReturnNoDevice); // it has left
  }
  EXPECT_FALSE(bus->isAttached(arc.get()));
  waitFor(p.reenumerationDelay + 10ms);
  ASSERT_TRUE(bus->isAttached(arc.get()));
  EXPECT_EQ(arc->mode(), eMode::eDFU);
  EXPECT_NE(service(), before);
  {
    Host host(service());
    EXPECT_EQ(host.product(), p.dfuProductId());
    // Pins the value itself, as the line above would pass with any offset that dfuProductId()
    // used.
    EXPECT_EQ(host.product(), p.productId + 2);
    EXPECT_EQ(host.string(3), p.serial);
    DFUInterface dfu = findDFU(host.configuration());
    ASSERT_TRUE(dfu.found);
    EXPECT_EQ(dfu.number, 0);
    EXPECT_EQ(dfu.protocol, 2);
    EXPECT_EQ(bus->serviceOf(arc.get(), "IOHIDDevice"), 0u);
    EXPECT_EQ(host.request(0x21, 0xF3, 0, 0), kIOReturnSuccess); // and back
  }
  waitFor(p.reenumerationDelay + 10ms);
  EXPECT_EQ(arc->mode(), eMode::eApplication);
  EXPECT_EQ(Host(service()).product(), p.productId);
  // One switch into DFU mode and one back. The enumerations come to three because plugging in
  // counts as well.
  EXPECT_EQ(arc->modeSwitches(), 2u);
  EXPECT_EQ(bus->enumerations(arc.get()), 3u);
}

TEST_F(BrevikArcTest, DetachSwitchesBothWays) {
  BrevikArcPersonality willDetach;
  // 0x0D is 0x01 + 0x04 + 0x08, and 0x08 is bitWillDetach: the controller leaves by itself, with
  // no bus reset from the host.
  willDetach.dfuAttributes = 0x0D;
  plug(willDetach);
  auto p = arc->personality();
  EXPECT_EQ(Host(service()).request(0x21, 0, p.detachTimeOut, p.runtimeInterface), kIOReturnSuccess);
  waitFor(p.reenumerationDelay + 10ms);
  ASSERT_EQ(arc->mode(), eMode::eDFU);
  // In DFU mode the DFU interface is number 0, not runtimeInterface.
  EXPECT_EQ(Host(service()).request(0x21, 0, p.detachTimeOut, 0), kIOReturnSuccess);
  waitFor(p.reenumerationDelay + 10ms);
  EXPECT_EQ(arc->mode(), eMode::eApplication);
}

// Without bitWillDetach, DFU_DETACH only arms the switch: the host's bus
// reset within wDetachTimeOut carries it out; a later one is a plain reset.
TEST_F(BrevikArcTest, DetachWithoutWillDetachWaitsForTheBusReset) {
  for (bool inTime : {true, false}) {
    SCOPED_TRACE(inTime);
    plug();
    auto p = arc->personality();
    // busReset() tells whether the reset carried out a switch, and none has been armed yet.
    EXPECT_FALSE(arc->busReset()); // not detaching: nothing happens
    const io_service_t before = service();
    EXPECT_EQ(Host(before).request(0x21, 0, p.detachTimeOut, p.runtimeInterface), kIOReturnSuccess);
    EXPECT_EQ(service(), before); // still on the bus
    EXPECT_EQ(arc->dfuState(), 1);   // appDETACH
    // 10 ms past the detach window, so the armed switch has lapsed when the reset comes.
    if (!inTime) waitFor(std::chrono::milliseconds(p.detachTimeOut) + 10ms);
    EXPECT_EQ(arc->busReset(), inTime);
    // Waited for in both rounds, so that a late reset that did switch would show in the mode
    // below.
    waitFor(p.reenumerationDelay + 10ms);
    EXPECT_EQ(arc->mode(), inTime ? eMode::eDFU : eMode::eApplication);
    EXPECT_EQ(arc->modeSwitches(), inTime ? 1u : 0u);
    // Clears the bus for the next round, where plug() replaces the controller.
    arc->unplug();
  }
}

TEST_F(BrevikArcTest, CustomImageVersionAnswersInBothModes) {
  BrevikArcPersonality p;
  p.customImageVersions = {{1, 0x0106}};
  p.initialMode = eMode::eDFU;
  plug(p);
  Host host(service());
  EXPECT_EQ(host.product(), p.dfuProductId());
  std::vector<UInt8> v(2);
  ASSERT_EQ(host.request(0xC0, 0xB3, 0, 0x1D, v), kIOReturnSuccess);
  // 0x0106 is sent low byte first.
  EXPECT_EQ(v, (std::vector<UInt8>{0x06, 0x01}));
  std::vector<UInt8> other(2);
  // 0x1E asks for image 2, which has no version set here.
  EXPECT_EQ(host.request(0xC0, 0xB3, 0, 0x1E, other), kIOUSBPipeStalled);
}

TEST_F(BrevikArcTest, FaultsApplyToTheRequestsTheyName) {
  BrevikArcFaults f;
  RequestFault stallSecond;
  stallSecond.bmRequestType = 0xC0;
  stallSecond.bRequest = 0xB3;
  // Lets one matching request through and then hits one: of three in a row, just the second
  // stalls. No action is set, so the fault's default applies.
  stallSecond.skip = 1;
  stallSecond.times = 1;
  RequestFault shortDescriptor;
  // The fields left unset don't narrow the match, so this one fits the device descriptor request
  // below without naming its type.
  shortDescriptor.bRequest = 6;
  shortDescriptor.wValue = 0x0100;
  shortDescriptor.action = RequestFault::eAction::eShort;
  shortDescriptor.shortLength = 8;
  f.requests = {stallSecond, shortDescriptor};
  plug({}, f);
  Host host(service());
  std::vector<UInt8> v(2);
  EXPECT_EQ(host.request(0xC0, 0xB3, 0, 0x1D, v), kIOReturnSuccess);
  // A successful request leaves v at the length of its reply, so the size is set again before the
  // next one.
  v.resize(2);
  EXPECT_EQ(host.request(0xC0, 0xB3, 0, 0x1D, v), kIOUSBPipeStalled);
  EXPECT_EQ(host.request(0xC0, 0xB3, 0, 0x1D, v), kIOReturnSuccess);
  std::vector<UInt8> dd(18);
  ASSERT_EQ(host.request(0x80, 6, 0x0100, 0, dd), kIOReturnSuccess);
  EXPECT_EQ(dd.size(), 8u);

  auto t = bus->transcript();
  // The three version requests and the descriptor request, in order: entry 1 is the stalled one
  // and entry 3 the one cut from 18 bytes to 8.
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[1].status, kIOUSBPipeStalled);
  EXPECT_EQ(t[3].lenDone, 8u);
}

TEST_F(BrevikArcTest, UnplugFaultsAndMissingReturns) {
  struct Case {
    const char* name;
    RequestFault::eAction action;
    // Unplugging before the request loses the answer; unplugging after it still lets the request
    // succeed.
    IOReturn status;
  } cases[] = {{"before", RequestFault::eAction::eUnplugBefore, kIOReturnNoDevice},
               {"after", RequestFault::eAction::eUnplugAfter, kIOReturnSuccess}};
  for (const Case& c : cases) {
    BrevikArcFaults f;
    RequestFault unplug;
    unplug.bRequest = 0xB3;
    unplug.action = c.action;
    f.requests = {unplug};
    plug({}, f);
    std::vector<UInt8> v(2);
    EXPECT_EQ(Host(service()).request(0xC0, 0xB3, 0, 0x1D, v), c.status) << c.name;
    EXPECT_FALSE(bus->isAttached(arc.get())) << c.name;
    // No return is scheduled, so the controller stays away however far the clock moves.
    EXPECT_EQ(bus->pendingEvents(), 0u) << c.name;
  }

  BrevikArcFaults gone;
  gone.noReturnAfterModeSwitch = true;
  plug({}, gone);
  EXPECT_EQ(Host(service()).request(0x21, 0xF2, 0, arc->personality().runtimeInterface), kIOReturnSuccess);
  // Twice the normal delay, so a controller that was merely late would be back by now.
  waitFor(arc->personality().reenumerationDelay * 2);
  EXPECT_FALSE(bus->isAttached(arc.get()));
}

TEST_F(BrevikArcTest, ADifferentDeviceComesBackWhenTheFaultSaysSo) {
  BrevikArcFaults f;
  // Applies to DFU mode, so the controller returns from the switch with another serial than it
  // left with.
  f.dfuSerial = "XX-9999";
  plug({}, f);
  EXPECT_EQ(Host(service()).request(0x21, 0xF2, 0, arc->personality().runtimeInterface), kIOReturnSuccess);
  waitFor(arc->personality().reenumerationDelay + 10ms);
  Host host(service());
  EXPECT_EQ(host.string(3), "XX-9999");
}

TEST_F(BrevikArcTest, TheDemoPlugsIntoTheProcessBusOnly) {
  auto demo = BrevikArc::plugIntoProcessBus();
  ASSERT_NE(demo, nullptr);
  EXPECT_TRUE(bus->isAttached(demo.get()));
  demo->unplug();
  // The callback returns an error instead of making a libusb context.
  auto libusb = std::make_shared<LibusbHost>([](libusb_context**) { return -99; });
  installUSBHost(libusb);
  // With a host other than the simulated bus installed there is nothing to plug into, and the
  // result is null.
  EXPECT_EQ(BrevikArc::plugIntoProcessBus(), nullptr);
  // Puts back the bus that SetUp installed.
  installUSBHost(bus);
}
