#include "updater/BVPUpdaterUpgradeLogic.h"

#include "EngineRoad.h"

#include <dvl2/USBDeviceDB.h>
#include <firmware/Firmware.h>
#include <iokit/SimBus.h>
#include <libsystem/Clock.h>
#include <libsystem/Syslog.h>
#include <sim/BrevikArc.h>

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

using namespace QZ;
using namespace QZ::TEST;
using namespace std::chrono_literals;
using QZ::SIM::BrevikArc;
using QZ::SIM::BrevikArcFaults;
using QZ::SIM::BrevikArcPersonality;
using QZ::SIM::RequestFault;
using QZ::SIM::eMode;
namespace clk = libsystem::clock;

namespace {

// A request of the road, as the transcript shows it.
struct Landmark {
  const char* name;
  std::uint8_t type, request;
  int zeroLength = -1; // -1 any, 0 with data, 1 without
  bool operator==(const Landmark& o) const { return std::string(name) == o.name; }
};
const Landmark kResetInto{"reset into DFU", 0x21, 0xF2};
const Landmark kDetach{"DFU_DETACH", 0x21, 0x00};
const Landmark kCustom{"custom image block", 0x41, 0x1D};
const Landmark kBlock{"DFU_DNLOAD block", 0x21, 0x01, 0};
const Landmark kClose{"closing DFU_DNLOAD", 0x21, 0x01, 1};
const Landmark kGetState{"DFU_GETSTATE", 0xA1, 0x05};
const Landmark kAbort{"DFU_ABORT", 0x21, 0x06};
const Landmark kResetFrom{"reset from DFU", 0x21, 0xF3};

bool is(const iokit::SimTranscriptEntry& e, const Landmark& l) {
  return e.bmRequestType == l.type && e.bRequest == l.request &&
         (l.zeroLength < 0 || (e.wLength == 0) == (l.zeroLength == 1));
}

class EngineTest : public ::testing::Test {
protected:
  // Time moves only while every thread of the test waits on the clock: the
  // controller's timing windows hold however slowly the machine runs.
  void SetUp() override {
    clock.emplace();
    bus = iokit::SimBus::install();
  }
  void TearDown() override {
    engine.reset();
    if (arc) {
      arc->setRequestObserver(nullptr);
      arc->unplug();
    }
    auto c = bus->counts();
    EXPECT_EQ(c.clientReferences, 0);
    EXPECT_EQ(c.interfaces, 0);
    EXPECT_EQ(c.notificationPorts, 0);
    iokit::installUSBHost(nullptr);
    clock.reset();
  }
  void plug(BrevikArcPersonality p = {}, BrevikArcFaults f = {}) {
    arc = BrevikArc::create(p, f);
    arc->plugInto(bus);
    engine = std::make_unique<BVPUpdaterUpgradeLogic>();
  }

  // The engine's operations in the order the wizard calls them. With
  // `quitAt`, the user quits while the worker sends that request.
  Road runRoad(const Gate::Match& quitAt = nullptr) {
    Road road;
    mainThread = std::this_thread::get_id();
    if (!roadToUpdate(*engine, road)) return road;

    // The worker is held at its first request (or where the user quits)
    // until the test has looked.
    auto gate = holdWorker(*arc, quitAt);
    road.started = engine->performUpdate(updateResult);
    if (*road.started && gate->waitReached()) {
      road.resultAtStart = load(updateResult);
      road.writtenAtStart = engine->getWrittenResult();
      if (quitAt) engine->applicationCloseRequest(); // the worker is busy: interrupted
    }
    gate->open();
    const auto deadline = std::chrono::steady_clock::now() + kRealDeadline;
    if (quitAt) {
      while (engine->isUpdateRunning() && std::chrono::steady_clock::now() < deadline) clk::sleepFor(40ms);
    } else {
      while (load(updateResult) == 0 && std::chrono::steady_clock::now() < deadline) clk::sleepFor(40ms);
    }
    road.result = load(updateResult);
    awaitWorker(*engine, road, std::chrono::steady_clock::now() + kRealDeadline);
    arc->setRequestObserver(nullptr);
    if (road.result == BVPUpdaterUpgradeLogic::eWritten) roadAfterUpdate(*engine, road);
    return road;
  }
  // Whether the landmarks appear in this order among the controller's requests.
  ::testing::AssertionResult inOrder(const std::vector<Landmark>& landmarks) {
    auto t = bus->transcript();
    auto at = t.begin();
    for (const Landmark& l : landmarks) {
      at = std::find_if(at, t.end(), [&](auto& e) { return is(e, l); });
      if (at == t.end()) return ::testing::AssertionFailure() << "no " << l.name << " where expected";
      ++at;
    }
    return ::testing::AssertionSuccess();
  }
  std::size_t count(const Landmark& l) {
    auto t = bus->transcript();
    return static_cast<std::size_t>(std::count_if(t.begin(), t.end(), [&](auto& e) { return is(e, l); }));
  }

  std::optional<clk::ManualClock> clock;
  std::shared_ptr<iokit::SimBus> bus;
  std::shared_ptr<BrevikArc> arc;
  std::unique_ptr<BVPUpdaterUpgradeLogic> engine;
  int updateResult = 77;
  std::thread::id mainThread;
};

// The controller's requests as text, one line each: the thread (main or
// worker), the setup packet, the result and bytes done, the digest of the
// bytes sent and the bytes returned.
std::string wireText(const std::vector<iokit::SimTranscriptEntry>& transcript, std::thread::id main) {
  std::string text;
  char line[160];
  for (const auto& e : transcript) {
    std::snprintf(line, sizeof line, "%c %02x %02x %04x %04x %04x -> %08x %u", e.thread == main ? 'M' : 'W',
                  e.bmRequestType, e.bRequest, e.wValue, e.wIndex, e.wLength, e.status, e.lenDone);
    text += line;
    if (!(e.bmRequestType & 0x80) && e.wLength) {
      std::snprintf(line, sizeof line, " out %016llx", static_cast<unsigned long long>(e.dataDigest));
      text += line;
    }
    if (!e.reply.empty()) {
      text += " in ";
      for (std::uint8_t b : e.reply) {
        std::snprintf(line, sizeof line, "%02x", b);
        text += line;
      }
    }
    text += '\n';
  }
  return text;
}

} // namespace

TEST_F(EngineTest, AWholeUpdateOnTheSimulatedController) {
  plug();
  Road road = runRoad();
  // Both images arrived as they are; afterwards the controller reports what was offered.
  ASSERT_NO_FATAL_FAILURE(expectWholeUpdate(road, *arc));
  EXPECT_EQ(road.resultAtStart, 0);

  // The road on the wire: the writes come from the worker, the rest from the main thread.
  EXPECT_TRUE(inOrder({kResetInto, kCustom, kBlock, kClose, kGetState, kResetFrom}));
  EXPECT_EQ(count(kAbort), 0u);
  EXPECT_EQ(count(kCustom), 65u);
  EXPECT_EQ(count(kBlock), 92u); // 91 blocks of 4096 bytes and one of 1088
  for (auto& e : bus->transcript()) {
    bool flashing = e.bmRequestType == 0x41 || e.bmRequestType == 0xA1 || is(e, kBlock) || is(e, kClose) ||
                    is(e, kResetFrom);
    EXPECT_EQ(e.thread != mainThread, flashing) << std::hex << int(e.bmRequestType) << " " << int(e.bRequest);
  }
}

TEST_F(EngineTest, FaultsOnTheRoadNeverReportSuccess) {
  enum class eAfter { eNone, eUpToDate, eNotUpToDate, eGone };
  constexpr int kNotStarted = 99;
  struct Row {
    const char* name;
    BrevikArcPersonality personality;
    BrevikArcFaults faults;
    bool quitDuringDownload;
    bool inUpdateMode;
    int result;
    std::vector<Landmark> landmarks;
    std::vector<Landmark> absent;
    eAfter after;
    const char* syslog;
  };
  auto personality = [](auto change) {
    BrevikArcPersonality p;
    change(p);
    return p;
  };
  auto faults = [](std::vector<RequestFault> requests, auto change) {
    BrevikArcFaults f;
    f.requests = std::move(requests);
    change(f);
    return f;
  };
  auto none = [](auto&) {};
  auto at = [](RequestFault f, int wValue, unsigned skip = 0, unsigned times = 0, int dfuState = -1) {
    f.wValue = wValue;
    f.skip = skip;
    f.times = times;
    f.dfuState = dfuState;
    return f;
  };
  using A = RequestFault::eAction;
  const BrevikArcPersonality plain;
  const BrevikArcFaults clean;
  const Row rows[] = {
      // A stall at each step.
      {"reset into DFU mode stalls", plain, faults({fault(0x21, 0xF2)}, none), false, false, kNotStarted,
       {kResetInto}, {kBlock, kCustom}, eAfter::eNone, nullptr},
      {"DFU_DETACH stalls", personality([](auto& p) { p.dfuAttributes = 0x0D; }),
       faults({fault(0x21, 0x00)}, none), false, false, kNotStarted, {kDetach}, {kResetInto, kBlock}, eAfter::eNone,
       nullptr},
      {"a secondary image block stalls", plain, faults({at(fault(0x41, 0x1D), 10)}, none), false, true, -2,
       {kResetInto, kCustom, kAbort, kResetFrom}, {kBlock}, eAfter::eNone, nullptr},
      {"a download block stalls", plain, faults({at(fault(0x21, 0x01), 5)}, none), false, true, -2,
       {kCustom, kBlock, kAbort, kResetFrom}, {kClose}, eAfter::eNone, nullptr},
      {"a status poll stalls", plain, faults({at(fault(0xA1, 0x03), -1, 20, 1)}, none), false, true, -2,
       {kBlock, kAbort, kResetFrom}, {kClose}, eAfter::eNone, nullptr},
      {"the closing download stalls", plain, faults({at(fault(0x21, 0x01), 91, 1)}, none), false, true, -2,
       {kBlock, kClose, kAbort, kResetFrom}, {kGetState}, eAfter::eNone, nullptr},
      {"the state request after the download stalls", plain, faults({fault(0xA1, 0x05)}, none), false, true, -2,
       {kClose, kGetState, kAbort, kResetFrom}, {}, eAfter::eNone, nullptr},
      {"a stalled manifestation status poll is survived", plain, faults({at(fault(0xA1, 0x03), -1, 0, 1, 6)}, none),
       false, true, 1, {kClose, kGetState, kResetFrom}, {kAbort}, eAfter::eUpToDate, nullptr},
      {"the abort stalls too", plain, faults({at(fault(0x21, 0x01), 5), fault(0x21, 0x06)}, none), false, true, -2,
       {kBlock, kAbort, kResetFrom}, {kClose}, eAfter::eNone, nullptr},
      {"the return to application mode stalls", plain, faults({fault(0x21, 0xF3)}, none), false, true, 1,
       {kClose, kResetFrom}, {kAbort}, eAfter::eNotUpToDate, nullptr},
      // Status replies that are short or wrong.
      {"a short status reply", plain, faults({shortened(at(fault(0xA1, 0x03, A::eShort), -1, 10, 1, 3), 3)}, none),
       false, true, -2, {kBlock, kAbort, kResetFrom}, {kClose}, eAfter::eNone, nullptr},
      {"a status reply with an error", plain,
       faults({replacing(at(fault(0xA1, 0x03, A::eReplace), -1, 10, 1, 3), {0x03, 0, 0, 0, 10, 0})}, none), false,
       true, -2, {kBlock, kAbort, kResetFrom}, {kClose}, eAfter::eNone, nullptr},
      {"a status reply with a state out of place", plain,
       faults({replacing(at(fault(0xA1, 0x03, A::eReplace), -1, 10, 1, 3), {0, 0, 0, 0, 2, 0})}, none), false, true,
       -2, {kBlock, kAbort, kResetFrom}, {kClose}, eAfter::eNone, nullptr},
      {"a state reply of no bytes", plain, faults({shortened(fault(0xA1, 0x05, A::eShort), 0)}, none), false, true,
       -2, {kClose, kGetState, kAbort, kResetFrom}, {}, eAfter::eNone, nullptr},
      // Transfer sizes.
      {"a transfer size of 0", personality([](auto& p) { p.transferSize = 0; }), clean, false, false, kNotStarted,
       {kResetInto}, {kCustom, kBlock}, eAfter::eNone, nullptr},
      // Above what one block can be: the blocks are of what the host carries.
      {"a transfer size of 8192", personality([](auto& p) { p.transferSize = 8192; }), clean, false, true, 1,
       {kResetInto, kCustom, kBlock, kClose, kResetFrom}, {kAbort}, eAfter::eUpToDate, nullptr},
      {"a transfer size of 65535", personality([](auto& p) { p.transferSize = 65535; }), clean, false, true, 1,
       {kResetInto, kCustom, kBlock, kClose, kResetFrom}, {kAbort}, eAfter::eUpToDate, nullptr},
      // Mode switches that go wrong.
      {"no return after the mode switch", plain, faults({}, [](auto& f) { f.noReturnAfterModeSwitch = true; }), false,
       false, kNotStarted, {kResetInto}, {kBlock}, eAfter::eNone, nullptr},
      {"another serial number in DFU mode", plain, faults({}, [](auto& f) { f.dfuSerial = "BA-0002-0000"; }), false,
       false, kNotStarted, {kResetInto}, {kBlock}, eAfter::eNone, nullptr},
      {"unplugged at the mode switch", plain, faults({fault(0x21, 0xF2, A::eUnplugAfter)}, none), false, false,
       kNotStarted, {kResetInto}, {kBlock}, eAfter::eNone, nullptr},
      {"already in DFU mode", personality([](auto& p) { p.initialMode = eMode::eDFU; }), clean, false, true, 1,
       {kCustom, kBlock, kClose, kResetFrom}, {kResetInto, kDetach, kAbort}, eAfter::eUpToDate, nullptr},
      {"already in DFU mode with a transfer size of 0", personality([](auto& p) {
         p.initialMode = eMode::eDFU;
         p.transferSize = 0;
       }),
       clean, false, false, kNotStarted, {}, {kResetInto, kCustom, kBlock}, eAfter::eNone, nullptr},
      // The user quits, the cable goes.
      {"a quit during the download", plain, clean, true, true, 0, {kCustom, kBlock, kClose, kResetFrom}, {kAbort},
       eAfter::eNone, nullptr},
      {"unplugged during the download", plain, faults({at(fault(0x21, 0x01, A::eUnplugBefore), 30)}, none), false,
       true, -2, {kBlock, kAbort, kResetFrom}, {kClose}, eAfter::eNone, nullptr},
      // Devices that do not move on.
      {"a device that stays busy", personality([](auto& p) { p.pollTimeout = 1000ms; }),
       faults({}, [](auto& f) { f.stayBusy = true; }), false, true, -2, {kCustom, kBlock, kAbort, kResetFrom},
       {kClose}, eAfter::eNone, nullptr},
      {"a tolerant device that stays in manifestation", plain,
       faults({}, [](auto& f) { f.stayInManifestation = true; }), false, true, -2,
       {kClose, kGetState, kAbort, kResetFrom}, {}, eAfter::eNone, nullptr},
      {"a device that is not tolerant and never comes back", personality([](auto& p) {
         p.dfuAttributes = 0x01;
         p.detachTimeOut = 1000; // a thousand seconds, as the driver counts it
         p.initialMode = eMode::eDFU;
       }),
       faults({}, [](auto& f) { f.noReturnAfterModeSwitch = true; }), false, true, -2, {kClose, kGetState, kAbort},
       {}, eAfter::eNone, nullptr},
      // Personalities that succeed.
      {"a device that is not tolerant", personality([](auto& p) { p.dfuAttributes = 0x01; }), clean, false, true, 1,
       {kResetInto, kCustom, kBlock, kClose, kGetState}, {kResetFrom, kAbort}, eAfter::eUpToDate, nullptr},
      {"a device that detaches by itself", personality([](auto& p) { p.dfuAttributes = 0x0D; }), clean, false, true,
       1, {kDetach, kCustom, kBlock, kClose, kDetach}, {kResetInto, kResetFrom}, eAfter::eUpToDate, nullptr},
      {"a secondary image newer than the one offered", personality([](auto& p) {
         p.customImageVersions = {{1, 7}};
       }),
       clean, false, true, 1, {kResetInto, kBlock, kClose, kResetFrom}, {kCustom}, eAfter::eUpToDate, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    libsystem::SyslogCapture syslog;
    updateResult = 77;
    plug(row.personality, row.faults);
    Gate::Match quitAt;
    if (row.quitDuringDownload)
      quitAt = [](const iokit::SimControlRequest& r) { return r.bRequest == 0x01 && r.wValue == 10 && r.wLength; };
    Road road = runRoad(quitAt);

    ASSERT_TRUE(road.connected);
    EXPECT_EQ(road.inUpdateMode, row.inUpdateMode);
    if (row.inUpdateMode) {
      EXPECT_EQ(road.started, true);
      EXPECT_EQ(road.resultAtStart, 0);
      EXPECT_EQ(road.result, row.result);
      EXPECT_TRUE(road.workerEnded);
    }
    EXPECT_TRUE(inOrder(row.landmarks));
    for (const Landmark& l : row.absent) EXPECT_EQ(count(l), 0u) << l.name;
    if (row.result == 1) {
      EXPECT_EQ(arc->downloadedImages().back(), bytesOf(FW::BrevikArc, FW::BrevikArcSize));
    }
    switch (row.after) {
    case eAfter::eNone: break;
    case eAfter::eUpToDate:
      EXPECT_TRUE(road.connectedAfter);
      EXPECT_EQ(road.installedAfter, road.offeredAfter);
      EXPECT_EQ(road.installedAfter, "0.1.9");
      break;
    case eAfter::eNotUpToDate:
      EXPECT_TRUE(road.connectedAfter);
      EXPECT_NE(road.installedAfter, road.offeredAfter); // the wizard shows its failure page
      break;
    case eAfter::eGone: EXPECT_FALSE(road.connectedAfter); break;
    }
    if (row.quitDuringDownload) {
      // The download, the return to application mode and the disconnect completed.
      EXPECT_EQ(arc->downloadedImages().size(), 1u);
      EXPECT_EQ(bus->counts().interfaces, 0);
    }
    if (row.syslog) {
      auto m = syslog.messages();
      EXPECT_TRUE(std::any_of(m.begin(), m.end(), [&](auto& x) { return x.second == row.syslog; }));
    }
    engine.reset();
    arc->unplug();
    bus->clearTranscript();
  }
}

// A controller whose update mode cannot take the images (here: it announces
// wTransferSize 0) is refused before the first byte of either image, on the
// wizard's road (the switch, then RETRY on the power-cycle page) as when the
// update is started straight away on a controller found waiting in update
// mode; one line on stderr says why, however often the user retries.
TEST_F(EngineTest, AControllerThatCannotTakeTheUpdateKeepsItsFirmwareAndIsToldOnce) {
  for (bool startedStraightAway : {false, true}) {
    SCOPED_TRACE(startedStraightAway ? "started straight away" : "the wizard's road");
    BrevikArcPersonality p;
    p.transferSize = 0;
    if (startedStraightAway) p.initialMode = eMode::eDFU;
    plug(p);
    ::testing::internal::CaptureStderr();
    Road road;
    if (startedStraightAway) {
      ASSERT_TRUE(engine->connectInNormalMode());
      DVL2::USBDeviceInfo info;
      engine->getDeviceInfo(info, road.installed, road.offered, road.needed);
      ASSERT_TRUE(road.needed);
      updateResult = 77;
      EXPECT_FALSE(engine->performUpdate(updateResult));
      EXPECT_EQ(load(updateResult), BVPUpdaterUpgradeLogic::eWriteFailed);
      EXPECT_FALSE(engine->isUpdateRunning());
    } else {
      EXPECT_FALSE(roadToUpdate(*engine, road));
      EXPECT_TRUE(road.connected);
      EXPECT_EQ(arc->mode(), eMode::eDFU); // switched
    }
    for (int retry = 0; retry < 2; ++retry) {
      EXPECT_FALSE(engine->connectInUpdateMode());
      EXPECT_FALSE(engine->resetIntoUpdateMode());
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("wTransferSize 0"), std::string::npos) << err;
    EXPECT_NE(err.find(p.serial), std::string::npos) << err;
    EXPECT_EQ(count(kCustom), 0u);
    EXPECT_EQ(count(kBlock), 0u);
    EXPECT_TRUE(arc->customImages().empty());
    EXPECT_TRUE(arc->downloadedImages().empty());
    engine.reset();
    arc->unplug();
    bus->clearTranscript();
  }
}

TEST_F(EngineTest, VersionTextsAndDecisions) {
  constexpr int kReadFails = -1;
  struct Row {
    std::uint16_t release;
    int version;
    const char *installed, *offered;
    bool needed, secondaryWritten;
  } rows[] = {
      {0x18, 7, "0.1.8", "0.1.9", true, false},
      {0x19, 6, "0.1.9", "0.1.9", false, false},
      {0x19, 5, "0.1.9 / 5", "0.1.9 / 6", true, true},
      {0x19, 16, "0.1.9", "0.1.9", false, false}, // newer: equal texts, so a good update is not a failure
      {0x19, kReadFails, "0.1.9 / 0", "0.1.9 / 6", true, true},
      {0x1A, 6, "0.1.10", "0.1.9", false, false},
      {0x0123, 6, "1.2.3", "0.1.9", false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.release * 1000 + row.version);
    BrevikArcPersonality p;
    p.release = row.release;
    p.customImageVersions = {{1, static_cast<std::uint16_t>(row.version < 0 ? 0 : row.version)}};
    BrevikArcFaults f;
    if (row.version == kReadFails) f.requests = {fault(0xC0, 0xB3)};
    plug(p, f);
    ASSERT_TRUE(engine->connectInNormalMode());
    DVL2::USBDeviceInfo info;
    std::string installed = "?", offered;
    bool needed = !row.needed;
    engine->getDeviceInfo(info, installed, offered, needed);
    EXPECT_EQ(installed, row.installed);
    EXPECT_EQ(offered, row.offered);
    EXPECT_EQ(needed, row.needed);
    EXPECT_EQ(info.m_releaseNumber, row.release);
    EXPECT_EQ(info.m_serialNumber, p.serial);
    EXPECT_EQ(info.m_product, p.product);
    // Whether the update would write the secondary image.
    ASSERT_TRUE(engine->resetIntoUpdateMode());
    ASSERT_TRUE(engine->performUpdate(updateResult));
    engine.reset(); // waits for the worker
    EXPECT_EQ(updateResult, 1);
    EXPECT_EQ(arc->customImages().count(1), row.secondaryWritten ? 1u : 0u);
    arc->unplug();
  }
}

TEST_F(EngineTest, NoControllerOrOneThatWasUnplugged) {
  engine = std::make_unique<BVPUpdaterUpgradeLogic>();
  EXPECT_FALSE(engine->connectInNormalMode());
  DVL2::USBDeviceInfo info;
  info.m_releaseNumber = 0x55;
  std::string installed = "kept", offered;
  bool needed = true;
  engine->getDeviceInfo(info, installed, offered, needed);
  EXPECT_EQ(info.m_releaseNumber, 0);
  EXPECT_EQ(installed, "kept");
  EXPECT_EQ(offered, "0.1.9");
  EXPECT_FALSE(needed);
  EXPECT_FALSE(engine->resetIntoUpdateMode());
  EXPECT_FALSE(engine->connectInUpdateMode());
  EXPECT_FALSE(engine->performUpdate(updateResult));
  EXPECT_EQ(updateResult, -1);
  EXPECT_FALSE(engine->isUpdateRunning());

  // A controller seen by an earlier scan and pulled out since is not reported again.
  plug();
  ASSERT_TRUE(engine->connectInNormalMode());
  arc->unplug();
  EXPECT_FALSE(engine->connectInNormalMode());
  engine->getDeviceInfo(info, installed, offered, needed);
  EXPECT_EQ(info.m_releaseNumber, 0);
}

TEST_F(EngineTest, AnUpdateNeedsTheDeviceInDFUMode) {
  plug();
  ASSERT_TRUE(engine->connectInNormalMode());
  EXPECT_FALSE(engine->performUpdate(updateResult)); // run-time mode
  EXPECT_EQ(updateResult, -1);
  EXPECT_FALSE(engine->isUpdateRunning());
  EXPECT_EQ(count(kResetInto), 0u);

  // A controller that already waits in DFU mode.
  BrevikArcPersonality p;
  p.initialMode = eMode::eDFU;
  arc->unplug();
  plug(p);
  // Never connected: no identity, so the generic filter with product id 2 finds nothing.
  EXPECT_FALSE(engine->connectInUpdateMode());
  EXPECT_TRUE(engine->connectInNormalMode()); // found under the product id + 2
  EXPECT_TRUE(engine->connectInUpdateMode()); // at once
  EXPECT_TRUE(engine->resetIntoUpdateMode()); // without a detach
  EXPECT_EQ(count(kResetInto), 0u);
  EXPECT_EQ(count(kDetach), 0u);
}

TEST_F(EngineTest, AWorkerThatCannotStartReportsMinusOne) {
  plug();
  ASSERT_TRUE(engine->connectInNormalMode());
  ASSERT_TRUE(engine->resetIntoUpdateMode());
  // No thread can be made while new threads ask for an impossible stack.
  pthread_attr_t saved, huge;
  ASSERT_EQ(pthread_getattr_default_np(&saved), 0);
  ASSERT_EQ(pthread_attr_init(&huge), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&huge, std::size_t(1) << 50), 0);
  ASSERT_EQ(pthread_setattr_default_np(&huge), 0);
  bool started = true;
  EXPECT_NO_THROW(started = engine->performUpdate(updateResult));
  pthread_setattr_default_np(&saved);
  pthread_attr_destroy(&huge);
  pthread_attr_destroy(&saved);
  EXPECT_FALSE(started);
  EXPECT_EQ(updateResult, -1);
  EXPECT_FALSE(engine->isUpdateRunning());
  // Threads can be made again: the update runs.
  ASSERT_TRUE(engine->performUpdate(updateResult));
  engine.reset();
  EXPECT_EQ(updateResult, 1);
}

TEST_F(EngineTest, TheEngineWaitsForItsWorkerAndAnEndedWorkerIsJoinedOnce) {
  plug();
  ASSERT_TRUE(engine->connectInNormalMode());
  DVL2::USBDeviceInfo info;
  std::string installed, offered;
  bool needed = false;
  engine->getDeviceInfo(info, installed, offered, needed);
  ASSERT_TRUE(engine->resetIntoUpdateMode());
  ASSERT_TRUE(engine->performUpdate(updateResult));
  engine.reset(); // returns only when the worker has published
  EXPECT_EQ(updateResult, 1);
  EXPECT_EQ(arc->downloadedImages().size(), 1u);

  // isUpdateRunning after the worker has published: false, and false again at once.
  engine = std::make_unique<BVPUpdaterUpgradeLogic>();
  clk::sleepFor(5s); // the controller is back in application mode
  ASSERT_TRUE(engine->connectInNormalMode());
  ASSERT_TRUE(engine->resetIntoUpdateMode());
  ASSERT_TRUE(engine->performUpdate(updateResult));
  const auto deadline = std::chrono::steady_clock::now() + kRealDeadline;
  while (load(updateResult) == 0 && std::chrono::steady_clock::now() < deadline) clk::sleepFor(40ms);
  EXPECT_EQ(load(updateResult), 1);
  while (engine->isUpdateRunning() && std::chrono::steady_clock::now() < deadline) clk::sleepFor(40ms);
  EXPECT_FALSE(engine->isUpdateRunning());
  engine->applicationCloseRequest(); // nothing left to wait for
}

// exit() called by a library the worker calls runs the process's teardown on
// the worker, and the engine goes there (as the program's module lets it go
// in its exit handlers): the process ends with exit()'s status, not with an
// abort from a thread that waits for itself.
static BVPUpdaterUpgradeLogic* s_engineAtExit = nullptr;

TEST_F(EngineTest, ExitOnTheWorkerEndsTheProcessWithItsStatus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        plug();
        Road road;
        if (!roadToUpdate(*engine, road)) std::_Exit(10);
        const auto main = std::this_thread::get_id();
        arc->setRequestObserver([main](const iokit::SimControlRequest& r) {
          if (std::this_thread::get_id() != main && r.bmRequestType == kBlock.type && r.bRequest == kBlock.request &&
              r.wLength != 0)
            std::exit(3);
        });
        s_engineAtExit = engine.release();
        std::atexit([] { delete s_engineAtExit; });
        if (!s_engineAtExit->performUpdate(updateResult)) std::_Exit(11);
        const auto deadline = std::chrono::steady_clock::now() + kRealDeadline;
        while (std::chrono::steady_clock::now() < deadline) clk::sleepFor(40ms);
        std::_Exit(12); // the worker never got to the download
      },
      ::testing::ExitedWithCode(3), "");
}

// A second start while the worker runs is refused without touching the result
// the running worker will publish.
TEST_F(EngineTest, ASecondStartDuringAnUpdateLeavesTheRunningOneAlone) {
  plug();
  ASSERT_TRUE(engine->connectInNormalMode());
  ASSERT_TRUE(engine->resetIntoUpdateMode());
  auto gate = holdWorker(*arc);
  ASSERT_TRUE(engine->performUpdate(updateResult));
  ASSERT_TRUE(gate->waitReached()); // the worker is inside its first request
  EXPECT_FALSE(engine->performUpdate(updateResult));
  EXPECT_EQ(load(updateResult), 0);
  gate->open();
  const auto deadline = std::chrono::steady_clock::now() + kRealDeadline;
  while (load(updateResult) == 0 && std::chrono::steady_clock::now() < deadline) clk::sleepFor(40ms);
  EXPECT_EQ(load(updateResult), 1);
  arc->setRequestObserver(nullptr);
}

// Asking whether the worker runs, and the close request, never wait for the
// worker's work: the main thread asks them on every tick. While the worker is
// held inside a request, time on the manual clock stands still, so any wait
// for the worker would outlast the test's generous bound; a watchdog lets the
// worker go only when the main thread is stuck past that bound.
TEST_F(EngineTest, AskingWhetherTheWorkerRunsNeverWaitsForIt) {
  const struct {
    const char* name;
    bool closeRequest;
    int result; // once the worker has ended
  } rows[] = {{"isUpdateRunning", false, 1}, {"applicationCloseRequest", true, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    plug();
    ASSERT_TRUE(engine->connectInNormalMode());
    ASSERT_TRUE(engine->resetIntoUpdateMode());
    const auto main = std::this_thread::get_id();
    auto gate =
        std::make_shared<Gate>([main](const iokit::SimControlRequest&) { return std::this_thread::get_id() != main; });
    arc->setRequestObserver([gate](const iokit::SimControlRequest& r) { (*gate)(r); });
    ASSERT_TRUE(engine->performUpdate(updateResult));
    ASSERT_TRUE(gate->waitReached());

    std::mutex m;
    std::condition_variable cv;
    bool returned = false, rescued = false;
    std::thread watchdog([&] {
      std::unique_lock<std::mutex> lock(m);
      // Well inside the gate's own bound, which lets the worker go on its own.
      if (cv.wait_for(lock, kRealDeadline / 2, [&] { return returned; })) return;
      rescued = true;
      gate->open();
    });
    const bool running = engine->isUpdateRunning();
    if (row.closeRequest) engine->applicationCloseRequest();
    {
      std::lock_guard<std::mutex> lock(m);
      returned = true;
      cv.notify_all();
    }
    watchdog.join();
    EXPECT_FALSE(rescued) << "the main thread waited for the worker";
    EXPECT_TRUE(running) << "the worker was held inside a request";
    gate->open();

    const auto deadline = std::chrono::steady_clock::now() + kRealDeadline;
    while (engine->isUpdateRunning() && std::chrono::steady_clock::now() < deadline) clk::sleepFor(40ms);
    EXPECT_FALSE(engine->isUpdateRunning());
    EXPECT_EQ(load(updateResult), row.result);
    arc->setRequestObserver(nullptr);
    engine.reset();
    clk::sleepFor(5s); // back in application mode
    arc->unplug();
    arc.reset();
  }
}

// The whole road of a controller that behaves, request for request as it is
// kept in the test data (QZ_RECORD_ROADS=1 writes the files anew).
TEST_F(EngineTest, TheRoadOfAControllerThatBehavesIsTheSameOnTheWire) {
  auto personality = [](auto change) {
    BrevikArcPersonality p;
    change(p);
    return p;
  };
  const struct {
    const char* file;
    BrevikArcPersonality personality;
  } rows[] = {
      {"road-tolerant.txt", {}},
      {"road-not-tolerant.txt", personality([](auto& p) { p.dfuAttributes = 0x01; })},
      {"road-detach.txt", personality([](auto& p) { p.dfuAttributes = 0x0D; })},
      {"road-in-dfu-mode.txt", personality([](auto& p) { p.initialMode = eMode::eDFU; })},
      {"road-secondary-up-to-date.txt", personality([](auto& p) { p.customImageVersions = {{1, 7}}; })},
  };
  const bool record = std::getenv("QZ_RECORD_ROADS") != nullptr;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    plug(row.personality);
    Road road = runRoad();
    EXPECT_EQ(road.result, 1);
    EXPECT_FALSE(road.neededAfter);
    const std::string path = std::string(QZ_TEST_DATA_DIR) + "/" + row.file;
    const std::string wire = wireText(bus->transcript(), mainThread);
    if (record) {
      std::ofstream(path) << wire;
    } else {
      std::ifstream in(path);
      ASSERT_TRUE(in) << path;
      const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_TRUE(kept == wire) << "the road differs from " << path << "; now:\n" << wire;
    }
    engine.reset();
    arc->unplug();
    bus->clearTranscript();
  }
}

namespace {

const Landmark kClearStatus{"DFU_CLRSTATUS", 0x21, 0x04};

// Every line the system log took, in order.
std::string logged(const libsystem::SyslogCapture& syslog) {
  std::string text;
  for (auto& m : syslog.messages()) text += m.second;
  return text;
}

} // namespace

// A tolerant controller that cannot answer while it manifests is waited for:
// the worker sends neither DFU_ABORT nor a reset into it before its
// manifestation has ended or the bound has passed.
TEST_F(EngineTest, AManifestingControllerIsNeitherAbortedNorReset) {
  struct Row {
    const char* name;
    std::chrono::milliseconds manifestation, silence;
    std::optional<std::chrono::milliseconds> announced;
    bool stay;
    std::uint8_t error;
    int result;
    std::chrono::seconds untouched; // from the closing download, no abort or reset before this
    const char* syslog;
  } rows[] = {
      {"cannot answer for 8 s", 8s, 8s, std::nullopt, false, 0, 1, 8s, ""},
      {"cannot answer for 8 s, announcing 2 s", 8s, 8s, 2s, false, 0, 1, 8s, ""},
      {"cannot answer for 3 s, then an error", 3s, 3s, std::nullopt, false, 0x07, -2, 3s,
       "DFUDevice: manifestation: the device is in dfuERROR\n"
       "BVPUpdaterUpgradeLogic: writing the main image failed: status errUNKNOWN, state dfuERROR\n"},
      {"never answers again", 1s, 100000s, std::nullopt, true, 0, -2, 60s,
       "BVPUpdaterUpgradeLogic: writing the main image failed: status errUNKNOWN, state dfuMANIFEST\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    libsystem::SyslogCapture syslog;
    BrevikArcPersonality p;
    p.manifestationTime = row.manifestation;
    p.manifestationPollTimeout = row.announced;
    BrevikArcFaults f;
    f.silentManifestation = row.silence;
    f.stayInManifestation = row.stay;
    f.manifestationError = row.error;
    plug(p, f);
    Road road = runRoad();
    ASSERT_TRUE(road.inUpdateMode);
    EXPECT_EQ(road.result, row.result);
    auto t = bus->transcript();
    auto close = std::find_if(t.begin(), t.end(), [](auto& e) { return is(e, kClose); });
    ASSERT_NE(close, t.end());
    EXPECT_TRUE(std::any_of(close, t.end(), [](auto& e) { return e.status == iokit::kIOUSBTransactionTimeout; }));
    for (auto e = close; e != t.end(); ++e) {
      if (is(*e, kAbort) || is(*e, kResetFrom)) {
        EXPECT_GE(e->time - close->time, row.untouched) << int(e->bRequest);
      }
    }
    if (row.result == 1) {
      EXPECT_EQ(count(kAbort), 0u);
      EXPECT_TRUE(inOrder({kClose, kResetFrom}));
      EXPECT_EQ(arc->downloadedImages().size(), 1u);
      EXPECT_TRUE(road.connectedAfter);
      EXPECT_EQ(road.installedAfter, "0.1.9");
      EXPECT_FALSE(road.neededAfter);
    } else {
      EXPECT_TRUE(inOrder({kClose, kAbort, kResetFrom}));
    }
    EXPECT_EQ(logged(syslog), row.syslog);
    engine.reset();
    arc->unplug();
    bus->clearTranscript();
  }
}

// A controller that an earlier attempt left in dfuERROR (in an earlier run of
// the program or in this one) is cleared at the start of the next download
// and updated; one that stays in dfuERROR fails as before.
TEST_F(EngineTest, AControllerLeftInDFUErrorIsClearedAndUpdatedOnTheNextAttempt) {
  RequestFault ignoredClear = fault(0x21, 0x04, RequestFault::eAction::eReplace);
  struct Row {
    const char* name;
    BrevikArcPersonality personality;
    BrevikArcFaults faults;
    std::vector<int> results; // by attempt
    std::vector<std::size_t> clears;
    const char* firstSyslog;
  };
  auto faults = [](auto change) {
    BrevikArcFaults f;
    f.errorSurvivesRestart = true;
    change(f);
    return f;
  };
  BrevikArcPersonality secondaryUpToDate;
  secondaryUpToDate.customImageVersions = {{1, 6}};
  const Row rows[] = {
      // Cleared at the secondary image's first block.
      {"waiting in dfuERROR since an earlier run", {}, faults([](auto& f) { f.leftInError = 0x05; }), {1}, {1},
       "DFUDevice: the device is in dfuERROR with errCHECK_ERASED; clearing its status\n"},
      // Cleared at the main image's first block.
      {"waiting in dfuERROR since an earlier run, only the main image due", secondaryUpToDate,
       faults([](auto& f) { f.leftInError = 0x06; }), {1}, {1},
       "DFUDevice: the device is in dfuERROR with errPROG; clearing its status\n"},
      {"left in dfuERROR by a failed attempt of this run", {}, faults([](auto& f) { f.errorAtBlock = 40; }), {-2, 1},
       {0, 1},
       "DFUDevice: block 40: the device reports errCHECK_ERASED in dfuERROR\n"
       "BVPUpdaterUpgradeLogic: writing the main image failed: status errCHECK_ERASED, state dfuERROR\n"},
      {"staying in dfuERROR", {}, faults([&](auto& f) {
         f.leftInError = 0x05;
         f.requests = {ignoredClear};
       }),
       {-2, -2}, {1, 1},
       "DFUDevice: the device is in dfuERROR with errCHECK_ERASED; clearing its status\n"
       "DFUDevice: the device is in dfuERROR after DFU_CLRSTATUS\n"
       "BVPUpdaterUpgradeLogic: writing the secondary image failed\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    updateResult = 77;
    plug(row.personality, row.faults);
    for (std::size_t attempt = 0; attempt < row.results.size(); ++attempt) {
      SCOPED_TRACE(attempt);
      std::optional<libsystem::SyslogCapture> syslog;
      if (attempt == 0) syslog.emplace();
      Road road = runRoad();
      ASSERT_TRUE(road.connected);
      EXPECT_TRUE(road.needed);
      ASSERT_TRUE(road.inUpdateMode);
      EXPECT_EQ(road.result, row.results[attempt]);
      // The attempt before has its result; this one has written nothing yet.
      EXPECT_EQ(road.writtenAtStart, 0);
      EXPECT_EQ(count(kClearStatus), row.clears[attempt]);
      if (syslog) {
        EXPECT_EQ(logged(*syslog), row.firstSyslog);
      }
      if (road.result == 1) {
        EXPECT_EQ(arc->downloadedImages().back(), bytesOf(FW::BrevikArc, FW::BrevikArcSize));
        EXPECT_EQ(road.installedAfter, "0.1.9");
        EXPECT_FALSE(road.neededAfter);
      } else {
        clk::sleepFor(5s);
        EXPECT_EQ(arc->mode(), eMode::eDFU); // the controller is back in its loader
        EXPECT_EQ(arc->dfuState(), 10);
      }
      bus->clearTranscript();
    }
    engine.reset();
    arc->unplug();
  }
}

// What a controller reports in DFU mode is its update loader's release: the
// update is offered whatever that release is.
TEST_F(EngineTest, AControllerWaitingInUpdateModeIsOfferedTheUpdate) {
  struct Row {
    std::uint16_t loader, version;
    const char *installed, *offered;
  } rows[] = {
      {0x0100, 6, "1.0.0", "0.1.9"},
      {0x0100, 5, "1.0.0", "0.1.9"},
      {0x0019, 6, "0.1.9", "0.1.9"},
      {0x0019, 5, "0.1.9 / 5", "0.1.9 / 6"},
      {0x001A, 6, "0.1.10", "0.1.9"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.installed);
    BrevikArcPersonality p;
    p.initialMode = eMode::eDFU;
    p.loaderRelease = row.loader;
    p.customImageVersions = {{1, row.version}};
    plug(p);
    ASSERT_TRUE(engine->connectInNormalMode());
    DVL2::USBDeviceInfo info;
    std::string installed, offered;
    bool needed = false;
    engine->getDeviceInfo(info, installed, offered, needed);
    EXPECT_EQ(installed, row.installed);
    EXPECT_EQ(offered, row.offered);
    EXPECT_TRUE(needed);
    EXPECT_EQ(info.m_releaseNumber, row.loader);
    engine.reset();
    arc->unplug();
  }

  // The whole road for a loader of release 1.0.0.
  BrevikArcPersonality p;
  p.initialMode = eMode::eDFU;
  p.loaderRelease = 0x0100;
  plug(p);
  Road road = runRoad();
  ASSERT_TRUE(road.connected);
  EXPECT_EQ(road.installed, "1.0.0");
  EXPECT_EQ(road.offered, "0.1.9");
  EXPECT_TRUE(road.needed);
  ASSERT_TRUE(road.inUpdateMode);
  EXPECT_EQ(road.result, 1);
  EXPECT_EQ(arc->downloadedImages().back(), bytesOf(FW::BrevikArc, FW::BrevikArcSize));
  EXPECT_TRUE(road.connectedAfter);
  EXPECT_EQ(road.installedAfter, "0.1.9");
  EXPECT_EQ(road.offeredAfter, "0.1.9");
  EXPECT_FALSE(road.neededAfter);
}

// Two controllers on the bus: the check after the update sees the one that
// was written, even when the other one was (re)plugged last and so is the
// last one the scan reports.
TEST_F(EngineTest, TheCheckAfterAnUpdateKeepsToTheWrittenController) {
  BrevikArcPersonality otherPersonality;
  otherPersonality.serial = "BA-0002-1188";
  otherPersonality.release = 0x0019;
  otherPersonality.customImageVersions = {{1, 6}};
  auto other = BrevikArc::create(otherPersonality);
  plug(); // the outdated one, reported last
  other->plugInto(bus);
  other->unplug();
  arc->unplug();
  arc->plugInto(bus);
  other->plugInto(bus);
  // Whichever the first scan connects is the one updated; make it ours.
  ASSERT_TRUE(engine->connectInNormalMode());
  DVL2::USBDeviceInfo info;
  std::string installed, offered;
  bool needed = false;
  engine->getDeviceInfo(info, installed, offered, needed);
  const std::string written = info.m_serialNumber;
  if (written != "BA-0001-7731") {
    // The scan took the other one: swap their places on the bus.
    other->unplug();
    ASSERT_TRUE(engine->connectInNormalMode());
    other->plugInto(bus);
    engine->getDeviceInfo(info, installed, offered, needed);
  }
  ASSERT_EQ(info.m_serialNumber, "BA-0001-7731");
  ASSERT_TRUE(needed);
  ASSERT_TRUE(engine->resetIntoUpdateMode());
  ASSERT_TRUE(engine->performUpdate(updateResult));
  const auto deadline = std::chrono::steady_clock::now() + kRealDeadline;
  while (load(updateResult) == 0 && std::chrono::steady_clock::now() < deadline) clk::sleepFor(40ms);
  ASSERT_EQ(load(updateResult), 1);
  while (engine->isUpdateRunning() && std::chrono::steady_clock::now() < deadline) clk::sleepFor(40ms);
  // The other controller comes back on the bus after the written one.
  other->unplug();
  other->plugInto(bus);
  bool connected = engine->connectInNormalMode();
  if (!connected) {
    clk::sleepFor(5s);
    connected = engine->connectInNormalMode();
  }
  ASSERT_TRUE(connected);
  engine->getDeviceInfo(info, installed, offered, needed);
  EXPECT_EQ(info.m_serialNumber, "BA-0001-7731");
  EXPECT_EQ(installed, "0.1.9");
  EXPECT_FALSE(needed);
  engine.reset();
  other->unplug();
}
