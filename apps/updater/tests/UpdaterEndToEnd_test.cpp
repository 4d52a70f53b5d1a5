// The updater end to end, one scenario per test: the application with the
// real engine on the simulated bus, its window on the headless window
// server, the skin's sheet and pictures, clicks through the window.

#include "EngineRoad.h"
#include "HeadlessWindow.h"

#include "updater/BVPUpdaterAppModule.h"
#include "updater/BVPUpdaterUpgradeLogic.h"
#include "updater/FirmwareUpdaterApp.h"
#include "updater/UpdateWizardMainWidget.h"

#include <vwk/Lib.h>
#include <vwk/StyleSheetErrorsLogSource.h>
#include <vwk/Window.h>

#include <uia/EventData.h>
#include <uia/Picture.h>
#include <uia/ResourceFacade.h>

#include <gp/Message.h>

#include <firmware/Firmware.h>
#include <dvl2/USBDeviceDB.h>
#include <iokit/SimBus.h>
#include <iokit/USBHost.h>
#include <sim/BrevikArc.h>

#include "appkit/LaunchServices.h"
#include "appkit/NSApplication.h"
#include "appkit/NSMenu.h"

#include <boost/bind/bind.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <unistd.h>

namespace {

namespace U = QZ::UIA;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Page = QZ::UpdateWizardMainWidget::ePage;
using QZ::SIM::BrevikArc;
using QZ::SIM::BrevikArcPersonality;
using VwkWindow = QZ::VWK::Window<U::StandaloneWindow>;

const std::vector<std::uint8_t>& dejaVu() {
  static const std::vector<std::uint8_t> s_bytes = [] {
    std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }();
  return s_bytes;
}

// The skin as the bundle carries it: the checked-in sheet and pictures, the
// DejaVu fonts of the system. Each test process copies it into a folder of its
// own: CTest runs the scenarios side by side, and a shared folder would be
// rewritten by one process while another reads its sheet.
struct TestSkin {
  fs::path root;
  fs::path dir;
  TestSkin() {
    root = fs::path(QZ_BUILD_DIR) / "updater_test_skin" / std::to_string(::getpid());
    dir = root / "skin";
    fs::remove_all(root);
    fs::create_directories(dir / "fonts");
    fs::copy(fs::path(QZ_SKIN_SOURCE_DIR) / "stylesheets", dir / "stylesheets", fs::copy_options::recursive);
    fs::copy(fs::path(QZ_SKIN_SOURCE_DIR) / "pictures", dir / "pictures", fs::copy_options::recursive);
    for (const char* f : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf"})
      fs::copy_file(fs::path("/usr/share/fonts/truetype/dejavu") / f, dir / "fonts" / f);
  }
  ~TestSkin() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

fs::path skinFolder() {
  static const TestSkin s_skin;
  return s_skin.dir;
}

std::vector<std::uint8_t> bytesOf(const unsigned char* data, unsigned size) { return {data, data + size}; }

class UpdaterEndToEnd : public ::testing::Test {
protected:
  void SetUp() override {
    // Time moves only while the test's thread, the worker and the bus all
    // wait on the clock: the controller's timing windows hold however
    // slowly the machine runs.
    clock.emplace();
    m_previous = U::DETAIL::setStandaloneWindowImplFactory(&U::TEST::HeadlessWindowImpl::make);
    appkit::NSWindowServerUseHeadless();
    U::COCOA::QZCocoaStandaloneApplication::sharedApplication();
    appkit::NSApplicationSetTerminationForTesting();
    appkit::NSApplicationResetTerminationForTesting();
    bus = iokit::SimBus::install();

    setenv("QZ_SKIN_DIR", skinFolder().c_str(), 1);
    U::ResourceMap::get().add("TTFd", 1, dejaVu().data(), dejaVu().size());
    QZ::VWK::Lib::setSearchSkinDirectory(true);
    QZ::VWK::Lib::init();
    QZ::VWK::StyleSheetErrorsLogSource::m_logSinks.push_back([this](std::string m) { messages.push_back(m); });
    QZ::GP::Message::s_showMessageFunctor = [this](const QZ::GP::CharSequence<char>& text, QZ::GP::Message::eType,
                                                   QZ::GP::Message::eButton, QZ::GP::Message::eIcon, const char*) {
      questions.emplace_back(text.data(), text.size());
      return answer;
    };
  }
  void TearDown() override {
    quit();
    config.reset();
    engine.reset();
    for (auto& a : arcs) a->unplug();
    arcs.clear();
    QZ::GP::Message::s_showMessageFunctor = nullptr;
    QZ::VWK::StyleSheetErrorsLogSource::m_logSinks.clear();
    QZ::VWK::Lib::deInit();
    unsetenv("QZ_SKIN_DIR");
    U::DETAIL::setStandaloneWindowImplFactory(m_previous);
    corefoundation::testing::runUntilIdle();
    iokit::installUSBHost(nullptr);
    clock.reset();
    EXPECT_TRUE(messages.empty()) << messages.front();
  }

  std::shared_ptr<BrevikArc> plug(BrevikArcPersonality p = {}, QZ::SIM::BrevikArcFaults f = {}) {
    auto arc = BrevikArc::create(p, f);
    arc->plugInto(bus);
    arcs.push_back(arc);
    return arc;
  }
  // Ends the program as the platform does; the application's native menus
  // go with it.
  void quit() {
    U::Application::destroyAllWindows();
    U::TEST::testModule().destroyApplication();
    app = nullptr;
  }
  // Ends one run of a test's table: the worker, the program, the controllers.
  void endRun() {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (config->isUpdateRunning() && std::chrono::steady_clock::now() < deadline) libsystem::clock::sleepFor(40ms);
    wizard.reset();
    quit();
    config.reset();
    engine.reset();
    for (auto& a : arcs) a->unplug();
    arcs.clear();
  }
  // The application as the product module builds it, over a real engine.
  void launch() {
    engine = std::make_unique<QZ::BVPUpdaterUpgradeLogic>();
    QZ::BVPUpdaterUpgradeLogic* e = engine.get();
    using namespace boost::placeholders;
    using M = QZ::BVPUpdaterAppModule;
    config = std::make_unique<QZ::FirmwareUpdaterConfig>(
        "Brevik Arc", "BVP", "BVP", "Brevik Arc Updater", "BREVIK ARC UPDATER", M::s_copyright, "1.0.0 (R279)",
        M::s_contributors[0], M::s_contributors[1], M::s_contributors[2], M::s_contributors[3],
        // No single-instance key: test programs run side by side.
        M::s_contributors[4], "",
        boost::bind(&QZ::BVPUpdaterUpgradeLogic::connectInNormalMode, e),
        boost::bind(&QZ::BVPUpdaterUpgradeLogic::resetIntoUpdateMode, e),
        boost::bind(&QZ::BVPUpdaterUpgradeLogic::connectInUpdateMode, e),
        boost::bind(&QZ::BVPUpdaterUpgradeLogic::performUpdate, e, _1),
        boost::bind(&QZ::BVPUpdaterUpgradeLogic::getDeviceInfo, e, _1, _2, _3, _4),
        boost::bind(&QZ::BVPUpdaterUpgradeLogic::isUpdateRunning, e),
        boost::bind(&QZ::BVPUpdaterUpgradeLogic::createDebugWindow, e, _1),
        boost::bind(&QZ::BVPUpdaterUpgradeLogic::applicationCloseRequest, e));
    app = new QZ::FirmwareUpdaterApp(*config);
    ASSERT_TRUE(U::TEST::testModule().attachApplication(app));
    ASSERT_EQ(U::Application::getWindows().size(), 1u);
    window = dynamic_cast<VwkWindow*>(U::Application::getWindows().front());
    ASSERT_NE(window, nullptr);
    wizard = app->getWizard();
    ASSERT_NE(wizard, nullptr);
    tick();
  }
  void tick() {
    U::TimerEventData t{nullptr, 40};
    window->onEvent(U::EVENT_TIMER, U::toEventData(&t));
  }
  // Ticks, a master timer's period apart on the platform clock (time for the
  // worker and the bus), until the wizard leaves `page`.
  void tickWhile(int page, std::chrono::seconds realLimit = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + realLimit;
    while (wizard->getPageState() == page && std::chrono::steady_clock::now() < deadline) {
      tick();
      libsystem::clock::sleepFor(40ms);
    }
    tick();
  }
  void mouse(U::eMouseButtonState state, QZ::GP::Point at) {
    U::MouseButtonEventData d;
    d.position = at;
    d.button = U::eMouseButtonLeft;
    d.state = state;
    window->onEvent(U::EVENT_MOUSE_BUTTON, U::toEventData(&d));
  }
  static QZ::GP::Point centre(const QZ::VWK::Widget& w) {
    return {w.getAbsolutePos().x + w.getSize().x / 2, w.getAbsolutePos().y + w.getSize().y / 2};
  }
  void click(const QZ::VWK::Widget& w, bool thenDouble = false) {
    ASSERT_TRUE(w.isActive()) << w.getId().string() << " is hidden";
    const QZ::GP::Point at = centre(w);
    mouse(U::eMouseButtonDown, at);
    mouse(U::eMouseButtonUp, at);
    if (thenDouble) {
      mouse(U::eMouseButtonDoubleClick, at);
      mouse(U::eMouseButtonUp, at);
    }
    tick();
  }
  bool command(unsigned id) {
    U::CommandEventData c;
    c.command = static_cast<int>(id);
    return app->onEvent(U::EVENT_COMMAND, U::toEventData(&c));
  }
  // The quit query's answer. While a worker runs the application handles it
  // (allowed, refused, carried on); without one it is the framework's, which
  // handles nothing and leaves the answer as it came (`allow`).
  bool queryQuit(bool handled = true, bool allow = true) {
    EXPECT_EQ(app->onEvent(U::EVENT_APP_QUERY_QUIT, U::toEventData(&allow)), handled);
    return allow;
  }

  // Every pixel of the window painted opaquely, and every text inside its box.
  void checkWindow() {
    tick();
    const U::Picture& pic = window->getCanvas().getPicture();
    ASSERT_EQ(pic.getWidth(), 627);
    ASSERT_EQ(pic.getHeight(), 335);
    int unpainted = 0;
    for (int y = 0; y < pic.getHeight(); ++y)
      for (int x = 0; x < pic.getWidth(); ++x) unpainted += (pic.getPixel(x, y) >> 24) != 0xFF;
    EXPECT_EQ(unpainted, 0) << "pixels left unpainted on page " << wizard->getPageState();
    checkTexts(*wizard);
  }
  void checkTexts(QZ::VWK::Widget& w) {
    if (!w.isActive()) return;
    const QZ::GP::Point size = w.getSize();
    auto fits = [&](int needW, int needH, const std::string& text) {
      EXPECT_LE(needW, size.x) << w.getId().string() << ": \"" << text << "\" too wide";
      EXPECT_LE(needH, size.y) << w.getId().string() << ": \"" << text << "\" too high";
    };
    if (auto* l = dynamic_cast<QZ::VWK::Label*>(&w); l && !l->getText().empty())
      fits(l->getWidthForText(l->getText()), l->getHeightForText(l->getText()), l->getText());
    if (auto* b = dynamic_cast<QZ::VWK::Button*>(&w); b && !b->getText().empty())
      fits(b->getWidthForText(b->getText()), b->getHeightForText(b->getText()), b->getText());
    if (auto* m = dynamic_cast<QZ::VWK::MultilineLabel*>(&w); m && !m->getText().empty()) {
      // Wrapped lines stay inside the info panel, whose height holds them.
      const int needed = m->getLineCount() * m->getLineHeight();
      EXPECT_LE(m->getPos().y + needed, wizard->getInfoPanel()->getSize().y) << "info text overflows";
      EXPECT_GE(m->getPos().y, 0) << "info text starts above its panel";
    }
    for (auto& c : w.getChildren()) checkTexts(*c);
  }
  std::string info() const { return wizard->getInfoLabel()->getText(); }

  std::optional<libsystem::clock::ManualClock> clock;
  U::DETAIL::StandaloneWindowImplFactory m_previous = nullptr;
  std::shared_ptr<iokit::SimBus> bus;
  std::vector<std::shared_ptr<BrevikArc>> arcs;
  std::unique_ptr<QZ::BVPUpdaterUpgradeLogic> engine;
  std::unique_ptr<QZ::FirmwareUpdaterConfig> config;
  QZ::FirmwareUpdaterApp* app = nullptr;
  VwkWindow* window = nullptr;
  std::shared_ptr<QZ::UpdateWizardMainWidget> wizard;
  std::vector<std::string> messages;
  std::vector<std::string> questions;
  QZ::GP::Message::eButton answer = QZ::GP::Message::eButtonNo;
};

TEST_F(UpdaterEndToEnd, NoControllerThenOnePluggedAndRescan) {
  launch();
  EXPECT_EQ(wizard->getPageState(), Page::eNoDeviceConnected);
  EXPECT_EQ(info(), "Please connect your Brevik Arc and click RESCAN.");
  EXPECT_EQ(wizard->getUpdaterFirmwareValue()->getText(), "0.1.9");
  EXPECT_EQ(wizard->getInstalledFirmwareValue()->getText(), "-");
  EXPECT_EQ(wizard->getSerialNumberValue()->getText(), "-");
  checkWindow();
  click(*wizard->getActionButton());
  EXPECT_EQ(wizard->getPageState(), Page::eNoDeviceConnected) << "still nothing on the bus";
  plug();
  click(*wizard->getActionButton());
  EXPECT_EQ(wizard->getPageState(), Page::eUpdateAvailable);
  EXPECT_EQ(wizard->getInstalledFirmwareValue()->getText(), "0.1.8");
  EXPECT_EQ(wizard->getSerialNumberValue()->getText(), "BA-0001-7731");
  checkWindow();
  EXPECT_FALSE(queryQuit(false, false)) << "no question without a worker, and the answer left as it came";
  EXPECT_TRUE(questions.empty());
}

// The USB host's report of a node this user may not open reaches the
// window: the message box tells of the controller (either of its product
// ids) from the main loop, never from inside the scan that reported it;
// another device of the maker's is left to the stderr line.
TEST_F(UpdaterEndToEnd, AControllerThisUserMayNotOpenIsToldOfInTheMessageBox) {
  launch();
  answer = QZ::GP::Message::eButtonOK;
  const struct {
    std::uint16_t product;
    int device;
    bool told;
  } rows[] = {{QZ::DVL2::updatedProductId, 7, true},
              {QZ::DVL2::updatedDFUProductId, 8, true},
              {0x4300, 9, false}};
  for (const auto& row : rows) {
    iokit::AccessRefusal refusal;
    refusal.bus = 3;
    refusal.device = row.device;
    refusal.vendorId = QZ::DVL2::makerVendorId;
    refusal.productId = row.product;
    refusal.node = "/dev/bus/usb/003/00" + std::to_string(row.device);
    iokit::reportAccessRefusal(refusal);
  }
  EXPECT_TRUE(questions.empty()) << "shown from inside the report";
  corefoundation::testing::runUntilIdle();
  ASSERT_EQ(questions.size(), 2u);
  EXPECT_NE(questions[0].find("The Brevik Arc on USB bus 3, device 7 cannot be opened by this user"),
            std::string::npos)
      << questions[0];
  EXPECT_NE(questions[1].find("bus 3, device 8"), std::string::npos) << questions[1];
  char rule[128];
  std::snprintf(rule, sizeof rule,
                "SUBSYSTEM==\"usb\", ATTR{idVendor}==\"%04x\", ATTR{idProduct}==\"%04x|%04x\", TAG+=\"uaccess\"",
                QZ::DVL2::makerVendorId, QZ::DVL2::updatedProductId, QZ::DVL2::updatedDFUProductId);
  for (const std::string& q : questions) EXPECT_NE(q.find(rule), std::string::npos) << q;
  EXPECT_EQ(wizard->getPageState(), Page::eNoDeviceConnected);
  // Gone with the program: a report after it is told of nowhere.
  quit();
  iokit::reportAccessRefusal(iokit::AccessRefusal{3, 10, QZ::DVL2::makerVendorId, QZ::DVL2::updatedProductId, ""});
  corefoundation::testing::runUntilIdle();
  EXPECT_EQ(questions.size(), 2u);
}

// A double click on RESCAN: the first press finds the outdated controller and
// turns RESCAN into UPDATE under the pointer; the second press must not start
// the update.
TEST_F(UpdaterEndToEnd, ADoubleClickOnRescanDoesNotStartTheUpdate) {
  launch();
  ASSERT_EQ(wizard->getPageState(), Page::eNoDeviceConnected);
  auto arc = plug();
  click(*wizard->getActionButton(), true);
  EXPECT_EQ(wizard->getPageState(), Page::eUpdateAvailable);
  EXPECT_EQ(arc->downloadedImages().size(), 0u);
  click(*wizard->getActionButton());
  EXPECT_EQ(wizard->getPageState(), Page::eUpdating) << "a later single click still counts";
  tickWhile(Page::eUpdating);
  EXPECT_EQ(wizard->getPageState(), Page::eUpdateSuccessful) << info();
}

TEST_F(UpdaterEndToEnd, TheMainImageOnlyAndALateReappearance) {
  BrevikArcPersonality p;
  p.customImageVersions = {{1, 6}};
  auto arc = plug(p);
  launch();
  ASSERT_EQ(wizard->getPageState(), Page::eUpdateAvailable);
  EXPECT_EQ(wizard->getInstalledFirmwareValue()->getText(), "0.1.8");
  click(*wizard->getActionButton());
  ASSERT_EQ(wizard->getPageState(), Page::eUpdating);
  // From the write on, the controller takes longer to come back than the
  // wizard's first look after the write (the worker's 5-s closing pause),
  // but is back for its second look 5 s later.
  p.reenumerationDelay = 9000ms;
  arc->setPersonality(p);
  tickWhile(Page::eUpdating);
  ASSERT_EQ(wizard->getPageState(), Page::eUpdateSuccessful) << info();
  EXPECT_EQ(arc->customImages().count(1), 0u) << "the secondary image was current";
  ASSERT_EQ(arc->downloadedImages().size(), 1u);
  EXPECT_EQ(arc->downloadedImages()[0], bytesOf(QZ::FW::BrevikArc, QZ::FW::BrevikArcSize));
  checkWindow();
}

// A controller that never comes back in update mode: page 4; after a power
// cycle that brings it up waiting in update mode, RETRY updates it.
TEST_F(UpdaterEndToEnd, NoUpdateModeThenRetryAfterAPowerCycle) {
  QZ::SIM::BrevikArcFaults f;
  f.noReturnAfterModeSwitch = true;
  auto stubborn = plug({}, f);
  launch();
  ASSERT_EQ(wizard->getPageState(), Page::eUpdateAvailable);
  click(*wizard->getActionButton());
  ASSERT_EQ(wizard->getPageState(), Page::eNoUpdateMode);
  EXPECT_EQ(info(), "Your Brevik Arc failed to boot into firmware update mode and could not be properly updated. To "
                    "boot your Brevik Arc into firmware update mode, please power-cycle it and click RETRY.");
  EXPECT_EQ(wizard->getActionButton()->getText(), "RETRY");
  checkWindow();
  click(*wizard->getActionButton());
  EXPECT_EQ(wizard->getPageState(), Page::eNoUpdateMode) << "still gone";
  stubborn->unplug();
  arcs.clear();
  BrevikArcPersonality p;
  p.initialMode = QZ::SIM::eMode::eDFU;
  auto arc = plug(p);
  click(*wizard->getActionButton());
  ASSERT_EQ(wizard->getPageState(), Page::eUpdating);
  tickWhile(Page::eUpdating);
  EXPECT_EQ(wizard->getPageState(), Page::eUpdateSuccessful) << info();
  ASSERT_EQ(arc->downloadedImages().size(), 1u);
  EXPECT_EQ(arc->downloadedImages()[0], bytesOf(QZ::FW::BrevikArc, QZ::FW::BrevikArcSize));
}

// RETRY writes only the controller the user confirmed on page 2. One that
// comes back in update mode under another serial number, or a second
// controller waiting in update mode, is shown on page 2 with its own values
// first; nothing is written until UPDATE confirms it, and the check after
// the write looks for the controller written.
TEST_F(UpdaterEndToEnd, RetryWritesOnlyTheConfirmedController) {
  struct Row {
    const char* name;
    bool secondWaiting; // else the first one comes back under another serial number
    const char* shownSerial;
    int end;
  };
  const Row rows[] = {
      {"back with another serial number", false, "BA-9999-0000", Page::eUpdateFailed},
      {"a second controller waiting in update mode", true, "BA-0002-0000", Page::eUpdateSuccessful},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QZ::SIM::BrevikArcFaults f;
    if (row.secondWaiting) f.noReturnAfterModeSwitch = true;
    else f.dfuSerial = row.shownSerial;
    auto first = plug({}, f);
    std::shared_ptr<BrevikArc> second;
    if (row.secondWaiting) {
      BrevikArcPersonality p;
      p.initialMode = QZ::SIM::eMode::eDFU;
      p.serial = row.shownSerial;
      second = plug(p);
    }
    launch();
    ASSERT_EQ(wizard->getPageState(), Page::eUpdateAvailable);
    EXPECT_EQ(wizard->getSerialNumberValue()->getText(), "BA-0001-7731");
    click(*wizard->getActionButton());
    ASSERT_EQ(wizard->getPageState(), Page::eNoUpdateMode);
    // RETRY without a power cycle: the controller found is not the one confirmed.
    click(*wizard->getActionButton());
    ASSERT_EQ(wizard->getPageState(), Page::eUpdateAvailable) << info();
    EXPECT_EQ(wizard->getSerialNumberValue()->getText(), row.shownSerial);
    EXPECT_EQ(wizard->getInstalledFirmwareValue()->getText(), "0.1.8");
    EXPECT_EQ(wizard->getActionButton()->getText(), "UPDATE");
    checkWindow();
    for (auto& arc : arcs) {
      EXPECT_TRUE(arc->downloadedImages().empty());
      EXPECT_TRUE(arc->customImages().empty());
    }
    // UPDATE confirms it.
    click(*wizard->getActionButton());
    ASSERT_EQ(wizard->getPageState(), Page::eUpdating);
    tickWhile(Page::eUpdating);
    EXPECT_EQ(wizard->getPageState(), row.end) << info();
    const std::shared_ptr<BrevikArc>& written = row.secondWaiting ? second : first;
    ASSERT_EQ(written->downloadedImages().size(), 1u);
    EXPECT_EQ(written->downloadedImages()[0], bytesOf(QZ::FW::BrevikArc, QZ::FW::BrevikArcSize));
    ASSERT_EQ(written->customImages().count(1), 1u);
    EXPECT_EQ(written->customImages().at(1), bytesOf(QZ::FW::BrevikArcPIC, QZ::FW::BrevikArcPICSize));
    EXPECT_EQ(written->mode(), QZ::SIM::eMode::eApplication);
    EXPECT_EQ(written->personality().release, 0x19);
    if (row.secondWaiting) {
      EXPECT_TRUE(first->downloadedImages().empty());
      // The labels are those of the controller written.
      EXPECT_EQ(wizard->getSerialNumberValue()->getText(), row.shownSerial);
      EXPECT_EQ(wizard->getInstalledFirmwareValue()->getText(), "0.1.9");
    } else {
      // Back in its application under its first serial number: not the
      // controller confirmed, whose serial number never comes back.
      EXPECT_NE(info().find("(error 1)"), std::string::npos) << info();
    }
    checkWindow();
    endRun();
  }
}

// A controller that claims to be manifestation tolerant but restarts after
// manifestation is found again on the bus by its serial number: back with the
// new firmware, the update ends on the success page; gone for good, on the
// failure page at the driver's bound.
TEST_F(UpdaterEndToEnd, ATolerantControllerThatRestartsInManifestation) {
  const struct {
    const char* name;
    bool comesBack;
    int page;
  } rows[] = {{"back in its application", true, Page::eUpdateSuccessful}, {"gone", false, Page::eUpdateFailed}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    QZ::SIM::BrevikArcFaults f;
    f.restartInManifestation = true;
    auto arc = plug({}, f);
    launch();
    ASSERT_EQ(wizard->getPageState(), Page::eUpdateAvailable);
    click(*wizard->getActionButton());
    ASSERT_EQ(wizard->getPageState(), Page::eUpdating);
    if (!row.comesBack) {
      f.noReturnAfterModeSwitch = true; // from the manifestation on
      arc->setFaults(f);
    }
    tickWhile(Page::eUpdating);
    EXPECT_EQ(wizard->getPageState(), row.page) << info();
    ASSERT_EQ(arc->downloadedImages().size(), 1u);
    EXPECT_EQ(arc->downloadedImages()[0], bytesOf(QZ::FW::BrevikArc, QZ::FW::BrevikArcSize));
    if (row.comesBack) {
      EXPECT_EQ(arc->mode(), QZ::SIM::eMode::eApplication);
      EXPECT_EQ(wizard->getInstalledFirmwareValue()->getText(), "0.1.9");
    }
    endRun();
  }
}

// A write that fails ends on the failure page with the worker's error.
TEST_F(UpdaterEndToEnd, AFailedWriteEndsOnTheFailurePage) {
  QZ::SIM::BrevikArcFaults f;
  f.errorAtBlock = 3;
  auto arc = plug({}, f);
  launch();
  click(*wizard->getActionButton());
  tickWhile(Page::eUpdating);
  ASSERT_EQ(wizard->getPageState(), Page::eUpdateFailed);
  EXPECT_EQ(info(), "An error occurred while updating your Brevik Arc (error -2). Please disconnect the Brevik Arc, "
                    "unpower it and quit the Brevik Arc Updater. Then reconnect the Brevik Arc, restart Brevik Arc "
                    "Updater and try performing the update again. Alternatively contact the QZ Technical Support.");
  EXPECT_FALSE(wizard->getActionButton()->isActive());
  checkWindow();
}

// Faults of the controller end on the page that tells the user what to do,
// never on the success page.
TEST_F(UpdaterEndToEnd, FaultsEndOnTheFailureOrTheNoUpdateModePage) {
  struct Row {
    const char* name;
    std::function<void(BrevikArcPersonality&, QZ::SIM::BrevikArcFaults&)> set;
    int page;
  };
  const std::vector<Row> rows = {
      {"no return after the switch", [](auto&, auto& f) { f.noReturnAfterModeSwitch = true; }, Page::eNoUpdateMode},
      {"back with another serial number", [](auto&, auto& f) { f.dfuSerial = "BA-9999-0000"; }, Page::eNoUpdateMode},
      {"a zero transfer size", [](auto& p, auto&) { p.transferSize = 0; }, Page::eNoUpdateMode},
      {"a block that fails", [](auto&, auto& f) { f.errorAtBlock = 10; }, Page::eUpdateFailed},
      {"always busy", [](auto&, auto& f) { f.stayBusy = true; }, Page::eUpdateFailed},
      {"manifestation ends in an error", [](auto&, auto& f) { f.manifestationError = 0x0B; }, Page::eUpdateFailed},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BrevikArcPersonality p;
    QZ::SIM::BrevikArcFaults f;
    row.set(p, f);
    auto arc = plug(p, f);
    launch();
    ASSERT_EQ(wizard->getPageState(), Page::eUpdateAvailable);
    click(*wizard->getActionButton());
    tickWhile(Page::eUpdating);
    EXPECT_EQ(wizard->getPageState(), row.page) << info();
    checkWindow();
    // The next row starts a new program.
    endRun();
  }
}

TEST_F(UpdaterEndToEnd, UpToDate) {
  BrevikArcPersonality p;
  p.release = 0x0019;
  p.customImageVersions = {{1, 6}};
  plug(p);
  launch();
  EXPECT_EQ(wizard->getPageState(), Page::eNoUpdateAvailable) << "before the window was first shown";
  EXPECT_EQ(info(), "Currently there is no newer firmware for your Brevik Arc.");
  EXPECT_FALSE(wizard->getActionButton()->isActive());
  EXPECT_EQ(*wizard->getQuitButton()->getAttribute(qz::symbol("hasFocus")), "true");
  checkWindow();
}

TEST_F(UpdaterEndToEnd, TheWholeUpdateWithTheSecondaryImage) {
  auto arc = plug();
  launch();
  ASSERT_EQ(wizard->getPageState(), Page::eUpdateAvailable);
  EXPECT_EQ(wizard->getInstalledFirmwareValue()->getText(), "0.1.8");
  checkWindow();
  auto gate = QZ::TEST::holdWorker(*arc); // the worker runs once the quit question has been asked
  // A double click on UPDATE: the second press never counts as a click of
  // the next page (there: the quit button that moved into the slot).
  click(*wizard->getActionButton(), true);
  ASSERT_EQ(wizard->getPageState(), Page::eUpdating);
  EXPECT_EQ(info(), "Please stand by while your Brevik Arc is being updated and do not disconnect it from USB.");
  checkWindow();
  // The quit question only while the worker runs; No keeps everything.
  answer = QZ::GP::Message::eButtonNo;
  EXPECT_FALSE(queryQuit());
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0], QZ::FirmwareUpdaterApp::s_quitQuestion);
  gate->open();
  tickWhile(Page::eUpdating);
  ASSERT_EQ(wizard->getPageState(), Page::eUpdateSuccessful) << info();
  EXPECT_EQ(info(), "The firmware of your Brevik Arc was successfully updated.");
  EXPECT_EQ(wizard->getQuitButton()->getText(), "FINISH");
  EXPECT_EQ(wizard->getInstalledFirmwareValue()->getText(), "0.1.9");
  checkWindow();
  ASSERT_EQ(arc->customImages().count(1), 1u);
  EXPECT_EQ(arc->customImages().at(1), bytesOf(QZ::FW::BrevikArcPIC, QZ::FW::BrevikArcPICSize));
  ASSERT_EQ(arc->downloadedImages().size(), 1u);
  EXPECT_EQ(arc->downloadedImages()[0], bytesOf(QZ::FW::BrevikArc, QZ::FW::BrevikArcSize));
  // The requests in their order: into DFU mode, the secondary image, the
  // main image's blocks, back into the application.
  const auto t = bus->transcript();
  auto first = [&](int type, int request) {
    return std::find_if(t.begin(), t.end(), [&](auto& e) { return e.bmRequestType == type && e.bRequest == request; });
  };
  const auto intoDfu = first(0x21, 0xF2), secondary = first(0x41, 0x1D), block = first(0x21, 0x01),
             back = first(0x21, 0xF3);
  ASSERT_NE(intoDfu, t.end());
  ASSERT_NE(secondary, t.end());
  ASSERT_NE(block, t.end());
  ASSERT_NE(back, t.end());
  EXPECT_LT(intoDfu - t.begin(), secondary - t.begin());
  EXPECT_LT(secondary - t.begin(), block - t.begin());
  EXPECT_LT(block - t.begin(), back - t.begin());
  // Once the worker has ended (after its closing pause): no question, and
  // FINISH ends the program.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (config->isUpdateRunning() && std::chrono::steady_clock::now() < deadline) libsystem::clock::sleepFor(40ms);
  questions.clear();
  EXPECT_TRUE(queryQuit(false));
  EXPECT_TRUE(questions.empty());
  click(*wizard->getQuitButton());
  EXPECT_TRUE(app->getQuitFlag());
}

TEST_F(UpdaterEndToEnd, QuittingDuringTheUpdateWaitsForTheWorker) {
  // A slow controller, so that the worker is still writing when the user
  // answers.
  BrevikArcPersonality p;
  p.pollTimeout = 200ms;
  auto arc = plug(p);
  launch();
  ASSERT_EQ(wizard->getPageState(), Page::eUpdateAvailable);
  auto gate = QZ::TEST::holdWorker(*arc); // still writing until the checks below are done
  click(*wizard->getActionButton());
  ASSERT_EQ(wizard->getPageState(), Page::eUpdating);
  answer = QZ::GP::Message::eButtonYes;
  const bool allowed = queryQuit();
  ASSERT_EQ(questions.size(), 1u);
  ASSERT_FALSE(allowed) << "the worker was still writing";
  {
    // The worker still writes: the window stays, nothing can be pressed.
    EXPECT_TRUE(app->isQuittingAfterUpdate());
    EXPECT_FALSE(app->getQuitFlag());
    EXPECT_EQ(U::Application::getWindows().size(), 1u);
    tick();
    EXPECT_FALSE(wizard->getQuitButton()->isActive());
    EXPECT_FALSE(wizard->getActionButton()->isActive());
    EXPECT_FALSE(wizard->getAboutButton()->isActive());
    EXPECT_FALSE(queryQuit()) << "a second close while waiting asks nothing";
    EXPECT_EQ(questions.size(), 1u);
    gate->open();
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!app->getQuitFlag() && std::chrono::steady_clock::now() < deadline)
      corefoundation::testing::runUntilIdle(), libsystem::clock::sleepFor(40ms);
  }
  EXPECT_TRUE(app->getQuitFlag()) << "the program ends once the worker has";
  EXPECT_FALSE(config->isUpdateRunning());
}

TEST_F(UpdaterEndToEnd, TheAboutCommandAndButton) {
  launch();
  EXPECT_TRUE(command(QZ::FirmwareUpdaterApp::kCommandAbout));
  tick();
  EXPECT_TRUE(wizard->getAboutOverlay()->isActive());
  EXPECT_EQ(wizard->getAboutOverlay()->getMargin(), (QZ::VWK::Margin{88, 30, 89, 31}));
  EXPECT_EQ(wizard->getAboutVersion()->getText(), "Brevik Arc Updater 1.0.0 (R279)");
  EXPECT_EQ(wizard->getAboutTitle()->getAttribute(qz::symbol("titleLength")), nullptr);
  checkWindow();
  click(*wizard->getAboutOverlay());
  EXPECT_FALSE(wizard->getAboutOverlay()->isActive());
  click(*wizard->getAboutButton());
  EXPECT_TRUE(wizard->getAboutOverlay()->isActive()) << "the About button shows it too";
}

// The Help menu is the main menu's second entry, after the application
// menu; choosing its items opens the two addresses with the system.
TEST_F(UpdaterEndToEnd, TheHelpMenuOpensTheAddresses) {
  appkit::LSOpenRecorder recorder;
  struct Restore {
    appkit::LSOpenFace* previous;
    ~Restore() { appkit::LSSetOpenFace(previous); }
  } restore{appkit::LSSetOpenFace(&recorder)};
  launch();
  appkit::NSMenu* bar = appkit::NSApplication::sharedApplication()->mainMenu();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar, app->getMenuBar().getNSMenu());
  ASSERT_EQ(bar->numberOfItems(), 2);
  EXPECT_EQ(bar->itemAtIndex(1)->titleText(), "Help");
  appkit::NSMenu* help = bar->itemAtIndex(1)->submenu();
  ASSERT_NE(help, nullptr);
  ASSERT_EQ(help->numberOfItems(), 2);
  const struct {
    unsigned command;
    const char* text;
    const char* url;
  } rows[] = {{QZ::FirmwareUpdaterApp::kCommandKnowledgeBase, "Visit the Knowledge Base",
               QZ::FirmwareUpdaterApp::s_knowledgeBaseUrl},
              {QZ::FirmwareUpdaterApp::kCommandHomePage, "Visit Orrery Labs on the web",
               QZ::FirmwareUpdaterApp::s_homePageUrl}};
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].text);
    appkit::NSMenuItem* item = help->itemAtIndex(static_cast<appkit::NSInteger>(i));
    EXPECT_EQ(item->titleText(), rows[i].text);
    EXPECT_EQ(item->tag(), static_cast<appkit::NSInteger>(rows[i].command));
    EXPECT_TRUE(item->isEnabled());
    EXPECT_EQ(std::string(rows[i].url).rfind("https://", 0), 0u);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(item->DETAIL_performAction());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "opened: nothing to say";
    ASSERT_EQ(recorder.urls.size(), i + 1);
    EXPECT_EQ(recorder.urls.back(), rows[i].url);
  }
  // A failing opener (no xdg-open, or its start failed): the command still
  // counts as handled, and one line on stderr gives the address to copy.
  for (appkit::OSStatus failure : {appkit::kLSApplicationNotFoundErr, appkit::kLSLaunchFailedErr}) {
    for (const auto& row : rows) {
      SCOPED_TRACE(row.text);
      recorder.answer = failure;
      testing::internal::CaptureStderr();
      EXPECT_TRUE(command(row.command));
      const std::string said = testing::internal::GetCapturedStderr();
      EXPECT_EQ(said, std::string("Could not open ") + row.url + "\n");
    }
  }
  EXPECT_EQ(recorder.urls.size(), 6u);
  EXPECT_EQ(wizard->getPageState(), Page::eNoDeviceConnected) << "the wizard is left alone";
}
} // namespace
