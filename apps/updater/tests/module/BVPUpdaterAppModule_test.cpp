// The product module as the platform's start-up runs it: the current module
// from load time on, it starts the libraries, the engine and the
// application; its deInit waits for a worker that still writes.

#include "HeadlessWindow.h"

#include "updater/BVPUpdaterAppModule.h"
#include "updater/FirmwareUpdaterApp.h"
#include "updater/UpdateWizardMainWidget.h"

#include <vwk/Lib.h>

#include <uia/EventData.h>

#include <iokit/SimBus.h>
#include <sim/BrevikArc.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

namespace U = QZ::UIA;

TEST(BVPUpdaterAppModule, StartsTheUpdaterAndWaitsForTheWorkerWhenStopped) {
  EXPECT_EQ(U::AppModule::getCurrentModule(), &QZ::theModule) << "current from load time on";
  EXPECT_EQ(QZ::theModule.getEngine(), nullptr);
  EXPECT_EQ(QZ::theModule.getConfig(), nullptr);

  const double scale = libsystem::clock::timeScale();
  libsystem::clock::setTimeScale(100);
  auto previous = U::DETAIL::setStandaloneWindowImplFactory(&U::TEST::HeadlessWindowImpl::make);
  appkit::NSWindowServerUseHeadless();
  U::COCOA::QZCocoaStandaloneApplication::sharedApplication();
  appkit::NSApplicationSetTerminationForTesting();
  appkit::NSApplicationResetTerminationForTesting();
  // The single-instance lock in a folder of this test's, apart from the user's.
  char lockFolder[] = "/tmp/qz-module-lock-XXXXXX";
  ASSERT_NE(mkdtemp(lockFolder), nullptr);
  appkit::NSRunningApplicationSetLockFolderForTesting(lockFolder);
  auto bus = iokit::SimBus::install();
  QZ::SIM::BrevikArcPersonality p;
  p.pollTimeout = std::chrono::milliseconds(200); // still writing when the program stops
  auto arc = QZ::SIM::BrevikArc::create(p);
  arc->plugInto(bus);

  ASSERT_TRUE(QZ::theModule.create());
  EXPECT_TRUE(QZ::VWK::Lib::getSearchSkinDirectory()) << "the skin search is on";
  ASSERT_NE(QZ::theModule.getEngine(), nullptr);
  ASSERT_NE(QZ::theModule.getConfig(), nullptr);
  EXPECT_EQ(QZ::theModule.getConfig()->windowTitle, "Brevik Arc Updater");
  auto* app = dynamic_cast<QZ::FirmwareUpdaterApp*>(U::Application::getApplication());
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->getApplicationTitle(), "BREVIK ARC UPDATER");
  ASSERT_EQ(U::Application::getWindows().size(), 1u);
  auto wizard = app->getWizard();
  ASSERT_NE(wizard, nullptr);
  EXPECT_EQ(wizard->getPageState(), QZ::UpdateWizardMainWidget::eUpdateAvailable) << "scanned during init";
  EXPECT_EQ(wizard->getAboutVersion()->getText(), "Brevik Arc Updater 1.0.0 (R279)") << "no bundle version here";

  wizard->onAction();
  ASSERT_EQ(wizard->getPageState(), QZ::UpdateWizardMainWidget::eUpdating);
  ASSERT_TRUE(QZ::theModule.getConfig()->isUpdateRunning());
  wizard.reset();

  // As the platform ends the program: windows first, then the module.
  U::Application::destroyAllWindows();
  QZ::theModule.deInit(true);
  EXPECT_EQ(QZ::theModule.getEngine(), nullptr);
  EXPECT_EQ(QZ::theModule.getConfig(), nullptr);
  EXPECT_EQ(U::Application::getApplication(), nullptr);
  // The worker wrote to the end before the engine went.
  ASSERT_EQ(arc->downloadedImages().size(), 1u);
  bool returned = false;
  for (const auto& e : bus->transcript()) returned |= e.bmRequestType == 0x21 && e.bRequest == 0xF3;
  EXPECT_TRUE(returned) << "the controller was reset into its application before the program ended";

  arc->unplug();
  U::DETAIL::setStandaloneWindowImplFactory(previous);
  corefoundation::testing::runUntilIdle();
  iokit::installUSBHost(nullptr);
  libsystem::clock::setTimeScale(scale);
  appkit::NSRunningApplicationSetLockFolderForTesting("");
  std::filesystem::remove_all(lockFolder);
}

} // namespace
