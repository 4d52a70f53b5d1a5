// The update engine over the libusb host, on the controller model behind an
// emulated Linux USB device, against the same engine on the simulated bus:
// the same road, the same requests on the wire, the same outcome for every
// fault that reaches the host.

#include "EngineRoad.h"
#include "RealPathFixture.h"

#include <firmware/Firmware.h>
#include <updater/BVPUpdaterUpgradeLogic.h>

#include <cstdio>
#include <sstream>

using namespace QZ;
using namespace QZ::SIM;
using namespace QZ::SIM::TEST;
using namespace QZ::TEST;
using namespace std::chrono_literals;
namespace clk = libsystem::clock;

namespace {

// One request on the wire as the controller saw it, without its time and thread.
struct Wire {
  std::uint8_t type, request;
  std::uint16_t value, index, length;
  std::uint64_t digest;
  iokit::IOReturn status;
  std::uint32_t done;
  std::vector<std::uint8_t> reply;
  bool operator==(const Wire&) const = default;
};

std::string describe(const Wire& w) {
  std::ostringstream o;
  o << std::hex << int(w.type) << "/" << int(w.request) << " value " << w.value << " index " << w.index << " length "
    << std::dec << w.length << " status " << std::hex << w.status << std::dec << " done " << w.done;
  return o.str();
}

// The transcript without what only one host sends or records: the libusb
// host fetches the configuration block from the device where the simulated
// bus has it from the enumeration, and whether a request that meets a
// device already gone reaches the model is a matter of timing.
std::vector<Wire> wireOf(const std::vector<iokit::SimTranscriptEntry>& t) {
  std::vector<Wire> w;
  for (const auto& e : t) {
    if (e.bmRequestType == 0x80 && e.bRequest == 6 && (e.wValue >> 8) == 2) continue;
    if (e.status == iokit::kIOReturnNoDevice) continue;
    w.push_back({e.bmRequestType, e.bRequest, e.wValue, e.wIndex, e.wLength, e.dataDigest, e.status, e.lenDone,
                 e.reply});
  }
  return w;
}

::testing::AssertionResult sameWire(const std::vector<Wire>& sim, const std::vector<Wire>& usb) {
  std::size_t i = 0;
  while (i < sim.size() && i < usb.size() && sim[i] == usb[i]) ++i;
  if (i == sim.size() && i == usb.size()) return ::testing::AssertionSuccess();
  auto f = ::testing::AssertionFailure();
  f << "the requests part at " << i << " of " << sim.size() << " (simulated bus) and " << usb.size()
    << " (libusb):";
  for (std::size_t k = i > 2 ? i - 2 : 0; k < i + 3; ++k) {
    f << "\n  " << k << "  sim: " << (k < sim.size() ? describe(sim[k]) : "-");
    f << "\n  " << k << "  usb: " << (k < usb.size() ? describe(usb[k]) : "-");
  }
  return f;
}

class EngineOverLibusbTest : public RealPathTest {
protected:
  void unplug() override {
    engine.reset();
    RealPathTest::unplug();
  }

  // The engine's operations in the order the wizard calls them.
  Road runRoad() {
    Road road;
    engine = std::make_unique<BVPUpdaterUpgradeLogic>();
    if (!roadToUpdate(*engine, road)) return road;
    updateResult = 77;
    road.started = engine->performUpdate(updateResult);
    const auto deadline = std::chrono::steady_clock::now() + kRealDeadline;
    while (*road.started && load(updateResult) == 0 && std::chrono::steady_clock::now() < deadline)
      clk::sleepFor(40ms);
    road.result = load(updateResult);
    awaitWorker(*engine, road, deadline);
    if (road.result == BVPUpdaterUpgradeLogic::eWritten) roadAfterUpdate(*engine, road);
    return road;
  }

  std::unique_ptr<BVPUpdaterUpgradeLogic> engine;
  int updateResult = 77;
};

} // namespace

TEST_F(EngineOverLibusbTest, AWholeUpdateSendsTheSameRequestsAsOnTheSimulatedBus) {
  std::vector<Wire> wires[2];
  for (eHost host : {eHost::eSim, eHost::eLibusb}) {
    SCOPED_TRACE(nameOf(host));
    plug(host);
    Road road = runRoad();
    // Both images arrived as they are, and the controller came back with them.
    ASSERT_NO_FATAL_FAILURE(expectWholeUpdate(road, *arc));
    if (host == eHost::eLibusb) {
      // Application mode, DFU mode, application mode again: three devices in the testbed.
      EXPECT_EQ(testbed->enumerations(), 3u);
      EXPECT_EQ(arc->personality().customImageVersions.at(1), 6);
    }
    wires[static_cast<int>(host)] = wireOf(transcript());
    unplug();
  }
  EXPECT_GT(wires[0].size(), 92u + 65u);
  EXPECT_TRUE(sameWire(wires[0], wires[1]));
}

// Every fault of the engine's road that shows on the wire: stalls at each
// step, short and wrong status replies, mode switches that go wrong, the
// cable pulled, a request never answered. The libusb host must come to the
// outcome the simulated bus comes to; none may report success.
TEST_F(EngineOverLibusbTest, FaultsThatReachTheHostEndAsOnTheSimulatedBus) {
  using A = RequestFault::eAction;
  auto with = [](std::vector<RequestFault> requests) {
    BrevikArcFaults f;
    f.requests = std::move(requests);
    return f;
  };
  auto silent = [](RequestFault f) {
    f.action = A::eError;
    f.status = iokit::kIOUSBTransactionTimeout;
    return f;
  };
  BrevikArcFaults noReturn, otherSerial;
  noReturn.noReturnAfterModeSwitch = true;
  otherSerial.dfuSerial = "BA-0002-0000";
  BrevikArcPersonality detaching;
  detaching.dfuAttributes = 0x0D;
  const BrevikArcPersonality plain;
  constexpr int kNotStarted = 99;

  struct Row {
    const char* name;
    BrevikArcPersonality personality;
    BrevikArcFaults faults;
    bool inUpdateMode;
    int result;
  } rows[] = {
      {"reset into DFU mode stalls", plain, with({fault(0x21, 0xF2)}), false, kNotStarted},
      {"DFU_DETACH stalls", detaching, with({fault(0x21, 0x00)}), false, kNotStarted},
      {"a secondary image block stalls", plain, with({fault(0x41, 0x1D, A::eStall, 10)}), true, -2},
      {"a download block stalls", plain, with({fault(0x21, 0x01, A::eStall, 5)}), true, -2},
      {"a status poll stalls", plain, with({fault(0xA1, 0x03, A::eStall, -1, 20, 1)}), true, -2},
      {"the closing download stalls", plain, with({fault(0x21, 0x01, A::eStall, 91, 1)}), true, -2},
      {"the state request after the download stalls", plain, with({fault(0xA1, 0x05)}), true, -2},
      {"the return to application mode stalls", plain, with({fault(0x21, 0xF3)}), true, 1},
      {"a short status reply", plain, with({shortened(fault(0xA1, 0x03, A::eShort, -1, 10, 1, 3), 3)}), true, -2},
      {"a status reply with an error", plain,
       with({replacing(fault(0xA1, 0x03, A::eReplace, -1, 10, 1, 3), {0x03, 0, 0, 0, 10, 0})}), true, -2},
      {"a status reply with a state out of place", plain,
       with({replacing(fault(0xA1, 0x03, A::eReplace, -1, 10, 1, 3), {0, 0, 0, 0, 2, 0})}), true, -2},
      {"a state reply of no bytes", plain, with({shortened(fault(0xA1, 0x05, A::eShort), 0)}), true, -2},
      {"no return after the mode switch", plain, noReturn, false, kNotStarted},
      {"another serial number in DFU mode", plain, otherSerial, false, kNotStarted},
      {"unplugged at the mode switch", plain, with({fault(0x21, 0xF2, A::eUnplugAfter)}), false, kNotStarted},
      {"unplugged during the download", plain, with({fault(0x21, 0x01, A::eUnplugBefore, 30)}), true, -2},
      {"a download block never answered", plain, with({silent(fault(0x21, 0x01, A::eStall, 7, 0, 1))}), true, -2},
      {"a status poll never answered", plain, with({silent(fault(0xA1, 0x03, A::eStall, -1, 30, 1))}), true, -2},
      {"the version request never answered", plain, with({silent(fault(0xC0, 0xB3, A::eStall, -1, 0, 1))}), true,
       1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Road roads[2];
    std::vector<Wire> wires[2];
    for (eHost host : {eHost::eSim, eHost::eLibusb}) {
      SCOPED_TRACE(nameOf(host));
      plug(host, row.personality, row.faults);
      Road& road = roads[static_cast<int>(host)];
      road = runRoad();
      ASSERT_TRUE(road.connected);
      EXPECT_EQ(road.inUpdateMode, row.inUpdateMode);
      EXPECT_EQ(road.result, row.result);
      if (row.inUpdateMode) {
        EXPECT_TRUE(road.workerEnded);
      }
      wires[static_cast<int>(host)] = wireOf(transcript());
      unplug();
    }
    EXPECT_EQ(roads[0], roads[1]);
    EXPECT_TRUE(sameWire(wires[0], wires[1]));
  }
}

// Linux carries at most 4,096 bytes in one control request. A controller that
// announces a larger wTransferSize, up to the largest a descriptor holds,
// takes any shorter block, so both images go in blocks the host carries, and
// the simulated bus refuses what Linux refuses: both hosts put the same
// requests on the wire.
TEST_F(EngineOverLibusbTest, TransferSizesAboveWhatLinuxCarriesAreSentInBlocksItCarries) {
  constexpr unsigned kLinuxLimit = 4096;
  for (std::uint16_t size : {4096, 4097, 6000, 8191, 8192, 65535}) {
    SCOPED_TRACE(size);
    BrevikArcPersonality p;
    p.transferSize = size;
    std::vector<Wire> wires[2];
    for (eHost host : {eHost::eSim, eHost::eLibusb}) {
      SCOPED_TRACE(nameOf(host));
      plug(host, p);
      Road road = runRoad();
      ASSERT_NO_FATAL_FAILURE(expectWholeUpdate(road, *arc));
      // The wizard's last page: the versions read back are those offered.
      EXPECT_EQ(road.installedAfter, road.offeredAfter);
      unsigned blocks = 0;
      for (const auto& e : transcript()) {
        if (e.bmRequestType != 0x21 && e.bmRequestType != 0x41) continue;
        EXPECT_LE(e.wLength, kLinuxLimit);
        EXPECT_EQ(e.status, iokit::kIOReturnSuccess);
        if (e.bmRequestType == 0x21 && e.bRequest == 1 && e.wLength) {
          const unsigned last = (FW::BrevikArcSize - 1) / kLinuxLimit;
          EXPECT_EQ(e.wLength, e.wValue < last ? kLinuxLimit : FW::BrevikArcSize - last * kLinuxLimit);
          ++blocks;
        }
      }
      EXPECT_EQ(blocks, (FW::BrevikArcSize + kLinuxLimit - 1) / kLinuxLimit);
      wires[static_cast<int>(host)] = wireOf(transcript());
      unplug();
    }
    EXPECT_TRUE(sameWire(wires[0], wires[1]));
  }
}

namespace {

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

} // namespace

// A controller whose update mode announces wTransferSize 0 cannot take the
// main image: it is refused after the switch and before the first byte of
// the secondary image, so it keeps its firmware whole, and one line on
// stderr says why, through RETRY after RETRY.
TEST_F(EngineOverLibusbTest, AnUpdateModeThatCannotTakeTheImagesIsRefusedBeforeAnyByte) {
  BrevikArcPersonality p;
  p.transferSize = 0;
  plug(eHost::eLibusb, p);
  ::testing::internal::CaptureStderr();
  engine = std::make_unique<BVPUpdaterUpgradeLogic>();
  Road road;
  EXPECT_FALSE(roadToUpdate(*engine, road));
  EXPECT_TRUE(road.connected);
  EXPECT_TRUE(road.needed);
  EXPECT_EQ(arc->mode(), eMode::eDFU);
  for (int retry = 0; retry < 2; ++retry) {
    EXPECT_FALSE(engine->connectInUpdateMode());
    EXPECT_TRUE(engine->connectInNormalMode()); // found waiting in update mode
    EXPECT_FALSE(engine->resetIntoUpdateMode());
  }
  updateResult = 77;
  EXPECT_FALSE(engine->performUpdate(updateResult));
  const auto lines = linesOf(::testing::internal::GetCapturedStderr());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("wTransferSize 0"), std::string::npos) << lines[0];
  EXPECT_TRUE(arc->customImages().empty());
  EXPECT_TRUE(arc->downloadedImages().empty());
  for (const auto& e : transcript()) {
    EXPECT_FALSE(e.bmRequestType == 0x41 || (e.bmRequestType == 0x21 && e.bRequest == 1)) << "an image byte was sent";
  }
  EXPECT_EQ(arc->personality().release, 0x18);
  EXPECT_EQ(arc->personality().customImageVersions.at(1), 5);
}

namespace {

// The one line that names a device whose node cannot be opened, and says
// in itself how access is given: the udev rule for it.
::testing::AssertionResult namesTheDevice(const std::vector<std::string>& lines, int device, std::uint16_t product) {
  char id[8], rule[96];
  std::snprintf(id, sizeof id, "0x%04x", product);
  std::snprintf(rule, sizeof rule, "ATTR{idVendor}==\"%04x\", ATTR{idProduct}==\"%04x\", TAG+=\"uaccess\"",
                QZ_MAKER_VENDOR_ID, product);
  if (lines.size() != 1) return ::testing::AssertionFailure() << lines.size() << " lines on stderr";
  const std::string& l = lines[0];
  for (const std::string& part : {"bus " + std::to_string(UmockdevBrevikArc::kBusNumber) + ", device " +
                                      std::to_string(device),
                                  std::string("product id ") + id, std::string("permission denied"),
                                  std::string(rule), std::string("udevadm")})
    if (l.find(part) == std::string::npos) return ::testing::AssertionFailure() << "no \"" << part << "\" in: " << l;
  if (l.find("README") != std::string::npos) return ::testing::AssertionFailure() << "points to the README: " << l;
  return ::testing::AssertionSuccess();
}

} // namespace

// On most Linux systems a USB device node is root's unless a udev rule
// grants access. A controller whose nodes this user may not open is not
// connected (the wizard stays on its first page): no version is shown that
// was not read from it, it is never offered an update nor switched, and one
// line on stderr names it and the reason, however often the user rescans.
TEST_F(EngineOverLibusbTest, AControllerWhoseNodesCannotBeOpenedIsNotConnectedAndNamedOnce) {
  BrevikArcPersonality upToDate;
  upToDate.release = 0x19;
  upToDate.customImageVersions = {{1, 6}};
  const struct {
    const char* name;
    BrevikArcPersonality personality;
  } rows[] = {{"up to date", upToDate}, {"outdated", BrevikArcPersonality{}}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const BrevikArcPersonality& p = row.personality;
    plug(eHost::eLibusb, p);
    testbed->denyAccess({p.productId, p.dfuProductId()});
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    engine = std::make_unique<BVPUpdaterUpgradeLogic>();
    for (int scan = 0; scan < 3; ++scan) { // the first scan and two RESCANs
      EXPECT_FALSE(engine->connectInNormalMode());
      DVL2::USBDeviceInfo info;
      std::string installed, offered;
      bool needed = true;
      engine->getDeviceInfo(info, installed, offered, needed);
      EXPECT_EQ(installed, "");
      EXPECT_EQ(info.m_releaseNumber, 0);
      EXPECT_FALSE(needed);
      EXPECT_FALSE(engine->resetIntoUpdateMode());
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(namesTheDevice(linesOf(err), testbed->deviceNumber(), p.productId)) << err;
    EXPECT_EQ(out.find("getDeviceDescriptor"), std::string::npos) << out; // nothing was asked of it
    EXPECT_EQ(arc->mode(), eMode::eApplication);
    EXPECT_EQ(arc->modeSwitches(), 0u);
    EXPECT_TRUE(transcript().empty()) << "no request reached the controller";
    unplug();
  }
}

// A udev rule that grants access in application mode only: the switch into
// update mode succeeds, the node of update mode cannot be opened. The wizard
// stays on the page that asks to power-cycle the controller (RETRY keeps it
// there), nothing is written, and one line says why.
TEST_F(EngineOverLibusbTest, AnUpdateModeNodeThatCannotBeOpenedKeepsThePowerCyclePage) {
  const BrevikArcPersonality p;
  plug(eHost::eLibusb, p);
  testbed->denyAccess({p.dfuProductId()});
  ::testing::internal::CaptureStderr();
  engine = std::make_unique<BVPUpdaterUpgradeLogic>();
  Road road;
  EXPECT_FALSE(roadToUpdate(*engine, road));
  EXPECT_TRUE(road.connected);
  EXPECT_EQ(road.installed, "0.1.8"); // read from the controller
  EXPECT_TRUE(road.needed);
  EXPECT_FALSE(road.inUpdateMode);
  ASSERT_TRUE(testbed->waitFor(true, 2, kTestbedLimit));
  EXPECT_EQ(arc->mode(), eMode::eDFU);
  // RETRY: the wizard looks for it in update mode, then in normal mode.
  for (int retry = 0; retry < 2; ++retry) {
    EXPECT_FALSE(engine->connectInUpdateMode());
    EXPECT_FALSE(engine->connectInNormalMode());
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(namesTheDevice(linesOf(err), testbed->deviceNumber(), p.dfuProductId())) << err;
  EXPECT_EQ(arc->modeSwitches(), 1u);
  EXPECT_TRUE(arc->customImages().empty());
  EXPECT_TRUE(arc->downloadedImages().empty());
}
