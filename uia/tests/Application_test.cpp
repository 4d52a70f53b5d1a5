// The application object: command routing, quitting, modules, delayed work.

#include "HeadlessWindow.h"
#include "InfoPlistBundle.h"

#include <uia/Cursor.h>
#include <uia/EventData.h>
#include <uia/Lib.h>
#include <uia/Menu.h>

#include <gp/Assertion.h>

#include <boost/filesystem.hpp>
#include <corefoundation/CFURL.h>

#include "corefoundation/CFRunLoop.h"
#include "libsystem/Clock.h"

#include <gtest/gtest.h>

#include <thread>

#include <sys/wait.h>
#include <unistd.h>

using namespace QZ::UIA;
using namespace QZ::UIA::TEST;
using namespace std::chrono_literals;
namespace cf = corefoundation;

namespace {

// The recording application that also logs its start and stop.
class LifecycleApp : public RecordingApp {
public:
  explicit LifecycleApp(bool initOk = true, std::vector<std::string>* log = nullptr) : m_initOk(initOk), m_log(log) {}
  bool init() override {
    if (m_log) m_log->push_back("init");
    return Application::init() && m_initOk;
  }
  void deInit(bool r) override {
    if (m_log) m_log->push_back(r ? "deInit(true)" : "deInit(false)");
    Application::deInit(r);
  }
  bool m_initOk;
  std::vector<std::string>* m_log;
};

class CommandWindow : public StandaloneWindow {
public:
  bool onEvent(unsigned id, EventData* data) override {
    seen.push_back(id);
    if (id == EVENT_COMMAND && fromEventData<CommandEventData>(data)->command == handledCommand) return true;
    return StandaloneWindow::onEvent(id, data);
  }
  std::vector<unsigned> seen;
  int handledCommand = 0;
};

class ApplicationTest : public HeadlessAppTest<LifecycleApp> {
protected:
  static bool terminateRequested() {
    // On the manual clock the run's second passes only once the loop has
    // nothing left to do: a pending stop always comes first.
    libsystem::clock::ManualClock clock;
    return cf::CFRunLoopRunInMode(cf::kCFRunLoopDefaultMode, 1.0, false) == cf::kCFRunLoopRunStopped;
  }
  bool sendCommand(int command) {
    CommandEventData c{command, nullptr};
    return m_app->sendEvent(EVENT_COMMAND, toEventData(&c));
  }
};

} // namespace

TEST_F(ApplicationTest, CommandsReachTheMainWindowFirstAndTheApplicationWhenUnhandled) {
  CommandWindow w;
  w.create(Window::CreateData{});
  w.seen.clear();
  w.handledCommand = 40000;
  EXPECT_TRUE(sendCommand(40000));
  EXPECT_TRUE(m_app->events.empty()); // never reached the application
  EXPECT_FALSE(sendCommand(40001));
  EXPECT_EQ(m_app->events, std::vector<unsigned>{EVENT_COMMAND});
  EXPECT_EQ(w.seen, (std::vector<unsigned>{EVENT_COMMAND, EVENT_COMMAND}));

  // Outside the command range the main window is not asked.
  w.seen.clear();
  EventData none;
  m_app->sendEvent(EVENT_DRAG_REQUEST, &none);
  m_app->sendEvent(EVENT_APP_ACTIVATED, &none);
  EXPECT_TRUE(w.seen.empty());
  // 1299 is still a command.
  m_app->sendEvent(1299, &none);
  EXPECT_EQ(w.seen, std::vector<unsigned>{1299});
}

TEST_F(ApplicationTest, QuitCommandAsksFirstAndIsHandledEitherWay) {
  CommandWindow w;
  w.create(Window::CreateData{});
  m_app->allowQuit = false;
  EXPECT_TRUE(sendCommand(COMMAND_QUIT));
  EXPECT_FALSE(m_app->getQuitFlag());
  EXPECT_EQ(m_app->getMainWindow(), &w);
  EXPECT_EQ(m_app->events, (std::vector<unsigned>{EVENT_COMMAND, EVENT_APP_QUERY_QUIT}));
  EXPECT_FALSE(terminateRequested());

  m_app->allowQuit = true;
  EXPECT_TRUE(sendCommand(COMMAND_QUIT));
  EXPECT_TRUE(m_app->getQuitFlag());
  EXPECT_EQ(m_app->getMainWindow(), nullptr);
  EXPECT_TRUE(terminateRequested());
  // Once set, the flag stays; a second quit asks nothing more of the platform.
  EXPECT_TRUE(sendCommand(COMMAND_QUIT));
  EXPECT_TRUE(m_app->getQuitFlag());
  EXPECT_FALSE(terminateRequested());
}

TEST_F(ApplicationTest, PostQuitSetsTheFlagAndAsksToTerminateOnTheNextPass) {
  m_app->postQuit();
  EXPECT_TRUE(m_app->getQuitFlag());
  EXPECT_TRUE(terminateRequested());
}

TEST_F(ApplicationTest, TimersOfAnApplicationThatGoesNeverRun) {
  int ran = 0;
  m_app->executeAfter(0ms, [&] { ++ran; });
  std::thread([&] {
    m_app->executeAfter(1ms, [&] { ++ran; });
    m_app->executeOnMainThread([&] { ran += 10; }); // not tied to the application
  }).join();
  testModule().destroyApplication();
  EXPECT_EQ(Application::getApplication(), nullptr);
  cf::testing::runFor(50ms);
  EXPECT_EQ(ran, 10);
  m_app = nullptr;
}

TEST_F(ApplicationTest, MasterPeriodIsTheTimerManagers) {
  EXPECT_EQ(m_app->getMasterTimerTimeout(), 40u);
  m_app->setMasterTimerTimeout(20);
  EXPECT_EQ(m_app->getMasterTimerTimeout(), 20u);
  EXPECT_EQ(EventTimerManager::getSingleton(), &m_app->getEventTimerManager());
  EXPECT_EQ(m_app->getHostName(), "Standalone");
  EXPECT_EQ(m_app->run(), -1);
}

TEST(AppModules, OnlyTheFirstModuleIsCurrentAndAttachingFollowsItsRules) {
  TestModule& current = testModule();
  std::vector<std::string> log;
  {
    TestModule second;
    EXPECT_EQ(AppModule::getCurrentModule(), &current);
    auto* failing = new LifecycleApp(false, &log);
    EXPECT_FALSE(second.attachApplication(failing));
    EXPECT_EQ(second.getApplication(), failing); // stays attached
    EXPECT_EQ(failing->getModuleOwner(), &second);
    LifecycleApp another(true, &log);
    EXPECT_FALSE(second.attachApplication(&another)); // one is attached already: nothing changes
    EXPECT_EQ(second.getApplication(), failing);
    EXPECT_EQ(another.getModuleOwner(), nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"init", "deInit(false)"}));
  } // the module's end destroys what is attached, with its init result
  EXPECT_EQ(log, (std::vector<std::string>{"init", "deInit(false)", "deInit(false)"}));
  EXPECT_EQ(AppModule::getCurrentModule(), &current);
}

// exit() while an application is attached: the exit handlers destroy a
// static module after statics of other files that the application's
// teardown reaches, so the module leaves it to the process's end (a module
// ended otherwise destroys it, as above).
TEST(AppModules, AStaticModuleEndedByExitLeavesItsApplicationToTheProcess) {
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    static int s_report = report[1];
    struct ReportingApp : LifecycleApp {
      void deInit(bool r) override {
        (void)!write(s_report, "d", 1);
        LifecycleApp::deInit(r);
      }
    };
    static TestModule module; // a static module: destroyed by the exit handlers
    module.attachApplication(new ReportingApp);
    std::exit(7);
  }
  close(report[1]);
  char c = 0;
  const ssize_t n = read(report[0], &c, 1); // nothing until the child's end
  close(report[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(n, 0) << "the application's teardown ran in the exit handlers";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
}

TEST(AppModules, StartupRunsTheCurrentModulesCreateAndDeInit) {
  TestModule& m = testModule();
  int before = m.initCalls;
  QZ::GP::Assertion::setSilent(true);
  m.initAnswer = false;
  EXPECT_FALSE(DETAIL::AppModuleStartup::init());
  EXPECT_FALSE(m.getInitResult());
  EXPECT_FALSE(QZ::GP::Assertion::s_bSilent); // made audible again
  m.initAnswer = true;
  EXPECT_TRUE(DETAIL::AppModuleStartup::init());
  EXPECT_EQ(m.initCalls, before + 2);
  m.deInitResults.clear();
  DETAIL::AppModuleStartup::deInit();
  EXPECT_EQ(m.deInitResults, std::vector<bool>{true});
}

TEST(AppModules, VersionTextComesFromTheBundleCutBeforeTheFirstComma) {
  std::string text = "v";
  EXPECT_FALSE(AppModule::getVersionInfo(text)); // the test program is not in a bundle
  EXPECT_EQ(text, "v?.??.???");

  namespace fs = boost::filesystem;
  fs::path root = fs::temp_directory_path() / fs::unique_path("uia-version-%%%%%%%%");
  struct Case {
    const char* what;
    const char* entries;
    const char* expected;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"short version", "<key>CFBundleShortVersionString</key><string>1.2.3,45</string>"
                        "<key>CFBundleVersion</key><string>9</string>", "1.2.3", true},
      {"only the bundle version", "<key>CFBundleVersion</key><string>7.0</string>", "7.0", true},
      {"neither", "<key>CFBundleName</key><string>X</string>", "x?.??.???", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    cf::CFBundleRef b = createInfoPlistBundle(root / ("B" + std::to_string(n++) + ".app"), c.entries);
    ASSERT_NE(b, nullptr) << c.what;
    std::string version = "x";
    EXPECT_EQ(DETAIL::getBundleVersionInfo(b, version), c.ok) << c.what;
    EXPECT_EQ(version, c.expected) << c.what;
    cf::CFRelease(b);
  }
  fs::remove_all(root);
}

TEST(UIALib, StartsAndStopsItsParts) {
  ASSERT_TRUE(Lib::init());
  EXPECT_TRUE(Lib::isInitialized());
  EXPECT_TRUE(HMenu::isInitialized());
  EXPECT_TRUE(Window::isGloballyInitialized());
  EXPECT_TRUE(CursorManager::s_bInitialized);
  Lib::deInit();
  EXPECT_FALSE(Lib::isInitialized());
  EXPECT_FALSE(HMenu::isInitialized());
  EXPECT_FALSE(CursorManager::s_bInitialized);
  EXPECT_TRUE(Lib::s_bCocoaDrawRectUnion);
  EXPECT_DOUBLE_EQ(Lib::s_iCocoaScrollSensY, 0.8);
}
