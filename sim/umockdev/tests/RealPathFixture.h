#pragma once
// A controller model on one of the two hosts: the simulated bus, or the
// libusb host (chosen through QZ_USB_HOST, as a user's machine chooses it)
// over the model behind an emulated Linux USB device.

#include <sim/UmockdevBrevikArc.h>

#include "DeviceInterfaceHost.h"
#include "ReenumerationHold.h"

#include <iokit/IOCFPlugIn.h>
#include <iokit/IOKitLib.h>
#include <iokit/IOUSBLib.h>
#include <iokit/LibusbHost.h>
#include <iokit/SimBus.h>
#include <libsystem/Clock.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace QZ::SIM::TEST {

enum class eHost { eSim, eLibusb };
inline const char* nameOf(eHost h) { return h == eHost::eSim ? "simulated bus" : "libusb over umockdev"; }

class RealPathTest : public ::testing::Test {
protected:
  // The platform clock runs this much faster than real time: the driver's
  // fixed waits shrink, and libusb's 5-s time-out stays a second.
  static constexpr double kTimeScale = 5.0;
  // The controller comes back from a mode switch this soon (platform time);
  // the clock is then held until libusb lists it (ReenumerationHold).
  static constexpr std::chrono::milliseconds kReenumerationDelay{100};
  // How long a test waits (real time) for the testbed to show or drop the
  // device: the adapter's thread and the testbed take real time, which a
  // loaded machine stretches; only a hang takes this long.
  static constexpr std::chrono::seconds kTestbedLimit{60};

  void SetUp() override {
    ASSERT_TRUE(UmockdevBrevikArc::preloaded()) << "run under umockdev-wrapper";
    libsystem::clock::setTimeScale(kTimeScale);
  }
  void TearDown() override {
    unplug();
    libsystem::clock::setTimeScale(1.0);
  }

  // A controller on the host; the process's USB host is made for it.
  void plug(eHost host, BrevikArcPersonality p = {}, BrevikArcFaults f = {}) {
    unplug();
    p.reenumerationDelay = kReenumerationDelay;
    arc = BrevikArc::create(std::move(p), std::move(f));
    if (host == eHost::eSim) {
      simBus = iokit::SimBus::install();
      arc->plugInto(simBus);
    } else {
      testbed = std::make_unique<UmockdevBrevikArc>(arc); // before libusb starts
      setenv("QZ_USB_HOST", "libusb", 1);
      iokit::installUSBHost(nullptr); // the next use makes the host QZ_USB_HOST names
      ASSERT_STREQ(iokit::usbHost()->name(), "libusb");
      hold = std::make_unique<ReenumerationHold>(testbed->bus(), arc);
    }
  }
  // Everything that holds the host goes first; then the host, then the testbed.
  virtual void unplug() {
    hold.reset();
    iokit::installUSBHost(nullptr);
    testbed.reset();
    if (arc && simBus) arc->unplug();
    simBus.reset();
    unsetenv("QZ_USB_HOST");
  }

  // The requests the model saw, on either host.
  std::vector<iokit::SimTranscriptEntry> transcript() const {
    return testbed ? testbed->bus()->transcript() : simBus->transcript();
  }
  void clearTranscript() {
    if (testbed) testbed->bus()->clearTranscript();
    else simBus->clearTranscript();
  }

  // The present USB device service with this product id, 0 when none.
  static iokit::io_service_t findService(std::uint16_t productId) {
    auto host = iokit::usbHost();
    for (iokit::io_service_t s : host->presentServices(iokit::kIOUSBDeviceClassName)) {
      auto backend = host->backendOf(s);
      if (backend && backend->productId() == productId) return s;
    }
    return 0;
  }

  std::shared_ptr<BrevikArc> arc;
  std::shared_ptr<iokit::SimBus> simBus;
  std::unique_ptr<UmockdevBrevikArc> testbed;
  std::unique_ptr<ReenumerationHold> hold;
};

// Talks to a device through the USB device interface of its service, the
// way the USB library does.
using DeviceInterface = DeviceInterfaceHost;

} // namespace QZ::SIM::TEST
