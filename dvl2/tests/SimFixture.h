#pragma once
// A fresh simulated bus per test, the platform clock's manual face (time
// jumps whenever every thread that uses it waits on it), and the check that
// the test gave back every registry object it took.

#include <iokit/SimBus.h>
#include <libsystem/Clock.h>

#include <gtest/gtest.h>

#include <optional>

namespace QZ::DVL2::TEST {

class SimBusFixture : public ::testing::Test {
protected:
  void SetUp() override {
    clock.emplace();
    bus = iokit::SimBus::install();
  }
  void TearDown() override {
    expectAllGivenBack();
    iokit::installUSBHost(nullptr);
    bus.reset();
    clock.reset();
  }
  void expectAllGivenBack() {
    auto c = bus->counts();
    EXPECT_EQ(c.clientReferences, 0);
    EXPECT_EQ(c.iterators, 0);
    EXPECT_EQ(c.interfaces, 0);
    EXPECT_EQ(c.connections, 0);
    EXPECT_EQ(c.registryConnections, 0);
    EXPECT_EQ(c.notificationPorts, 0);
    EXPECT_EQ(c.overReleases, 0);
  }
  std::optional<libsystem::clock::ManualClock> clock;
  std::shared_ptr<iokit::SimBus> bus;
};

} // namespace QZ::DVL2::TEST
