/*
 * Drives the application object through real events and run-loop passes and checks what reaches
 * delegates, views and windows, then uses forked children for what depends on a whole process: the
 * instance lock and the choice of window server. Recorders append a string per call to a vector,
 * so one comparison checks both which calls came and in what order. The application is shared by
 * the tests of a process, so whatever a test hangs on it must be undone or must outlive the test.
 * The forked tests pass their verdict back through pipes and exit statuses.
 */
#include "AppKitFixture.h"

#include "foundation/NSRunLoop.h"
#include "foundation/NSTimer.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace appkit::TEST {
namespace {

namespace cf = corefoundation;

// Logs delegate calls in order. `reply` is read at the time of the question, so a test can cancel
// one termination and allow the next with the same delegate.
class RecordingDelegate : public NSApplicationDelegate {
public:
  void applicationWillFinishLaunching(NSNotification*) override { calls.push_back("willFinish"); }
  void applicationDidFinishLaunching(NSNotification*) override {
    calls.push_back("didFinish");
    // Ending the program from inside the launch callback is what lets run() return without a timer
    // or an event.
    if (terminateAtLaunch) NSApplication::sharedApplication()->terminate(nullptr);
  }
  NSApplicationTerminateReply applicationShouldTerminate(NSApplication*) override {
    calls.push_back("shouldTerminate");
    return reply;
  }
  void applicationWillTerminate(NSNotification*) override { calls.push_back("willTerminate"); }
  std::vector<std::string> calls;
  NSApplicationTerminateReply reply = NSTerminateNow;
  bool terminateAtLaunch = true;
};

using Application = AppKitTest;

TEST_F(Application, RunLaunchesAndTerminateEndsInAppKitsOrder) {
  RecordingDelegate d;
  NSApplication* app = NSApplication::sharedApplication();
  app->setDelegate(&d);
  app->run();
  EXPECT_EQ(d.calls, (std::vector<std::string>{"willFinish", "didFinish", "shouldTerminate", "willTerminate"}));
  EXPECT_FALSE(app->isRunning());
}

TEST_F(Application, ACancelledTerminationGoesOnAndAFinishedOneIsNotEnteredAgain) {
  RecordingDelegate d;
  d.terminateAtLaunch = false;
  NSApplication* app = NSApplication::sharedApplication();
  app->setDelegate(&d);
  d.reply = NSTerminateCancel;
  app->terminate(nullptr);
  EXPECT_EQ(d.calls, (std::vector<std::string>{"shouldTerminate"}));
  // The log is not cleared here, so the final list starts with the cancelled attempt's
  // "shouldTerminate".
  d.reply = NSTerminateNow;
  // Two requests queued for the next pass, as a quit does: the first ends
  // the program, the second finds it ended.
  app->performSelector_withObject_afterDelay(foundation::SEL(&NSApplication::terminate), nullptr, 0);
  app->performSelector_withObject_afterDelay(foundation::SEL(&NSApplication::terminate), nullptr, 0);
  // The five seconds are an upper bound: a result of "stopped" shows that the termination ended
  // the loop, not the timeout.
  EXPECT_EQ(cf::CFRunLoopRunInMode(cf::kCFRunLoopDefaultMode, 5.0, false), cf::kCFRunLoopRunStopped);
  // Another short pass gives the second request time to fire. Had it been entered again, a further
  // "shouldTerminate" would be in the log.
  cf::CFRunLoopRunInMode(cf::kCFRunLoopDefaultMode, 0.05, false);
  EXPECT_EQ(d.calls, (std::vector<std::string>{"shouldTerminate", "shouldTerminate", "willTerminate"}));
}

TEST_F(Application, KeyEventsGoToTheKeyWindowAfterTheKeyEquivalentsAndCommandKeyUpsStop) {
  std::vector<std::string> log;
  NSWindow* w = window();
  auto* v = new RecordingView(&log, "v");
  v->initWithFrame(NSMakeRect(0, 0, 50, 50));
  w->contentView()->addSubview(v);
  // The content view holds its own reference from addSubview, so dropping this one leaves `v`
  // usable below.
  v->release();
  // The view now claims "q" as a key equivalent. The Command case must then log the equivalent and
  // no "v:key q", which shows that the event stopped there.
  v->m_equivalent = "q";
  w->makeKeyWindow();
  w->makeFirstResponder(v);
  NSApplication* app = NSApplication::sharedApplication();
  struct Case {
    NSEventType type;
    NSEventModifierFlags flags;
    const char* chars;
    const char* seen; // "" for nothing
  };
  const Case cases[] = {
      {NSEventTypeKeyDown, 0, "a", "v:key a"},
      {NSEventTypeKeyDown, NSEventModifierFlagCommand, "q", "v:equivalent q"},
      {NSEventTypeKeyUp, 0, "a", "v:keyup a"},
      {NSEventTypeKeyUp, NSEventModifierFlagCommand, "q", ""},
  };
  for (const Case& c : cases) {
    log.clear();
    app->sendEvent(NSEvent::keyEventWithType(c.type, c.flags, w, c.chars, c.chars, false, 0));
    // An empty `seen` has to become an empty vector; a vector holding one empty string would not
    // equal an empty log.
    EXPECT_EQ(log, std::string(c.seen).empty() ? std::vector<std::string>{} : std::vector<std::string>{c.seen})
        << c.chars << " type " << c.type;
  }
  w->close();
}

TEST_F(Application, DragsAndTheReleaseGoToTheViewThatGotThePress) {
  std::vector<std::string> log;
  NSWindow* w = window(NSMakeRect(0, 0, 200, 100));
  auto* left = new RecordingView(&log, "left");
  left->initWithFrame(NSMakeRect(0, 0, 100, 100));
  auto* right = new RecordingView(&log, "right");
  right->initWithFrame(NSMakeRect(100, 0, 100, 100));
  w->contentView()->addSubview(left);
  w->contentView()->addSubview(right);
  left->release();
  right->release();
  NSApplication* app = NSApplication::sharedApplication();
  app->sendEvent(NSEvent::mouseEventWithType(NSEventTypeLeftMouseDown, {10, 10}, 0, w));
  // x = 150 lies over the right view, yet the left one must get the drag, because it got the
  // press.
  app->sendEvent(NSEvent::mouseEventWithType(NSEventTypeLeftMouseDragged, {150, 10}, 0, w));
  app->sendEvent(NSEvent::mouseEventWithType(NSEventTypeLeftMouseUp, {160, 20}, 0, w));
  // The release ended the left view's hold, so this press is aimed afresh. The right view starts
  // at x = 100, so window point 160,20 is 60,20 in its own coordinates.
  app->sendEvent(NSEvent::mouseEventWithType(NSEventTypeLeftMouseDown, {160, 20}, 0, w));
  EXPECT_EQ(log,
            (std::vector<std::string>{"left:down@10,10", "left:drag@150,10", "left:up@160,20", "right:down@60,20"}));
  // The press made the window key.
  EXPECT_EQ(app->keyWindow(), w);
  w->close();
}

TEST_F(Application, TimersKeepRunningInAModalRunUntilItStops) {
  NSApplication* app = NSApplication::sharedApplication();
  NSWindow* panel = window();
  int ticks = 0;
  // A repeating timer in the common modes, as the framework's tick is.
  cf::CFRunLoopTimerRef tick = cf::CFRunLoopTimerCreateWithHandler(nullptr, cf::CFAbsoluteTimeGetCurrent() + 0.005,
                                                                   0.005, 0, 0, [&](cf::CFRunLoopTimerRef) {
                                                                     // Comparing with == asks for the stop once. The
                                                                     // count must still be 5 after the run, so no tick
                                                                     // may slip in between the stop and the return.
                                                                     if (++ticks == 5) app->stopModalWithCode(42);
                                                                   });
  cf::CFRunLoopAddTimer(cf::CFRunLoopGetMain(), tick, cf::kCFRunLoopCommonModes);
  EXPECT_EQ(app->runModalForWindow(panel), 42);
  EXPECT_EQ(ticks, 5);
  EXPECT_EQ(app->modalWindow(), nullptr);
  // The handler refers to locals of this test, and the run loop keeps the timer alive on its own;
  // without invalidation it could fire after they are gone.
  cf::CFRunLoopTimerInvalidate(tick);
  cf::CFRelease(tick);
  panel->close();
}

// Inside a modal run the menu's key equivalents (Control-Q) are not
// performed, and a close request of the window behind brings the modal window
// forward instead of closing anything; once the run ends both work again.
TEST_F(Application, AModalRunKeepsTheMenusKeyEquivalentsAndOtherWindowsClosesBack) {
  NSApplication* app = NSApplication::sharedApplication();
  NSWindow* main = window();
  NSWindow* panel = window();
  // The handler stays with the shared application: it counts into a static.
  static int quits = 0;
  quits = 0;
  static bool added = false;
  if (!added) {
    added = true;
    // The lambda captures nothing, so it can outlive the test. Returning false leaves the event to
    // others, true consumes it.
    app->addKeyEquivalentHandler([](NSEvent* e) {
      if (e->charactersIgnoringModifiersText() != "q") return false;
      ++quits;
      return true;
    });
  }
  auto controlQ = [&](NSWindow* to) {
    app->sendEvent(NSEvent::keyEventWithType(NSEventTypeKeyDown, NSEventModifierFlagControl, to, "q", "q", false, 0));
  };
  bool closedInside = false;
  NSWindow* keyInside = nullptr;
  // Queued before the run starts, because runModalForWindow returns only after the block has
  // called stopModalWithCode.
  cf::CFRunLoopPerformBlock(cf::CFRunLoopGetMain(), cf::kCFRunLoopCommonModes, [&] {
    for (int i = 0; i < 3; ++i) controlQ(panel);
    controlQ(main);
    // The window behind is made key on purpose: `keyInside` can then be the panel only if
    // something brought it forward again.
    app->DETAIL_setKeyWindow(main);
    main->performClose(nullptr);
    closedInside = main->DETAIL_isClosed();
    keyInside = app->keyWindow();
    app->stopModalWithCode(7);
  });
  // Queuing a block does not wake a sleeping run loop by itself.
  cf::CFRunLoopWakeUp(cf::CFRunLoopGetMain());
  EXPECT_EQ(app->runModalForWindow(panel), 7);
  EXPECT_EQ(quits, 0);
  EXPECT_FALSE(closedInside);
  EXPECT_EQ(keyInside, panel);
  main->makeKeyWindow();
  controlQ(main);
  EXPECT_EQ(quits, 1);
  panel->close();
  main->performClose(nullptr);
  EXPECT_TRUE(main->DETAIL_isClosed());
}

TEST_F(Application, KeyAndMainFollowTheWindowsAndLeaveWithThem) {
  NSApplication* app = NSApplication::sharedApplication();
  NSWindow* a = window();
  NSWindow* b = window();
  a->makeKeyAndOrderFront(nullptr);
  EXPECT_EQ(app->keyWindow(), a);
  EXPECT_EQ(app->mainWindow(), a);
  EXPECT_EQ(m_server->focused(), a);
  b->makeKeyWindow();
  EXPECT_EQ(app->keyWindow(), b);
  // Taking the key status leaves the main status where it was: `b` is key while `a` stays main.
  EXPECT_TRUE(a->isMainWindow());
  b->orderOut(nullptr);
  // `a` is still open and main, but it does not inherit the key status.
  EXPECT_EQ(app->keyWindow(), nullptr);
  a->close();
  EXPECT_EQ(app->mainWindow(), nullptr);
  b->close();
}

TEST_F(Application, LocalMonitorsSeeEventsFirstAndMaySwallowThem) {
  std::vector<std::string> log;
  NSWindow* w = window(NSMakeRect(0, 0, 100, 100));
  auto* v = new RecordingView(&log, "v");
  v->initWithFrame(NSMakeRect(0, 0, 100, 100));
  w->contentView()->addSubview(v);
  v->release();
  NSObject* monitor = NSEvent::addLocalMonitorForEventsMatchingMask_handler(
      NSEventMaskFromType(NSEventTypeLeftMouseDown), [&](NSEvent*) -> NSEvent* {
        log.push_back("monitor");
        // A null result swallows the event, so the first press never reaches the view.
        return nullptr;
      });
  NSApplication::sharedApplication()->sendEvent(NSEvent::mouseEventWithType(NSEventTypeLeftMouseDown, {5, 5}, 0, w));
  // The handler refers to the local log, so it must go before the test ends; the same press then
  // gets through.
  NSEvent::removeMonitor(monitor);
  NSApplication::sharedApplication()->sendEvent(NSEvent::mouseEventWithType(NSEventTypeLeftMouseDown, {5, 5}, 0, w));
  EXPECT_EQ(log, (std::vector<std::string>{"monitor", "v:down@5,5"}));
  w->close();
}

TEST(NSRunningApplication, AnotherProcessHoldingTheLockCountsAsASecondCopy) {
  char dir[] = "/tmp/qz-instance-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  // Set before the fork, so that parent and child look in the same folder.
  NSRunningApplicationSetLockFolderForTesting(dir);
  foundation::NSAutoreleasePool pool;
  NSString* id = NSString::stringWithUTF8String("com.example.lock-test");
  int toChild[2], toParent[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(toParent), 0);
  pid_t child = fork();
  if (child == 0) {
    bool alone = NSRunningApplication::runningApplicationsWithBundleIdentifier(id).size() == 1;
    char c = alone ? 'y' : 'n';
    (void)!write(toParent[1], &c, 1);
    (void)!read(toChild[0], &c, 1); // hold the lock until told
    _exit(0);
  }
  char c = 0;
  // Blocks until the child has asked, which fixes the order: the child takes the lock first and
  // this process meets it.
  ASSERT_EQ(read(toParent[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  EXPECT_EQ(NSRunningApplication::runningApplicationsWithBundleIdentifier(id).size(), 2u);
  (void)!write(toChild[1], &c, 1);
  int status = 0;
  // The child's lock goes with its process, so it must have ended before the next question.
  waitpid(child, &status, 0);
  // The other copy has gone: this one takes the lock and is alone.
  EXPECT_EQ(NSRunningApplication::runningApplicationsWithBundleIdentifier(id).size(), 1u);
  // The leading dot and the slashes become underscores, so "../x/y" gives "_._x_y" and the path
  // stays inside the folder.
  EXPECT_EQ(NSRunningApplication::lockFilePathsForBundleIdentifier("../x/y"),
            std::vector<std::string>{std::string(dir) + "/_._x_y.instance.lock"});
  NSRunningApplicationSetLockFolderForTesting("");
  std::filesystem::remove_all(dir);
}

TEST(WindowServerChoice, TheHeadlessDriverIsChosenBySettingItExplicitly) {
  // The environment and the chosen server belong to the process; a child can change both without
  // touching the other tests.
  pid_t child = fork();
  if (child == 0) {
    setenv("QZ_DISPLAY", "headless", 1);
    unsetenv("DISPLAY");
    DETAIL::forgetWindowServer();
    _exit(DETAIL::windowServer().isHeadless() ? 0 : 2);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(WindowServerChoice, WithoutADisplayTheProgramSaysSoInOneLineAndExits) {
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  pid_t child = fork();
  if (child == 0) {
    dup2(err[1], 2);
    unsetenv("QZ_DISPLAY");
    setenv("DISPLAY", ":4711", 1);
    DETAIL::forgetWindowServer();
    DETAIL::windowServer();
    // Reached only if windowServer() returns, and then the zero status fails the check below.
    _exit(0);
  }
  // While this process holds a write end, read() would never report the end of the pipe and the
  // loop below would hang.
  close(err[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 0);
  // Comparing the whole text also rules out any extra line.
  EXPECT_EQ(text, std::string(program_invocation_short_name) + ": cannot open display :4711\n");
}

} // namespace
} // namespace appkit::TEST
