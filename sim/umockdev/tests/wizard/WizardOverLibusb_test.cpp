// The wizard with the real engine over the libusb host, on the emulated
// controller whose device nodes this user may not open: the pages it shows.

#include "AccessNotice_Updater.h"
#include "HeadlessWindow.h"
#include "RealPathFixture.h"

#include <appkit/NSAlert.h>
#include <corefoundation/CFRunLoop.h>

#include <updater/BVPUpdaterUpgradeLogic.h>
#include <updater/UpdateWizardMainWidget.h>

#include <firmware/Firmware.h>

#include <vwk/Lib.h>
#include <vwk/Window.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

using namespace QZ;
using namespace QZ::SIM;
using namespace QZ::SIM::TEST;
using Page = UpdateWizardMainWidget::ePage;

namespace {

// The headless application the wizard lives in, set up beside the emulated
// controller's fixture.
class HeadlessApp : public UIA::TEST::HeadlessAppTest<VWK::App> {
public:
  void start() {
    SetUp();
    VWK::Lib::init();
  }
  void stop() {
    VWK::Lib::deInit();
    TearDown();
  }

private:
  void TestBody() override {}
};

class WizardOverLibusbTest : public RealPathTest {
protected:
  void SetUp() override {
    RealPathTest::SetUp();
    app.start();
    // The headless application speeds the clock up further; libusb's time-outs
    // must stay well above what a loaded machine takes.
    libsystem::clock::setTimeScale(kTimeScale);
  }
  void TearDown() override {
    wizard.reset();
    engine.reset();
    app.stop();
    RealPathTest::TearDown();
  }
  void start() {
    engine = std::make_unique<BVPUpdaterUpgradeLogic>();
    wizard = std::make_shared<UpdateWizardMainWidget>("Brevik Arc", "BVP", "BVP", "Brevik Arc Updater",
                                                      "BREVIK ARC UPDATER", "(c)", "1.0.0", "a", "b", "c", "d", "");
    auto* e = engine.get();
    wizard->run([e] { return e->connectInNormalMode(); }, [e] { return e->resetIntoUpdateMode(); },
                [e] { return e->connectInUpdateMode(); }, [e](int& r) { return e->performUpdate(r); },
                [e](DVL2::USBDeviceInfo& i, std::string& a, std::string& b, bool& n) { e->getDeviceInfo(i, a, b, n); });
  }
  void clickAction() {
    VWK::ButtonImpl::tSignalData d;
    d.isDouble = 0;
    wizard->getActionButton()->m_onClicked(&d);
  }
  static std::size_t lines(const std::string& s) { return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n')); }

  HeadlessApp app;
  std::unique_ptr<BVPUpdaterUpgradeLogic> engine;
  std::shared_ptr<UpdateWizardMainWidget> wizard;
};

} // namespace

// Every node denied: the first page stays, RESCAN after RESCAN, with no
// version shown; one line on stderr.
TEST_F(WizardOverLibusbTest, AControllerThatCannotBeOpenedLeavesTheFirstPage) {
  BrevikArcPersonality upToDate;
  upToDate.release = 0x19;
  upToDate.customImageVersions = {{1, 6}};
  for (const BrevikArcPersonality& p : {upToDate, BrevikArcPersonality{}}) {
    SCOPED_TRACE(p.release);
    plug(eHost::eLibusb, p);
    testbed->denyAccess({p.productId, p.dfuProductId()});
    ::testing::internal::CaptureStderr();
    start();
    for (int rescan = 0; rescan < 2; ++rescan) clickAction();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(wizard->getPageState(), Page::eNoDeviceConnected);
    EXPECT_EQ(wizard->getInstalledFirmwareValue()->getText(), "-");
    EXPECT_EQ(wizard->getSerialNumberValue()->getText(), "-");
    EXPECT_EQ(lines(err), 1u) << err;
    EXPECT_EQ(arc->modeSwitches(), 0u);
    wizard.reset();
    engine.reset();
  }
}

// Every node denied, with the application's notice: the window tells the
// user in the message box which controller cannot be opened and how access
// is given, once per plug and only after the scan that met it has returned
// (from the main loop); the first page stays and the controller is never
// switched. A replug is a new device on the bus, told of once more.
TEST_F(WizardOverLibusbTest, AControllerThatCannotBeOpenedIsExplainedOncePerPlug) {
  appkit::NSAlertScriptedFace face;
  for (int i = 0; i < 4; ++i) face.pressButton(0);
  appkit::NSAlertFace* previous = appkit::NSAlertSetFace(&face);
  const BrevikArcPersonality p;
  plug(eHost::eLibusb, p);
  testbed->denyAccess({p.productId, p.dfuProductId()});
  auto notice = std::make_unique<AccessNotice>(
      "Brevik Arc", [](std::function<void()> fn) { UIA::Application::getApplication()->executeOnMainThread(fn); });
  ::testing::internal::CaptureStderr();
  start(); // the first scan
  EXPECT_TRUE(face.asked().empty()) << "shown from inside the scan";
  corefoundation::testing::runUntilIdle();
  for (int rescan = 0; rescan < 3; ++rescan) {
    clickAction();
    corefoundation::testing::runUntilIdle();
  }
  const int firstDevice = testbed->deviceNumber();
  EXPECT_EQ(wizard->getPageState(), Page::eNoDeviceConnected);

  arc->unplug();
  ASSERT_TRUE(testbed->waitFor(false, 1, kTestbedLimit));
  arc->plugInto(testbed->bus());
  ASSERT_TRUE(testbed->waitFor(true, 2, kTestbedLimit));
  for (int rescan = 0; rescan < 2; ++rescan) {
    clickAction();
    corefoundation::testing::runUntilIdle();
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(wizard->getPageState(), Page::eNoDeviceConnected);
  EXPECT_EQ(wizard->getSerialNumberValue()->getText(), "-");
  EXPECT_EQ(arc->modeSwitches(), 0u);
  EXPECT_TRUE(arc->customImages().empty());
  EXPECT_TRUE(arc->downloadedImages().empty());

  char rule[128];
  std::snprintf(rule, sizeof rule, "ATTR{idVendor}==\"%04x\", ATTR{idProduct}==\"%04x|%04x\", TAG+=\"uaccess\"",
                p.vendorId, p.productId, p.dfuProductId());
  const auto asked = face.asked();
  ASSERT_EQ(asked.size(), 2u);
  const int devices[] = {firstDevice, testbed->deviceNumber()};
  for (std::size_t i = 0; i < asked.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string& text = asked[i].informativeText;
    const std::string where = "bus " + std::to_string(UmockdevBrevikArc::kBusNumber) + ", device " +
                              std::to_string(devices[i]);
    EXPECT_NE(text.find(where + " cannot be opened by this user"), std::string::npos) << text;
    EXPECT_NE(text.find(rule), std::string::npos) << text;
    EXPECT_EQ(text.find("README"), std::string::npos) << text;
    EXPECT_EQ(asked[i].buttons.size(), 1u);
  }
  // The stderr line stays, one per plug, and says as much.
  EXPECT_EQ(lines(err), 2u) << err;
  EXPECT_NE(err.find(rule), std::string::npos) << err;
  // The box, the line and the README name one rule file.
  const std::string file = "/etc/udev/rules.d/70-brevik-arc.rules";
  EXPECT_NE(err.find(file), std::string::npos) << err;
  for (const auto& a : asked) EXPECT_NE(a.informativeText.find(file), std::string::npos) << a.informativeText;
  EXPECT_EQ(err.find("README"), std::string::npos) << err;
  notice.reset();
  appkit::NSAlertSetFace(previous);
}

// Only the update-mode node denied: UPDATE switches the controller, which
// cannot be opened in update mode; the power-cycle page stays through RETRY
// and nothing is written.
TEST_F(WizardOverLibusbTest, AnUpdateModeNodeThatCannotBeOpenedKeepsThePowerCyclePage) {
  const BrevikArcPersonality p;
  plug(eHost::eLibusb, p);
  testbed->denyAccess({p.dfuProductId()});
  ::testing::internal::CaptureStderr();
  start();
  ASSERT_EQ(wizard->getPageState(), Page::eUpdateAvailable);
  clickAction(); // UPDATE
  EXPECT_EQ(wizard->getPageState(), Page::eNoUpdateMode);
  clickAction(); // RETRY
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(wizard->getPageState(), Page::eNoUpdateMode);
  EXPECT_EQ(lines(err), 1u) << err;
  char id[16];
  std::snprintf(id, sizeof id, "0x%04x", p.dfuProductId());
  EXPECT_NE(err.find(id), std::string::npos) << err;
  EXPECT_TRUE(arc->customImages().empty());
  EXPECT_TRUE(arc->downloadedImages().empty());
}

// A controller is updated in blocks Linux carries whatever wTransferSize
// above them it announces; the wizard ends on its last page.
TEST_F(WizardOverLibusbTest, EveryAcceptedTransferSizeEndsSuccessfullyUpdated) {
  for (std::uint16_t size : {4096, 4097, 6000, 8191, 8192, 65535}) {
    SCOPED_TRACE(size);
    BrevikArcPersonality p;
    p.transferSize = size;
    plug(eHost::eLibusb, p);
    start();
    ASSERT_EQ(wizard->getPageState(), Page::eUpdateAvailable);
    clickAction(); // UPDATE
    ASSERT_EQ(wizard->getPageState(), Page::eUpdating);
    // The wizard's polling timer, until the worker has published and the
    // controller was checked; only a hang takes the limit.
    const auto deadline = std::chrono::steady_clock::now() + kTestbedLimit;
    while (wizard->getPageState() == Page::eUpdating && std::chrono::steady_clock::now() < deadline) {
      wizard->clearPendingTimer();
      wizard->onTimer();
      libsystem::clock::sleepFor(std::chrono::milliseconds(40));
    }
    EXPECT_EQ(wizard->getPageState(), Page::eUpdateSuccessful);
    EXPECT_NE(wizard->getInfoLabel()->getText().find("successfully updated"), std::string::npos)
        << wizard->getInfoLabel()->getText();
    EXPECT_EQ(arc->customImages().at(1), std::vector<std::uint8_t>(FW::BrevikArcPIC, FW::BrevikArcPIC + FW::BrevikArcPICSize));
    ASSERT_EQ(arc->downloadedImages().size(), 1u);
    EXPECT_EQ(arc->downloadedImages()[0], std::vector<std::uint8_t>(FW::BrevikArc, FW::BrevikArc + FW::BrevikArcSize));
    for (const auto& e : transcript()) {
      EXPECT_LE(e.wLength, 4096);
    }
    wizard.reset();
    engine.reset();
  }
}
