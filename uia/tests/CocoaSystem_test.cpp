// The backend's system services: the display list and its rebuilds, power
// messages, the standard cursors and warping, the file panel and URLs.

#include "BackendFixture.h"

#include <uia/Cursor.h>
#include <uia/FileDialog.h>
#include <uia/PowerManager.h>

#include <gp/FileTypes.h>

#include "macos/src/Window/WindowImpl_UIA_MACOS.h"

#include "appkit/LaunchServices.h"
#include "appkit/NSCursor.h"
#include "appkit/NSSavePanel.h"
#include "appkit/NSScreen.h"
#include "appkit/NSScreenChanges.h"
#include "appkit/NSWindowServer.h"
#include "coregraphics/CGDisplayConfiguration.h"
#include "foundation/NSRunLoop.h"
#include "iokit/IOPMLib.h"

#include <boost/filesystem.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace QZ::UIA::DETAIL {
// Declared here by hand, so the name, the namespace and the empty parameter list must match the
// definition, or the test program does not link. The count shows a rebuild that is scheduled but
// has not run yet.
std::size_t pendingDisplayTimers();
}

using namespace QZ::UIA;
using namespace QZ::UIA::TEST;
using namespace appkit;
namespace cf = corefoundation;
namespace cg = coregraphics;
namespace GP = QZ::GP;
namespace fs = boost::filesystem;

namespace {

// Keeps the two power hooks in the order they came, so a test can compare the whole sequence and
// not just the number of calls.
class PowerApp : public BackendApp {
public:
  void onSystemSleep() override { calls.push_back("sleep"); }
  void onSystemWake() override { calls.push_back("wake"); }
  std::vector<std::string> calls;
};

using CocoaSystem = BackendTest;

// The condition is never true, so the loop always turns until the limit. A call with 20 ms gives
// runUntil a limit of 2 s.
void runFor(std::chrono::milliseconds real, cf::CFRunLoopMode mode = cf::kCFRunLoopDefaultMode) {
  // The test clock runs 100 times faster than real time.
  cf::testing::runUntil([] { return false; }, real * 100, mode);
}

// Cocoa's y grows upwards and the framework's downwards, so each frame is flipped against the top
// edge of the first screen. Framework rectangles are given as left, top, right, bottom.
TEST_F(CocoaSystem, TwoScreensSideBySideInFrameworkCoordinates) {
  NSWindowServerUseHeadless({NSMakeRect(0, 0, 1440, 900), NSMakeRect(1440, 0, 1920, 1080)});
  DisplayManager::onDisplayChange();
  ASSERT_EQ(DisplayManager::s_collDisplays.size(), 2u);
  EXPECT_EQ(DisplayManager::s_collDisplays[0].frame, (GP::Rect{0, 0, 1440, 900}));
  // The second screen reaches from y = 0 to 1080 in Cocoa, and the first one's top is 900: the
  // flipped top is 900 - 1080 = -180 and the bottom 900 - 0 = 900. The right edge is 1440 + 1920 =
  // 3360.
  EXPECT_EQ(DisplayManager::s_collDisplays[1].frame, (GP::Rect{1440, -180, 3360, 900}));
  EXPECT_TRUE(DisplayManager::s_collDisplays[1].valid);
  EXPECT_FALSE(DisplayManager::s_collDisplays[1].highResolution);
  // The bounds are the union of both frames, so the taller second screen pulls the top up to -180.
  EXPECT_EQ(DisplayManager::s_rectDisplayBounds, (GP::Rect{0, -180, 3360, 900}));
  // Stacked screens sort by their top edges.
  NSWindowServerUseHeadless({NSMakeRect(0, 0, 1920, 1080), NSMakeRect(0, 1080, 1920, 1080)});
  DisplayManager::onDisplayChange();
  ASSERT_EQ(DisplayManager::s_collDisplays.size(), 2u);
  EXPECT_TRUE(DisplayManager::s_bVerticalDisplays);
  // The upper screen covers Cocoa y 1080 to 2160. Against the top at 1080 that gives -1080 to 0, a
  // smaller top than the other screen's 0, so it moves to the front of the list.
  EXPECT_EQ(DisplayManager::s_collDisplays[0].frame, (GP::Rect{0, -1080, 1920, 0}));
  // The display list is static and outlives the test, so the default screen is put back and the
  // list rebuilt from it.
  NSWindowServerUseHeadless();
  DisplayManager::onDisplayChange();
}

// Two top-aligned screens of different heights, the first one's origin not
// at y = 0: the display list and a window's place flip against the same top.
TEST_F(CocoaSystem, TheDisplayListAndTheWindowsFlipAgainstTheSameTop) {
  // The first screen covers y 360 to 1440, so the flip is against 1440, its origin plus its
  // height. Flipping against the height of 1080 alone would put its top at -360 instead of 0.
  NSWindowServerUseHeadless({NSMakeRect(0, 360, 1920, 1080), NSMakeRect(1920, 0, 2560, 1440)});
  DisplayManager::onDisplayChange();
  ASSERT_EQ(DisplayManager::s_collDisplays.size(), 2u);
  EXPECT_EQ(DisplayManager::s_collDisplays[0].frame, (GP::Rect{0, 0, 1920, 1080}));
  EXPECT_EQ(DisplayManager::s_collDisplays[1].frame, (GP::Rect{1920, 0, 4480, 1440}));
  NSRect first = NSScreen::mainScreen()->frame();
  // Windows are placed through toFramework and displays through the list; if the two used
  // different tops, a window would land offset from the screen it is on.
  EXPECT_EQ(COCOA::WindowImplBase::toFramework(first), DisplayManager::s_collDisplays[0].frame);
  NSWindowServerUseHeadless();
  DisplayManager::onDisplayChange();
}

TEST_F(CocoaSystem, EachQualifyingReconfigurationRebuildsTheListASecondLater) {
  libsystem::clock::ManualClock clock; // the second and the limit exact, at any machine speed
  EXPECT_TRUE(DisplayManager::init()); // again: registered once
  EXPECT_EQ(cg::DETAIL::CGDisplayReconfigurationCallbackCount(), 1);
  struct Case {
    std::vector<cg::CGDisplayChangeSummaryFlags> callbacks;
    std::size_t timers;
  };
  // A begin flag and a plain move schedule nothing; a mode change, an added display, a new main
  // display and a changed desktop shape each do. Timers are not merged: the second case has two
  // qualifying callbacks and so two timers and, later, two events.
  const Case cases[] = {
      {{cg::kCGDisplayBeginConfigurationFlag, cg::kCGDisplaySetModeFlag}, 1},
      {{cg::kCGDisplayAddFlag, cg::kCGDisplaySetMainFlag}, 2},
      {{cg::kCGDisplayBeginConfigurationFlag, cg::kCGDisplayMovedFlag}, 0},
      {{cg::kCGDisplayDesktopShapeChangedFlag}, 1},
  };
  for (const Case& c : cases) {
    m_app->events.clear();
    // This swaps the screens without reporting a change. The list therefore still holds the
    // default width of 1920 until a timer rebuilds it, and the callbacks below are the only source
    // of timers.
    NSWindowServerUseHeadless({NSMakeRect(0, 0, 800, 600)});
    for (auto f : c.callbacks) cg::DETAIL::CGDisplayReconfigured(1, f);
    EXPECT_EQ(QZ::UIA::DETAIL::pendingDisplayTimers(), c.timers);
    EXPECT_EQ(DisplayManager::s_collDisplays.front().frame.right, 1920); // not yet
    // A second on the test clock; the events come after it, not before.
    double start = cf::CFAbsoluteTimeGetCurrent();
    double at = 0;
    // With no timers expected the condition can never hold, so the run lasts the full 3 seconds
    // and would catch an event that should not come. Otherwise it ends once every expected event
    // is in.
    cf::testing::runUntil(
        [&] {
          // Only the first event is stamped; later ones leave the time alone, so the check below
          // measures the shortest delay.
          if (m_app->count(EVENT_APP_DISPLAYS_CHANGED) > 0 && at == 0) at = cf::CFAbsoluteTimeGetCurrent();
          return m_app->count(EVENT_APP_DISPLAYS_CHANGED) == static_cast<int>(c.timers) && c.timers > 0;
        },
        std::chrono::seconds(3), cf::kCFRunLoopDefaultMode);
    EXPECT_EQ(m_app->count(EVENT_APP_DISPLAYS_CHANGED), static_cast<int>(c.timers));
    if (c.timers) {
      EXPECT_GE(at - start, 0.99);
    }
    EXPECT_EQ(QZ::UIA::DETAIL::pendingDisplayTimers(), 0u);
    if (c.timers) {
      EXPECT_EQ(DisplayManager::s_collDisplays.front().frame.right, 800);
    }
    NSWindowServerUseHeadless();
    DisplayManager::onDisplayChange();
  }
  // A change reported by the window server, then the end: a pending timer
  // never fires after deInit.
  NSHeadlessChangeScreens({NSMakeRect(0, 0, 1024, 768)}, cg::kCGDisplaySetModeFlag);
  // Unlike the plain swap of screens above, this change is reported through the callback with its
  // flag, so one timer is waiting when deInit runs.
  EXPECT_EQ(QZ::UIA::DETAIL::pendingDisplayTimers(), 1u);
  // The end must drop both the waiting timer and the registered callback: either one left behind
  // could still start a rebuild.
  DisplayManager::deInit();
  EXPECT_EQ(QZ::UIA::DETAIL::pendingDisplayTimers(), 0u);
  EXPECT_EQ(cg::DETAIL::CGDisplayReconfigurationCallbackCount(), 0);
  m_app->events.clear();
  // 20 ms turn into 2 s on the test clock, twice the delay of a rebuild, so a timer that survived
  // would have fired by the end.
  runFor(std::chrono::milliseconds(20));
  EXPECT_EQ(m_app->count(EVENT_APP_DISPLAYS_CHANGED), 0);
  NSWindowServerUseHeadless();
  DisplayManager::init();
}

class CocoaPower : public BackendTest {
protected:
  // The fixture's application is ended before the recording one is attached. The earlier answers
  // are cleared last, so each test starts with an empty record and one registration.
  void SetUp() override {
    BackendTest::SetUp();
    testModule().destroyApplication();
    m_power = new PowerApp();
    ASSERT_TRUE(testModule().attachApplication(m_power));
    iokit::DETAIL::clearPowerAnswers();
  }
  PowerApp* m_power = nullptr;
};

TEST_F(CocoaPower, SleepAndWakeReachTheHooksAndBothSleepMessagesAreAnswered) {
  EXPECT_EQ(iokit::DETAIL::powerRegistrationCount(), 1);
  // Delivering a message returns its id. The ids are kept because each answer must name the
  // message it belongs to.
  intptr_t can = iokit::DETAIL::deliverSystemPowerMessage(iokit::kIOMessageCanSystemSleep);
  intptr_t will = iokit::DETAIL::deliverSystemPowerMessage(iokit::kIOMessageSystemWillSleep);
  iokit::DETAIL::deliverSystemPowerMessage(iokit::kIOMessageSystemHasPoweredOn);
  iokit::DETAIL::deliverSystemPowerMessage(iokit::kIOMessageSystemWillPowerOn); // ignored
  // Served in the common modes: a modal run does not hold them back.
  cf::CFRunLoopMode modal = foundation::DETAIL::toCFMode(foundation::NSModalPanelRunLoopMode);
  // Waiting for two calls is enough: the question whether the system can sleep is answered without
  // a hook, and the last message is ignored. A hook wrongly called for either would show up in the
  // comparison below.
  cf::testing::runUntil([&] { return m_power->calls.size() == 2; }, std::chrono::seconds(50), modal);
  EXPECT_EQ(m_power->calls, (std::vector<std::string>{"sleep", "wake"}));
  auto answers = iokit::DETAIL::powerAnswers();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].id, can);
  EXPECT_TRUE(answers[0].allowed);
  EXPECT_EQ(answers[1].id, will);
  EXPECT_TRUE(answers[1].allowed);
}

TEST_F(CocoaPower, TheApplicationsEndDeregisters) {
  testModule().destroyApplication();
  EXPECT_EQ(iokit::DETAIL::powerRegistrationCount(), 0);
  iokit::DETAIL::deliverSystemPowerMessage(iokit::kIOMessageSystemWillSleep);
  // Lets the loop handle whatever is queued first; without it the empty list of answers would
  // prove nothing.
  cf::testing::runUntilIdle();
  EXPECT_TRUE(iokit::DETAIL::powerAnswers().empty());
  // The test leaves an application attached, as it found one.
  m_power = new PowerApp();
  ASSERT_TRUE(testModule().attachApplication(m_power));
}

// Each manager has its own registration: the end of one leaves the other's
// registration and hooks in place, in either order.
TEST_F(CocoaPower, TwoManagersEachKeepTheirOwnRegistration) {
  // Both orders are tried, since a registration shared between managers might survive the end of
  // one but not of the other.
  for (bool firstGoesFirst : {true, false}) {
    std::vector<std::string> calls;
    auto* first = new PowerManager([&] { calls.push_back("first sleep"); }, [&] { calls.push_back("first wake"); });
    auto* second = new PowerManager([&] { calls.push_back("second sleep"); }, [&] { calls.push_back("second wake"); });
    EXPECT_EQ(iokit::DETAIL::powerRegistrationCount(), 3); // with the application's own
    delete (firstGoesFirst ? first : second);
    EXPECT_EQ(iokit::DETAIL::powerRegistrationCount(), 2);
    m_power->calls.clear();
    iokit::DETAIL::clearPowerAnswers();
    iokit::DETAIL::deliverSystemPowerMessage(iokit::kIOMessageSystemWillSleep);
    iokit::DETAIL::deliverSystemPowerMessage(iokit::kIOMessageSystemHasPoweredOn);
    // Waits for the surviving manager and the application alike, two calls each. Waiting for one
    // alone could end the run before the other's messages are served.
    cf::testing::runUntil([&] { return calls.size() == 2 && m_power->calls.size() == 2; }, std::chrono::seconds(50));
    const std::string left = firstGoesFirst ? "second" : "first";
    EXPECT_EQ(calls, (std::vector<std::string>{left + " sleep", left + " wake"}));
    EXPECT_EQ(m_power->calls, (std::vector<std::string>{"sleep", "wake"}));
    // Only the sleep message asks for an answer; the wake message gets none. Two registrations are
    // left, so one sleep message makes two answers.
    EXPECT_EQ(iokit::DETAIL::powerAnswers().size(), 2u); // each registration answers
    delete (firstGoesFirst ? second : first);
    EXPECT_EQ(iokit::DETAIL::powerRegistrationCount(), 1);
  }
}

TEST_F(CocoaSystem, TheStandardCursorTable) {
  // The table is static, so the test notes whether it was filled and leaves it that way at the
  // end.
  const bool registered = CursorManager::s_hStdCursors[0] != nullptr;
  CursorManager::destroyDefaultCursors();
  CursorManager::registerDefaultCursors();
  auto shape = [](int i) { return static_cast<NSCursor*>(CursorManager::s_hStdCursors[static_cast<size_t>(i)])->shape(); };
  // The position in this array is the cursor's index in the table, so the order matters. Several
  // indices share a shape: 1, 5, 6 and 8 are all the crosshair. A new standard cursor needs an
  // entry here too, or the loop below reads past the end.
  const NSCursor::Shape expected[] = {
      NSCursor::eArrow,        NSCursor::eCrosshair,         NSCursor::eOpenHand,  NSCursor::eIBeam,
      NSCursor::eOperationNotAllowed, NSCursor::eCrosshair,  NSCursor::eCrosshair, NSCursor::eResizeUpDown,
      NSCursor::eCrosshair,    NSCursor::eResizeLeftRight,   NSCursor::eResizeUp,  NSCursor::eArrow,
      NSCursor::eImage,        NSCursor::ePointingHand,      NSCursor::eClosedHand, NSCursor::eDragCopy,
      NSCursor::eDragLink,
  };
  for (int i = 0; i < CursorManager::kStdCursorCount; ++i) EXPECT_EQ(shape(i), expected[i]) << i;
  // Index 12 is the one cursor made from an image of its own, not from a system shape.
  auto* invisible = static_cast<NSCursor*>(CursorManager::s_hStdCursors[12]);
  ASSERT_NE(invisible->image(), nullptr);
  EXPECT_EQ(invisible->image()->size().width, 16);
  EXPECT_EQ(invisible->hotSpot().x, 0);
  CursorManager::setSystemCursor(CursorManager::s_hStdCursors[3]);
  EXPECT_EQ(NSCursor::currentCursor()->shape(), NSCursor::eIBeam);
  CursorManager::setSystemCursor(nullptr);
  EXPECT_EQ(NSCursor::currentCursor(), NSCursor::arrowCursor());
  // A cursor other than the arrow is set first, so that the reset has something to change.
  CursorManager::setSystemCursor(CursorManager::s_hStdCursors[1]);
  CursorManager::resetSystemCursor();
  EXPECT_EQ(NSCursor::currentCursor(), NSCursor::arrowCursor());
  CursorManager::destroyDefaultCursors();
  if (registered) CursorManager::registerDefaultCursors();
}

TEST_F(CocoaSystem, WarpingGoesToTheWindowServerInCocoaCoordinates) {
  NSHeadlessWindowServer* server = NSWindowServerUseHeadless();
  std::size_t before = server->warps().size();
  Cursor::setCursorPos(GP::Point{300, 200});
  ASSERT_EQ(server->warps().size(), before + 1);
  EXPECT_EQ(server->warps().back().x, 300);
  // The framework counts 200 down from the top of the 1080 high default screen; Cocoa counts up
  // from the bottom, which makes 880. x stays as it is.
  EXPECT_EQ(server->warps().back().y, 1080 - 200);
}

// Puts a scripted face in place of the real panel. The face is a member of the fixture, so
// TearDown must put the previous one back before the fixture goes, or the panel code would keep a
// dangling pointer.
class CocoaFilePanel : public BackendTest {
protected:
  void SetUp() override {
    BackendTest::SetUp();
    GP::FileTypeManager::init();
    m_previous = NSSavePanelSetFace(&m_face);
  }
  void TearDown() override {
    NSSavePanelSetFace(m_previous);
    BackendTest::TearDown();
  }
  NSScriptedPanelFace m_face;
  NSPanelFace* m_previous = nullptr;
};

TEST_F(CocoaFilePanel, ThePanelsAndTheirScriptedAnswers) {
  const GP::FileTypeGroupDescr* any = GP::FileTypeManager::getGroupDescrFor(nullptr);
  const GP::FileTypeGroupDescr* audio = GP::FileTypeManager::getStdGroup(GP::FileTypeManager::eStdGroupAudio);
  ASSERT_NE(audio, nullptr);
  struct Case {
    int action;
    std::vector<const GP::FileTypeGroupDescr*> groups;
    NSScriptedPanelFace::Answer answer;
    bool confirmed;
    std::string result;
  };
  // A cancelled panel gives no file name even though its answer carries a path. Action 7 is none
  // of the three known ones: doModal returns false without showing a panel, so its answer is never
  // used.
  const Case cases[] = {
      {FileDialog::eOpenFile, {any}, {NSModalResponseOK, "/tmp/a file.txt"}, true, "/tmp/a file.txt"},
      {FileDialog::eOpenFile, {audio, any}, {NSModalResponseCancel, "/tmp/x"}, false, ""},
      {FileDialog::eSaveFile, {audio}, {NSModalResponseOK, "/home/u/out.png"}, true, "/home/u/out.png"},
      {FileDialog::eChooseFolder, {}, {NSModalResponseOK, "/srv/data"}, true, "/srv/data"},
      {7, {}, {NSModalResponseOK, "/never"}, false, ""},
  };
  for (const Case& c : cases) {
    m_face.seen.clear();
    m_face.answers = {c.answer};
    FileDialog d;
    d.m_fileTypeGroups = c.groups;
    d.setCaption("Pick");
    // The initial file is split: its folder is where each panel starts, while the name old.png is
    // offered only when saving.
    d.setInitialFile("/home/u/pictures/old.png");
    EXPECT_EQ(d.doModal(c.action, nullptr), c.confirmed) << c.action;
    EXPECT_EQ(d.getFileName().string(), c.result) << c.action;
    if (c.action == 7) {
      EXPECT_TRUE(m_face.seen.empty());
      continue;
    }
    ASSERT_EQ(m_face.seen.size(), 1u);
    const auto& s = m_face.seen[0];
    EXPECT_EQ(s.title, "Pick");
    EXPECT_EQ(s.directory, "/home/u/pictures");
    EXPECT_EQ(s.open, c.action != FileDialog::eSaveFile);
    EXPECT_EQ(s.name, c.action == FileDialog::eSaveFile ? "old.png" : "");
    if (c.action == FileDialog::eChooseFolder) {
      EXPECT_EQ(s.prompt, "Choose");
      EXPECT_TRUE(s.canChooseDirectories);
      EXPECT_FALSE(s.canChooseFiles);
      EXPECT_FALSE(s.multiple);
      EXPECT_TRUE(s.types.empty());
    }
    if (c.groups.size() == 1 && c.groups[0] == any) {
      EXPECT_TRUE(s.allowsOther);
      EXPECT_TRUE(s.types.empty());
    }
    if (!c.groups.empty() && c.groups[0] == audio) {
      EXPECT_FALSE(s.types.empty());
      // The group for any file adds no types of its own; next to the audio group it only lets
      // other types through. Audio alone keeps them out.
      EXPECT_EQ(s.allowsOther, c.groups.size() == 2);
    }
  }
}

TEST(ZenityPanel, ArgumentsForThePanels) {
  foundation::NSAutoreleasePool pool;
  NSSavePanel* save = NSSavePanel::savePanel();
  save->setTitle(NSString::stringWithUTF8String("Save it"));
  save->setDirectoryURL(foundation::NSURL::fileURLWithPath_isDirectory(NSString::stringWithUTF8String("/tmp/x"), YES));
  save->setNameFieldStringValue(NSString::stringWithUTF8String("a b.png"));
  save->setAllowedFileTypes({"png", "jpg"});
  save->setAllowsOtherFileTypes(YES);
  // The folder and the name are joined into one file name argument, and the allowed types share
  // one filter. Allowing other types adds a second filter that matches everything.
  EXPECT_EQ(NSZenityPanelFace::argumentsFor(*save),
            (std::vector<std::string>{"--file-selection", "--save", "--title=Save it", "--filename=/tmp/x/a b.png",
                                      "--file-filter=*.png *.jpg", "--file-filter=*"}));
  NSOpenPanel* folder = NSOpenPanel::openPanel();
  folder->setCanChooseFiles(NO);
  folder->setCanChooseDirectories(YES);
  EXPECT_EQ(NSZenityPanelFace::argumentsFor(*folder), (std::vector<std::string>{"--file-selection", "--directory"}));
}

TEST(ZenityPanel, WithoutZenityThePanelIsCancelled) {
  const char* old = std::getenv("PATH");
  // Copied at once, because the pointer from getenv may no longer be valid after setenv changes
  // the variable.
  std::string saved = old ? old : "";
  setenv("PATH", "/nonexistent", 1);
  foundation::NSAutoreleasePool pool;
  NSZenityPanelFace face;
  std::string chosen;
  testing::internal::CaptureStderr();
  EXPECT_EQ(face.runPanel(*NSOpenPanel::openPanel(), chosen), NSModalResponseCancel);
  std::string log = testing::internal::GetCapturedStderr();
  setenv("PATH", saved.c_str(), 1);
  EXPECT_TRUE(chosen.empty());
  EXPECT_NE(log.find("zenity"), std::string::npos);
  // The failure is reported in exactly one line, so a missing program does not flood the log.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
}

TEST(OpenURL, TheRecorderGetsAbsoluteURLsOnly) {
  LSOpenRecorder recorder;
  LSOpenFace* previous = LSSetOpenFace(&recorder);
  EXPECT_FALSE(External::openURL(nullptr));
  EXPECT_TRUE(External::openURL("https://example.com/help?q=a;b'c%20d"));
  EXPECT_FALSE(External::openURL("http://a b"));      // no URL
  EXPECT_FALSE(External::openURL("--help"));          // no scheme: never an option of the opener
  EXPECT_FALSE(External::openURL("relative/path"));
  // From here on the recorder reports a failure. The next URL is well formed, so it still reaches
  // the recorder, but openURL returns false.
  recorder.answer = kLSApplicationNotFoundErr;
  EXPECT_FALSE(External::openURL("mailto:support@example.com"));
  // Of the six calls only two get this far; the null, the malformed one and the two without a
  // scheme are turned away before the opener.
  EXPECT_EQ(recorder.urls,
            (std::vector<std::string>{"https://example.com/help?q=a;b'c%20d", "mailto:support@example.com"}));
  // The recorder lives on this test's stack, so the previous face must be back before it goes out
  // of scope.
  LSSetOpenFace(previous);
}

// A stand-in xdg-open on the PATH that writes its arguments, one a line.
class FakeOpener : public ::testing::Test {
protected:
  void SetUp() override {
    m_dir = fs::temp_directory_path() / fs::unique_path("qz-open-%%%%-%%%%");
    fs::create_directories(m_dir);
    m_out = (m_dir / "args").string();
    std::ofstream script((m_dir / "xdg-open").string());
    // The script writes to a temporary name and renames it at the end, so a reader that finds the
    // file finds it complete. The last line is the number of arguments, which tells one argument
    // holding spaces from several.
    script << "#!/bin/sh\n: > '" << m_out << ".tmp'\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << m_out
           << ".tmp'; done\nprintf '%s\\n' \"$#\" >> '" << m_out << ".tmp'\nmv '" << m_out << ".tmp' '" << m_out
           << "'\n";
    script.close();
    fs::permissions(m_dir / "xdg-open", fs::perms::owner_all);
    const char* old = std::getenv("PATH");
    m_savedPath = old ? old : "";
    setenv("PATH", (m_dir.string() + ":" + m_savedPath).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", m_savedPath.c_str(), 1);
    fs::remove_all(m_dir);
  }
  std::vector<std::string> argumentsSeen() {
    // The detached opener writes its file when the system gets to it: 60 s
    // of real time at the most, which only a hang reaches.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(m_out) && std::chrono::steady_clock::now() < giveUp)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(m_out);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  fs::path m_dir;
  std::string m_out, m_savedPath;
};

TEST_F(FakeOpener, TheURLReachesXdgOpenAsOneArgumentWithoutAShell) {
  // Spaces, quotes, a command substitution and a pipe: a shell would split the text or run the
  // touch, which would leave a file behind. The count of 1 and the absent file show that the text
  // arrived whole.
  const std::string url = "https://x.test/a b;c'd\"e $(touch " + (m_dir / "pwned").string() + ") | x";
  EXPECT_EQ(appkit::DETAIL::spawnDetached("xdg-open", {url}), 0);
  EXPECT_EQ(argumentsSeen(), (std::vector<std::string>{url, "1"}));
  EXPECT_FALSE(fs::exists(m_dir / "pwned"));
}

TEST_F(FakeOpener, OpenURLStartsXdgOpen) {
  // A null face selects the default opener, the one that starts xdg-open.
  LSOpenFace* previous = LSSetOpenFace(nullptr);
  EXPECT_TRUE(External::openURL("https://example.com/p?a=1;b='2'"));
  EXPECT_EQ(argumentsSeen(), (std::vector<std::string>{"https://example.com/p?a=1;b='2'", "1"}));
  LSSetOpenFace(previous);
}

} // namespace
