#include "updater/BVPUpdaterUpgradeLogic.h"

#include <dvl2/Logging.h>
#include <dvl2/USBDeviceDB.h>
#include <dvl2/USBDeviceFactory.h>
#include <firmware/Firmware.h>
#include <gp/Format.h>
#include <libsystem/Clock.h>
#include <libsystem/StandardLines.h>

#include <boost/chrono/duration.hpp>
#include <boost/format.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/exceptions.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread_only.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>

namespace QZ {

namespace clk = libsystem::clock;
using GP::DETAIL::BasicFormat;
using GP::DETAIL::FormatApply;

namespace {

// Waits this long on the platform clock; an interruption of the thread ends
// the wait with boost::thread_interrupted (the condition variable's wait is
// an interruption point, and interrupt() wakes it).
void interruptiblePause(unsigned ms) {
  boost::mutex mutex;
  boost::condition_variable cv;
  clk::Wait wait(clk::now() + std::chrono::milliseconds(ms), [&cv] { cv.notify_all(); });
  boost::unique_lock<boost::mutex> lock(mutex);
  boost::this_thread::interruption_point();
  while (!wait.due()) cv.wait_for(lock, boost::chrono::nanoseconds(wait.realTimeout().count()));
}

std::string versionText(unsigned release) {
  boost::format format("%d.%d.%d");
  return FormatApply<char>::apply(format, static_cast<int>(release >> 8), static_cast<int>((release >> 4) & 15),
                                  static_cast<int>(release & 15));
}

void publish(int& result, int value) { std::atomic_ref<int>(result).store(value, std::memory_order_release); }

} // namespace

struct BVPUpdaterUpgradeLogic::Worker {
  boost::thread thread; // joinable while a worker exists
  // Set by the worker once its work is done, right before it publishes or
  // ends without publishing: joining it then waits for nothing but the
  // thread's exit.
  std::atomic<bool> finished{false};
  // How the writing ended, stored before the closing pause, so that it is
  // known also when the worker stops there without publishing.
  std::atomic<int> outcome{0};

  // Whether the calling thread is the worker: exit() called by a library
  // the worker calls runs the process's teardown there, and a thread cannot
  // join itself.
  bool isCallingThread() const { return thread.joinable() && thread.get_id() == boost::this_thread::get_id(); }

  // Joins a finished worker; whether none is left running. Never waits for
  // a worker's work, so the main thread may ask at any time.
  bool joinIfFinished() {
    if (!thread.joinable()) return true;
    if (!finished.load(std::memory_order_acquire)) return false;
    thread.join();
    return true;
  }
};

BVPUpdaterUpgradeLogic::BVPUpdaterUpgradeLogic() : m_worker(std::make_unique<Worker>()) {}

BVPUpdaterUpgradeLogic::~BVPUpdaterUpgradeLogic() {
  // The worker uses the device to its end; this thread only waits for it
  // meanwhile, and lets the clock run for the worker's waits.
  if (!m_worker->thread.joinable()) return;
  if (m_worker->isCallingThread()) {
    // The process ends on the worker (exit() in a library it called): its
    // work is over, and the process's end takes the thread.
    m_worker->thread.detach();
    return;
  }
  clk::Participation watching(false);
  m_worker->thread.join();
}

bool BVPUpdaterUpgradeLogic::connectedInDFUMode() const {
  return m_device.isConnected() && m_device.getMode() == DVL2::DFUDevice::eDFUMode;
}

bool BVPUpdaterUpgradeLogic::connectInNormalMode() {
  // A connection from an earlier scan says nothing about what is on the bus now.
  m_device.disconnect();
  DVL2::USBDeviceFactory factory;
  factory.setCallbacks([this](const DVL2::USBDeviceOSHandle& handle,
                              const DVL2::USBDeviceFilter& filter) { onDeviceFound(handle, filter); },
                       nullptr);
  DVL2::USBDeviceFilter filter = DVL2::USBDeviceDB::BrevikArcDFU;
  factory.initWithDeviceFilter(filter, false);
  if (!m_device.isConnected()) {
    // The product id of a controller that already waits in DFU mode.
    filter.m_productId = static_cast<std::uint16_t>(filter.m_productId + 2);
    factory.initWithDeviceFilter(filter, false);
  }
  factory.deInit();
  return m_device.isConnected();
}

void BVPUpdaterUpgradeLogic::onDeviceFound(const DVL2::USBDeviceOSHandle& handle, const DVL2::USBDeviceFilter&) {
  // With several controllers on the bus, the check after an update must see
  // the one that was written, not whichever the scan reports last.
  if (!m_writtenSerialNumber.empty() && m_device.isConnected() &&
      m_device.getDeviceInfo().m_serialNumber == m_writtenSerialNumber)
    return;
  m_device.connect(handle);
}

std::string BVPUpdaterUpgradeLogic::updateRefusal() const {
  if (m_needsSecondaryImage) {
    const std::string why = m_device.customImageRefusal(FW::BrevikArcPICSize);
    if (!why.empty()) return why;
  }
  return m_device.imageRefusal(FW::BrevikArcSize);
}

bool BVPUpdaterUpgradeLogic::canTakeTheUpdate() {
  // Only the DFU-mode descriptor says what the device takes, so this comes
  // after the switch; and before the first byte of either image, so that a
  // refused controller keeps the firmware it has, whole.
  const std::string why = updateRefusal();
  if (why.empty()) {
    m_reportedRefusal.clear();
    return true;
  }
  // One line per controller and reason, however often the user retries.
  const std::string& serial = m_device.getDeviceInfo().m_serialNumber;
  const std::string key = serial + '\n' + why;
  if (key != m_reportedRefusal) {
    m_reportedRefusal = key;
    libsystem::printErrorLine("Brevik Arc %s cannot be updated, nothing was written: %s", serial.c_str(), why.c_str());
  }
  return false;
}

bool BVPUpdaterUpgradeLogic::resetIntoUpdateMode() {
  if (!m_device.isConnected()) return false;
  // Already there: the same checks as after a reconnect.
  if (m_device.getMode() == DVL2::DFUDevice::eDFUMode) return canTakeTheUpdate();
  if (!m_device.sendDFUDetach()) return false;
  if (!m_device.reconnectInDFUMode()) return false;
  return canTakeTheUpdate();
}

bool BVPUpdaterUpgradeLogic::connectInUpdateMode() {
  if (connectedInDFUMode()) return canTakeTheUpdate();
  return m_device.reconnectInDFUMode() && canTakeTheUpdate();
}

bool BVPUpdaterUpgradeLogic::performUpdate(int& result) {
  std::atomic_ref<int> shared(result);
  boost::thread& worker = m_worker->thread;
  if (!m_worker->joinIfFinished()) {
    // An earlier worker still owns the device, and `result` is where it will
    // publish: leave both alone.
    return false;
  }
  if (!connectedInDFUMode()) {
    shared.store(eNotInDFUMode, std::memory_order_release);
    return false;
  }
  // Also for a caller that did not switch through this engine: nothing is
  // written unless both images can be.
  if (!canTakeTheUpdate()) {
    shared.store(eWriteFailed, std::memory_order_release);
    return false;
  }
  shared.store(eRunning, std::memory_order_release);
  m_writtenSerialNumber = m_device.getDeviceInfo().m_serialNumber;
  m_worker->finished.store(false, std::memory_order_relaxed);
  m_worker->outcome.store(0, std::memory_order_release); // nothing written yet by this one
  // The worker waits on the platform clock from its first instruction.
  clk::announceUser();
  try {
    worker = boost::thread([this, &result] {
      clk::arriveAsUser();
      flashFirmwares(result);
    });
  } catch (const std::exception&) {
    // The system refused the thread: no update runs.
    clk::withdrawUser();
    shared.store(eNotInDFUMode, std::memory_order_release);
    return false;
  }
  return true;
}

void BVPUpdaterUpgradeLogic::flashFirmwares(int& result) {
  int r = eNotInDFUMode;
  if (connectedInDFUMode()) {
    bool ok = true;
    if (m_needsSecondaryImage) {
      ok = m_device.writeCustom(FW::BrevikArcPIC, FW::BrevikArcPICSize, kSecondaryImageIndex);
      if (!ok)
        QZ_DVL2_TRACE(DVL2::Logging::eLevelError, "BVPUpdaterUpgradeLogic", "%s: writing the secondary image failed\n");
    }
    if (ok) {
      DVL2::DFU::GetStatus status;
      ok = m_device.writeImage(FW::BrevikArc, FW::BrevikArcSize, status);
      if (!ok)
        QZ_DVL2_TRACE(DVL2::Logging::eLevelError, "BVPUpdaterUpgradeLogic",
                      "%s: writing the main image failed: status %s, state %s\n",
                      DVL2::DFU::statusName(status.bStatus), DVL2::DFU::stateName(status.bState));
    }
    r = eWritten;
    if (!ok) {
      m_device.sendDFUAbort();
      r = eWriteFailed;
    }
    m_device.returnToAPPMode();
    m_device.disconnect();
    m_worker->outcome.store(r, std::memory_order_release);
    try {
      // The worker's only interruption point.
      interruptiblePause(kClosingPauseMs);
    } catch (const boost::thread_interrupted&) {
      // The program is quitting: nothing is published.
      m_worker->finished.store(true, std::memory_order_release);
      return;
    }
  }
  m_worker->outcome.store(r, std::memory_order_release);
  m_worker->finished.store(true, std::memory_order_release);
  publish(result, r);
}

void BVPUpdaterUpgradeLogic::getDeviceInfo(DVL2::USBDeviceInfo& info, std::string& installed, std::string& offered,
                                           bool& needed) {
  offered = versionText(kOfferedRelease);
  if (!m_device.isConnected()) {
    info.m_releaseNumber = 0;
    needed = false;
    return;
  }
  info = m_device.getDeviceInfo();
  const unsigned release = info.m_releaseNumber;
  installed = versionText(release);
  unsigned version = 0;
  m_device.getCustomImageVersion(kSecondaryImageIndex, version);
  // The secondary version shows only while it is older than the one
  // offered: a device that is up to date or newer gets equal texts.
  if (release == kOfferedRelease && version < kOfferedSecondaryVersion) {
    offered += BasicFormat<unsigned>(" / %x", kOfferedSecondaryVersion);
    installed += BasicFormat<unsigned>(" / %x", version);
  }
  m_needsSecondaryImage = version < kOfferedSecondaryVersion;
  // A controller that waits in DFU mode may have no working application,
  // whatever release its loader reports.
  needed = m_device.getMode() == DVL2::DFUDevice::eDFUMode || release < kOfferedRelease ||
           (release == kOfferedRelease && version < kOfferedSecondaryVersion);
}

int BVPUpdaterUpgradeLogic::getWrittenResult() const { return m_worker->outcome.load(std::memory_order_acquire); }

bool BVPUpdaterUpgradeLogic::isUpdateRunning() { return !m_worker->joinIfFinished(); }

void BVPUpdaterUpgradeLogic::applicationCloseRequest() {
  if (!m_worker->joinIfFinished()) m_worker->thread.interrupt();
}

void BVPUpdaterUpgradeLogic::createDebugWindow(VWK::Window<UIA::StandaloneWindow>*) {}

} // namespace QZ
