#pragma once
// The tests of the controller model on the simulated bus: the bus on the
// manual clock (the host's waits and the model's timers move only with it)
// and the controller plugged into it. After each test no client reference
// or interface of the bus is left open.

#include "sim/BrevikArc.h"

#include <iokit/IOKitLib.h>
#include <iokit/SimBus.h>
#include <libsystem/Clock.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace QZ::SIM::TEST {

class BrevikArcBusTest : public ::testing::Test {
protected:
  void SetUp() override {
    clock.emplace();
    bus = iokit::SimBus::install();
  }
  void TearDown() override {
    arc.reset();
    auto c = bus->counts();
    EXPECT_EQ(c.clientReferences, 0);
    EXPECT_EQ(c.interfaces, 0);
    iokit::installUSBHost(nullptr);
    clock.reset();
  }
  iokit::io_service_t service() { return bus->serviceOf(arc.get()); }

  std::optional<libsystem::clock::ManualClock> clock;
  std::shared_ptr<iokit::SimBus> bus;
  std::shared_ptr<BrevikArc> arc;
};

} // namespace QZ::SIM::TEST
