// The process entry, the application delegate and the application class.

#include "CocoaFixture.h"

#include <uia/ApplicationInstanceSingleton.h>

#include "macos/src/Application/AppDelegate_UIA_MACOS.h"

using namespace QZ::UIA;
using namespace QZ::UIA::TEST;
using namespace appkit;
namespace GP = QZ::GP;

namespace {

using AppDelegate = CocoaAppTest;

TEST_F(AppDelegate, TheQuitDecisionAsksTheApplicationOnlyWhenItMust) {
  COCOA::QZCocoaAppDelegate d;
  struct Case {
    bool initialized;
    bool allowQuit;
    NSApplicationTerminateReply reply;
    bool asked;
  };
  // The rows run in order on one application and build on each other: the quit allowed in the
  // third row sets the quit flag, so the fourth gets NSTerminateNow without a query although
  // allowQuit is false again.
  const Case cases[] = {
      {false, false, NSTerminateNow, false}, // not started: nothing to ask
      {true, false, NSTerminateCancel, true},
      {true, true, NSTerminateNow, true},
      {true, false, NSTerminateNow, false}, // the flag is set by now
  };
  for (const Case& c : cases) {
    d.isInitialized = c.initialized;
    m_app->allowQuit = c.allowQuit;
    // Cleared for each row, so that a query recorded by an earlier row cannot count for this one.
    m_app->events.clear();
    EXPECT_EQ(d.applicationShouldTerminate(nullptr), c.reply);
    bool asked = std::find(m_app->events.begin(), m_app->events.end(), EVENT_APP_QUERY_QUIT) != m_app->events.end();
    EXPECT_EQ(asked, c.asked);
  }
}

TEST_F(AppDelegate, CommandKeyUpsGoStraightToTheKeyWindow) {
  auto* app = COCOA::QZCocoaStandaloneApplication::sharedApplication();
  ASSERT_NE(app, nullptr);
  // Records event types without calling NSWindow::sendEvent, so an event adds one entry each time
  // it arrives and a double delivery would show in the count.
  struct KeyWindow : NSWindow {
    void sendEvent(NSEvent* e) override { seen.push_back(e->type()); }
    BOOL canBecomeKeyWindow() override { return YES; }
    std::vector<NSEventType> seen;
  };
  auto* w = new KeyWindow;
  w->initWithContentRect_styleMask_backing_defer(NSMakeRect(0, 0, 10, 10), NSWindowStyleMaskTitled,
                                                 NSBackingStoreBuffered, NO);
  w->makeKeyAndOrderFront(nullptr);
  struct Case {
    NSEventType type;
    NSEventModifierFlags flags;
  };
  const Case cases[] = {{NSEventTypeKeyUp, NSEventModifierFlagCommand},
                        {NSEventTypeKeyUp, 0},
                        {NSEventTypeKeyDown, NSEventModifierFlagCommand},
                        {NSEventTypeKeyUp, NSEventModifierFlagCommand | NSEventModifierFlagShift}};
  for (const Case& c : cases) app->sendEvent(NSEvent::keyEventWithType(c.type, c.flags, w, "q", "q", false, 12));
  // All four reach the window: the Command key-ups by the subclass, the
  // others through AppKit's routing.
  EXPECT_EQ(w->seen.size(), 4u);
  w->close();
}

TEST_F(AppDelegate, URLAndFileEventsReachTheApplication) {
  COCOA::QZCocoaAppDelegate d;
  NSAppleEventDescriptor empty(COCOA::kEventClassGURL, COCOA::kEventIDGURL);
  empty.setParamDescriptor(keyDirectObject, "");
  m_app->events.clear();
  d.handleURLEvent_withReplyEvent(&empty, nullptr);
  EXPECT_TRUE(m_app->events.empty());
  NSAppleEventDescriptor url(COCOA::kEventClassGURL, COCOA::kEventIDGURL);
  url.setParamDescriptor(keyDirectObject, "brevik://update");
  d.handleURLEvent_withReplyEvent(&url, nullptr);
  // Comparing the whole list, not just its last entry, also catches a URL that is delivered twice.
  EXPECT_EQ(m_app->events, std::vector<unsigned>{EVENT_APP_OPEN_URL});
  // stringWithUTF8String returns autoreleased strings, which need a pool to be released at the end
  // of the test.
  foundation::NSAutoreleasePool pool;
  d.application_openFile(nullptr, NSString::stringWithUTF8String("/tmp/some file.bin"));
  EXPECT_EQ(m_app->events.back(), EVENT_APP_OPEN_FILE);
  d.applicationDidBecomeActive(nullptr);
  d.applicationDidResignActive(nullptr);
  EXPECT_EQ(m_app->events.back(), EVENT_APP_DEACTIVATED);
}

// Uses plain TEST instead of the CocoaAppTest fixture, which would supply an application; without
// one, the path has to end up in CLI::getCommandLineFile().
TEST(AppDelegateBeforeStart, AFileToOpenBeforeTheApplicationBecomesTheCommandLineFile) {
  COCOA::QZCocoaAppDelegate d;
  foundation::NSAutoreleasePool pool;
  EXPECT_TRUE(d.application_openFile(nullptr, NSString::stringWithUTF8String("/tmp/firmware.bin")));
  EXPECT_EQ(CLI::getCommandLineFile(), "/tmp/firmware.bin");
  EXPECT_FALSE(d.application_openFile(nullptr, nullptr));
  // A path longer than any fixed buffer is kept whole.
  for (std::size_t length : {4095u, 5000u, 70000u}) {
    // The prefix adds 5 characters, so the paths are 4100, 5005 and 70005 characters long.
    const std::string path = "/tmp/" + std::string(length, 'f');
    EXPECT_TRUE(d.application_openFile(nullptr, NSString::stringWithUTF8String(path.c_str()))) << length;
    EXPECT_EQ(CLI::getCommandLineFile(), path) << length;
  }
}

TEST(SingleInstance, AnEmptyIdIsNeverAConflict) {
  EXPECT_FALSE(ApplicationInstanceSingleton::hasConflictingInstance("", ApplicationInstanceSingleton::Mode::eUser));
  // mkdtemp writes the final name over the six X characters, so this has to be a writable array
  // and not a pointer to a literal.
  char dir[] = "/tmp/qz-single-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  appkit::NSRunningApplicationSetLockFolderForTesting(dir);
  EXPECT_FALSE(
      ApplicationInstanceSingleton::hasConflictingInstance("updater", ApplicationInstanceSingleton::Mode::eUser));
  appkit::NSRunningApplicationSetLockFolderForTesting("");
}

// The process entry. By default the module's start fails, so that the delegate
// ends the program at once and main returns after the run.
class MainRun : public ::testing::Test {
protected:
  void SetUp() override {
    NSWindowServerUseHeadless();
    COCOA::QZCocoaStandaloneApplication::sharedApplication();
    NSApplicationSetTerminationForTesting();
    NSApplicationResetTerminationForTesting();
    // testModule() is shared with the other tests, so TearDown must set the answer back to true.
    testModule().initAnswer = false;
  }
  void TearDown() override {
    testModule().initAnswer = true;
    // The shared NSApplication outlives the test and must not keep the delegate of a finished run.
    NSApplication::sharedApplication()->setDelegate(nullptr);
  }
};

TEST_F(MainRun, MainCopiesTheArgumentsEndsThemWithNullAndReturnsAfterTheRun) {
  char a0[] = "updater", a1[] = "--flag";
  char* argv[] = {a0, a1, nullptr};
  EXPECT_EQ(COCOA::runMain(2, argv), 0);
  const std::vector<char*>& copies = COCOA::commandLineArgs();
  // Two arguments and the closing null make 3 entries, while getArgc() leaves the null out and
  // reports 2.
  ASSERT_EQ(copies.size(), 3u);
  EXPECT_STREQ(copies[0], "updater");
  EXPECT_STREQ(copies[1], "--flag");
  // A different address with equal text shows that the characters were copied, not just the
  // pointers.
  EXPECT_NE(copies[1], a1);
  EXPECT_EQ(copies[2], nullptr);
  EXPECT_EQ(CLI::getArgv(), copies.data());
  EXPECT_EQ(CLI::getArgc(), 2);
}

TEST_F(MainRun, MainWithoutArgumentsHandsOnAValidEmptyVector) {
  NSApplicationResetTerminationForTesting();
  EXPECT_EQ(COCOA::runMain(0, nullptr), 0);
  EXPECT_EQ(CLI::getArgc(), 0);
  // Even with no arguments, code that walks argv up to the null entry must find a valid array.
  ASSERT_NE(CLI::getArgv(), nullptr);
  EXPECT_EQ(CLI::getArgv()[0], nullptr);
}

// The whole life of a program: main starts the module, which makes the
// application and its window; the window paints; a quit ends it through
// terminate:, which destroys the window and stops the module.
TEST_F(MainRun, AProgramStartsPaintsAndQuitsThroughTerminate) {
  std::vector<std::string> log;
  CocoaApp* app = nullptr;
  CocoaTestWindow* window = nullptr;
  // The hooks run inside runMain() and capture the test's locals by reference, so log, app and
  // window are declared outside them.
  testModule().onInit = [&] {
    app = new CocoaApp;
    if (!testModule().attachApplication(app)) return false;
    window = new CocoaTestWindow;
    // The test never deletes the window itself; auto-delete makes its destruction free the object.
    window->setAutoDelete(true);
    Window::CreateData d;
    d.flags = 0x1;
    d.style = 0x1;
    d.rect = GP::Rect{0, 0, 64, 32};
    window->create(d);
    // The handlers are set before show(), so that the first paint and the later destruction are
    // both logged.
    window->onPaint = [&](const PaintEventData&) {
      log.push_back("paint");
      app->postQuit(); // the next pass terminates
    };
    window->handlers[EVENT_WINDOW_DESTROYED] = [&] { log.push_back("destroyed"); };
    window->show(true);
    log.push_back("started");
    return true;
  };
  testModule().onDeInit = [&] {
    log.push_back("stopped");
    // The application goes last, after the window is destroyed, which is why getApplication() is
    // null once the run has ended.
    testModule().destroyApplication();
  };
  // Null selects the platform factory, so this run gets a real platform window; the returned
  // factory is put back after the run.
  auto previous = QZ::UIA::DETAIL::setStandaloneWindowImplFactory(nullptr);
  char a0[] = "updater";
  char* argv[] = {a0, nullptr};
  EXPECT_EQ(COCOA::runMain(1, argv), 0);
  QZ::UIA::DETAIL::setStandaloneWindowImplFactory(previous);
  // The module outlives this test, and hooks left in place would refer to locals that no longer
  // exist.
  testModule().onInit = nullptr;
  testModule().onDeInit = nullptr;
  // The order is the point: painting follows the start, and the window is gone before the module
  // stops.
  EXPECT_EQ(log, (std::vector<std::string>{"started", "paint", "destroyed", "stopped"}));
  EXPECT_EQ(Application::getApplication(), nullptr);
  EXPECT_TRUE(NSApplication::sharedApplication()->windows().empty());
}

} // namespace
