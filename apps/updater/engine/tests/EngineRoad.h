#pragma once
// What the tests of the update engine share, on the simulated bus as over
// libusb: the wizard's road through the engine and what it gave, bounded
// waits, a gate that holds the worker, request faults of the controller
// model, the firmware bytes.

#include <updater/BVPUpdaterUpgradeLogic.h>

#include <firmware/Firmware.h>
#include <libsystem/Clock.h>
#include <sim/BrevikArc.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace QZ::TEST {

// Waits for other threads are bounded in real time, generously: the tests
// run in parallel under sanitizers on small machines.
inline constexpr std::chrono::seconds kRealDeadline{60};

// The update result, which the worker writes.
inline int load(int& result) { return std::atomic_ref<int>(result).load(std::memory_order_acquire); }

inline std::vector<std::uint8_t> bytesOf(const unsigned char* data, unsigned size) { return {data, data + size}; }

// A fault of the controller at the requests of this type and number (wValue
// -1: any value; see RequestFault for the rest).
inline SIM::RequestFault fault(int type, int request,
                               SIM::RequestFault::eAction action = SIM::RequestFault::eAction::eStall,
                               int wValue = -1, unsigned skip = 0, unsigned times = 0, int dfuState = -1) {
  SIM::RequestFault f;
  f.bmRequestType = type;
  f.bRequest = request;
  f.action = action;
  f.wValue = wValue;
  f.skip = skip;
  f.times = times;
  f.dfuState = dfuState;
  return f;
}

// The fault answering these bytes (with eAction::eReplace).
inline SIM::RequestFault replacing(SIM::RequestFault f, std::vector<std::uint8_t> bytes) {
  f.replyBytes = std::move(bytes);
  return f;
}

// The fault taking or returning at most this many bytes (with eAction::eShort).
inline SIM::RequestFault shortened(SIM::RequestFault f, std::uint32_t length) {
  f.shortLength = length;
  return f;
}

// Holds the first request that matches on the thread that sends it until the
// test lets it go.
class Gate {
public:
  using Match = std::function<bool(const iokit::SimControlRequest&)>;
  explicit Gate(Match match) : m_match(std::move(match)) {}

  void operator()(const iokit::SimControlRequest& r) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_reached || !m_match(r)) return;
    m_reached = true;
    m_cv.notify_all();
    m_cv.wait_for(lock, kRealDeadline, [this] { return m_open; });
  }
  // The waiting thread lets the clock run meanwhile: the worker may wait on
  // it on its way to the request.
  bool waitReached() {
    libsystem::clock::Participation watching(false);
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, kRealDeadline, [this] { return m_reached; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = true;
    m_cv.notify_all();
  }

private:
  Match m_match;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_reached = false, m_open = false;
};

// Holds the worker at its first request to the controller that matches (by
// default the first one not sent from the calling thread) until the gate is
// opened: what the test checks while the worker runs, it checks however
// slowly it gets there.
inline std::shared_ptr<Gate> holdWorker(SIM::BrevikArc& arc, Gate::Match match = nullptr) {
  if (!match) {
    const auto caller = std::this_thread::get_id();
    match = [caller](const iokit::SimControlRequest&) { return std::this_thread::get_id() != caller; };
  }
  auto gate = std::make_shared<Gate>(std::move(match));
  arc.setRequestObserver([gate](const iokit::SimControlRequest& r) { (*gate)(r); });
  return gate;
}

// What the wizard's road gave.
struct Road {
  bool connected = false;
  std::string installed, offered;
  bool needed = false;
  bool inUpdateMode = false;
  std::optional<bool> started; // none: the update was not asked for
  int resultAtStart = 99;
  int writtenAtStart = 99; // getWrittenResult while the worker is held at its first request
  int result = 99;
  bool workerEnded = false;
  bool connectedAfter = false;
  std::string installedAfter, offeredAfter;
  bool neededAfter = true;

  bool operator==(const Road&) const = default;
};

inline std::ostream& operator<<(std::ostream& o, const Road& r) {
  return o << "{connected " << r.connected << ", installed " << r.installed << ", offered " << r.offered
           << ", needed " << r.needed << ", in update mode " << r.inUpdateMode << ", started "
           << (r.started ? (*r.started ? "1" : "0") : "-") << ", result at start " << r.resultAtStart << ", result "
           << r.result << ", worker ended " << r.workerEnded << ", connected after " << r.connectedAfter
           << ", installed after " << r.installedAfter << ", offered after " << r.offeredAfter << ", needed after "
           << r.neededAfter << "}";
}

// The road up to the update: connect in normal mode, read the versions,
// reset into update mode. False where the road ends before the update.
inline bool roadToUpdate(BVPUpdaterUpgradeLogic& engine, Road& road) {
  road.connected = engine.connectInNormalMode();
  if (!road.connected) return false;
  DVL2::USBDeviceInfo info;
  engine.getDeviceInfo(info, road.installed, road.offered, road.needed);
  road.inUpdateMode = engine.resetIntoUpdateMode();
  return road.inUpdateMode;
}

// Waits, until the deadline at the most, for the worker to end.
inline void awaitWorker(BVPUpdaterUpgradeLogic& engine, Road& road, std::chrono::steady_clock::time_point deadline) {
  while (engine.isUpdateRunning() && std::chrono::steady_clock::now() < deadline)
    libsystem::clock::sleepFor(std::chrono::milliseconds(40));
  road.workerEnded = !engine.isUpdateRunning();
}

// After a written update the wizard checks the result: it reconnects (a
// second time after 5 s) and reads the versions again.
inline void roadAfterUpdate(BVPUpdaterUpgradeLogic& engine, Road& road) {
  road.connectedAfter = engine.connectInNormalMode();
  if (!road.connectedAfter) {
    libsystem::clock::sleepFor(std::chrono::seconds(5));
    road.connectedAfter = engine.connectInNormalMode();
  }
  DVL2::USBDeviceInfo info;
  engine.getDeviceInfo(info, road.installedAfter, road.offeredAfter, road.neededAfter);
}

// The road of a whole update from 0.1.8 to 0.1.9: both images arrived as
// they are and the controller came back with them. Fatal failures end the
// caller's test under ASSERT_NO_FATAL_FAILURE.
inline void expectWholeUpdate(const Road& road, const SIM::BrevikArc& arc) {
  ASSERT_TRUE(road.connected);
  EXPECT_EQ(road.installed, "0.1.8");
  EXPECT_EQ(road.offered, "0.1.9");
  EXPECT_TRUE(road.needed);
  ASSERT_TRUE(road.inUpdateMode);
  ASSERT_EQ(road.started, true);
  EXPECT_EQ(road.result, BVPUpdaterUpgradeLogic::eWritten);
  EXPECT_TRUE(road.workerEnded);

  ASSERT_EQ(arc.customImages().count(1), 1u);
  EXPECT_EQ(arc.customImages().at(1), bytesOf(FW::BrevikArcPIC, FW::BrevikArcPICSize));
  ASSERT_EQ(arc.downloadedImages().size(), 1u);
  EXPECT_EQ(arc.downloadedImages()[0], bytesOf(FW::BrevikArc, FW::BrevikArcSize));

  EXPECT_TRUE(road.connectedAfter);
  EXPECT_EQ(road.installedAfter, "0.1.9");
  EXPECT_EQ(road.offeredAfter, "0.1.9");
  EXPECT_FALSE(road.neededAfter);
}

} // namespace QZ::TEST
