// The backend under a real X server (Xvfb, started by the test command):
// painted pixels read back with XGetImage, clicks injected with XTest, the
// window manager's close request, the alert's X11 face.

#include "CocoaFixture.h"
#include "X11Fixture.h"

#include <uia/DeviceContext.h>
#include <uia/Picture.h>

#include "appkit/NSAlert.h"
#include "appkit/NSAlertX11Face.h"
#include "appkit/NSMenu.h"
#include "appkit/X11Keyboard.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

#include <unistd.h>

using namespace QZ::UIA;
using namespace QZ::UIA::TEST;
using namespace appkit;
using namespace std::chrono_literals;
namespace cf = corefoundation;
namespace GP = QZ::GP;

namespace {

using X11Test = X11ServerTest<CocoaAppTest>;

void pattern(Picture& p, int w, int h) {
  ASSERT_TRUE(p.setSize(w, h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.getRow(y)[x] = y < 10 ? 0xFF00FF00u : x < w / 2 ? 0xFFFF0000u : 0xFF0000FFu;
}

// A menu of one item, About (the caller releases it).
NSMenu* aboutMenu() {
  auto* menu = (new NSMenu)->initWithTitle(NSString::stringWithUTF8String("Main"));
  NSMenuItem* item = (new NSMenuItem)
                         ->initWithTitle_action_keyEquivalent(NSString::stringWithUTF8String("About"), {},
                                                              NSString::stringWithUTF8String(""));
  menu->addItem(item);
  item->release();
  return menu;
}

// The quit question as the program asks it: Yes and No, No the default
// (Return), Yes with no key (the caller releases it).
NSAlert* quitQuestion() {
  auto* alert = (new NSAlert)->init();
  alert->setMessageText(NSString::stringWithUTF8String("Quit?"));
  alert->addButtonWithTitle(NSString::stringWithUTF8String("Yes"));
  alert->addButtonWithTitle(NSString::stringWithUTF8String("No"));
  alert->buttons()[0]->setKeyEquivalent(NSString::stringWithUTF8String(""));
  alert->buttons()[1]->setKeyEquivalent(NSString::stringWithUTF8String("\r"));
  return alert;
}

// A window manager's close request (WM_DELETE_WINDOW) for the window.
void askToClose(::Display* dpy, ::Window id) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = id;
  ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy, id, False, NoEventMask, &ev);
}

TEST_F(X11Test, APaintedPictureIsOnTheScreen) {
  CocoaTestWindow* w = make();
  Picture picture;
  pattern(picture, 627, 335);
  w->onPaint = [&](const PaintEventData& d) { d.context->updateFromPicture(picture, false); };
  ::Window id = NSWindowX11WindowId(w->nsWindow());
  ASSERT_NE(id, 0u);
  // The picture may reach the server in pieces (always without MIT-SHM): wait
  // for its last row too.
  ASSERT_TRUE(runUntil([&] { return viewable(id) && pixel(id, 5, 5) == 0x00FF00 && pixel(id, 600, 330) == 0x0000FF; }));
  EXPECT_EQ(pixel(id, 5, 5), 0x00FF00u);
  EXPECT_EQ(pixel(id, 100, 200), 0xFF0000u);
  EXPECT_EQ(pixel(id, 600, 330), 0x0000FFu);
  // The title as the window manager reads it.
  Atom type;
  int format;
  unsigned long items, after;
  unsigned char* name = nullptr;
  XGetWindowProperty(m_dpy, id, XInternAtom(m_dpy, "_NET_WM_NAME", False), 0, 256, False,
                     XInternAtom(m_dpy, "UTF8_STRING", False), &type, &format, &items, &after, &name);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name), items), "Brevik Arc Updater");
  XFree(name);
  // The content is where the framework says it is.
  int x = 0, y = 0;
  ::Window child;
  XTranslateCoordinates(m_dpy, id, DefaultRootWindow(m_dpy), 0, 0, &x, &y, &child);
  GP::Point origin{0, 0};
  w->toScreen(origin);
  EXPECT_EQ(origin, (GP::Point{x, y}));
  // Moving and hiding reach the server.
  w->getImpl()->setPosition(GP::Point{200, 150}, true);
  EXPECT_TRUE(runUntil([&] {
    XTranslateCoordinates(m_dpy, id, DefaultRootWindow(m_dpy), 0, 0, &x, &y, &child);
    return x == 200 && y == 150;
  }));
  w->show(false);
  EXPECT_TRUE(runUntil([&] { return !viewable(id); }));
  w->show(true);
  EXPECT_TRUE(runUntil([&] { return viewable(id); }));
  // A repaint of one rectangle reaches the screen too.
  for (int yy = 100; yy < 110; ++yy)
    for (int xx = 50; xx < 60; ++xx) picture.getRow(yy)[xx] = 0xFFFFFFFFu;
  w->getImpl()->invalidateRect(GP::Rect{50, 100, 60, 110});
  EXPECT_TRUE(runUntil([&] { return pixel(id, 55, 105) == 0xFFFFFF; }));
}

// Every level of each channel, as far as the display's fields can tell
// them apart: each is the field's nearest level, in a 2- or 3-bit field
// (8-bit colour) and a 5- or 6-bit one (16-bit) as in a 10-bit one (30-bit:
// white is white, not a quarter of it).
TEST_F(X11Test, APaintedRampKeepsEachChannelsLevelInTheDisplaysFields) {
  CocoaTestWindow* w = make();
  Picture picture;
  ASSERT_TRUE(picture.setSize(627, 335));
  // Column x: red x, green 255 - x, blue x / 2 (a swapped channel shows).
  auto colour = [](int x) {
    const std::uint32_t v = static_cast<std::uint32_t>(x % 256);
    return (v << 16) | ((255 - v) << 8) | (v / 2);
  };
  for (int y = 0; y < 335; ++y)
    for (int x = 0; x < 627; ++x) picture.getRow(y)[x] = 0xFF000000u | colour(x);
  w->onPaint = [&](const PaintEventData& d) { d.context->updateFromPicture(picture, false); };
  ::Window id = NSWindowX11WindowId(w->nsWindow());
  ASSERT_NE(id, 0u);
  XWindowAttributes a;
  ASSERT_TRUE(XGetWindowAttributes(m_dpy, id, &a));
  const unsigned long masks[3] = {a.visual->red_mask, a.visual->green_mask, a.visual->blue_mask};
  // Whether the pixel of column x is its level to within half a step of
  // each field (the nearest of its levels: 255 / 31 per step in 5 bits,
  // 255 / 3 in 2), read back to 8 bits with one more for the rounding (the
  // error in `why`).
  auto near = [&](int x, int y, std::string* why = nullptr) {
    const std::uint32_t want = colour(x), got = pixel(id, x, y);
    bool ok = true;
    for (int c = 0; c < 3; ++c) {
      const int shift = 16 - 8 * c, bits = std::popcount(masks[c]);
      const double half = 255.0 / ((1 << bits) - 1) / 2;
      const int wanted = static_cast<int>((want >> shift) & 0xFF), read = static_cast<int>((got >> shift) & 0xFF);
      if (std::abs(read - wanted) <= half + 1) continue;
      ok = false;
      if (why) *why += " channel " + std::to_string(c) + " of " + std::to_string(bits) + " bits: " +
                       std::to_string(read) + " for " + std::to_string(wanted);
    }
    return ok;
  };
  // The picture may reach the server in pieces: wait for its last row.
  ASSERT_TRUE(runUntil([&] { return viewable(id) && near(255, 334); }));
  for (int x = 0; x < 256; ++x) {
    std::string why;
    EXPECT_TRUE(near(x, 100, &why)) << "column " << x << why;
  }
}

// A connection to a server without one of the extensions the driver can
// use (MIT-SHM on a server of another machine) says nothing of it on
// stderr: Xlib's own line would reach a person's terminal.
TEST_F(X11Test, OpeningTheDisplayIsQuietAboutMissingExtensions) {
  std::FILE* captured = std::tmpfile();
  ASSERT_NE(captured, nullptr);
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  dup2(fileno(captured), STDERR_FILENO);
  std::string error;
  bool opened = appkit::DETAIL::openX11WindowServer(error) != nullptr;
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  EXPECT_TRUE(opened) << error;
  std::rewind(captured);
  std::string said;
  for (int c; (c = std::fgetc(captured)) != EOF;) said += static_cast<char>(c);
  std::fclose(captured);
  EXPECT_EQ(said, "");
}

// The window is seen once the server has mapped it, where the server put
// it; hidden, it is not.
TEST_F(X11Test, AWindowIsSeenOnceTheServerShowsIt) {
  CocoaTestWindow* w = make();
  NSWindow* n = w->nsWindow();
  ::Window id = NSWindowX11WindowId(n);
  ASSERT_TRUE(runUntil([&] { return (n->occlusionState() & NSWindowOcclusionStateVisible) != 0; }));
  EXPECT_TRUE(viewable(id));
  int x = 0, y = 0;
  ::Window child;
  XTranslateCoordinates(m_dpy, id, DefaultRootWindow(m_dpy), 0, 0, &x, &y, &child);
  GP::Point origin{0, 0};
  w->toScreen(origin);
  EXPECT_EQ(origin, (GP::Point{x, y}));
  w->show(false);
  EXPECT_EQ(n->occlusionState() & NSWindowOcclusionStateVisible, 0u);
  w->show(true);
  EXPECT_TRUE(runUntil([&] { return (n->occlusionState() & NSWindowOcclusionStateVisible) != 0; }));
}

TEST_F(X11Test, AnInjectedClickArrivesAsPressAndReleaseAtThePoint) {
  CocoaTestWindow* w = make();
  ::Window id = NSWindowX11WindowId(w->nsWindow());
  ASSERT_TRUE(runUntil([&] { return viewable(id); }));
  GP::Point at{30, 40};
  w->toScreen(at);
  XTestFakeMotionEvent(m_dpy, DefaultScreen(m_dpy), at.x, at.y, 0);
  XTestFakeButtonEvent(m_dpy, 1, True, 0);
  XTestFakeButtonEvent(m_dpy, 1, False, 0);
  XFlush(m_dpy);
  ASSERT_TRUE(runUntil([&] { return w->buttons.size() >= 2; }));
  EXPECT_EQ(w->buttons[0].position, (GP::Point{30, 40}));
  EXPECT_EQ(w->buttons[0].button, eMouseButtonLeft);
  EXPECT_EQ(w->buttons[0].state, eMouseButtonDown);
  EXPECT_EQ(w->buttons[1].position, (GP::Point{30, 40}));
  EXPECT_EQ(w->buttons[1].state, eMouseButtonUp);
  // The pointer over the window entered the view.
  EXPECT_GE(w->count(EVENT_MOUSE_ENTER), 1);
}

TEST_F(X11Test, TheWindowManagersCloseRequestReachesTheApplication) {
  bool gone = false;
  CocoaTestWindow* w = make(updaterRecord(), &gone);
  ::Window id = NSWindowX11WindowId(w->nsWindow());
  ASSERT_TRUE(runUntil([&] { return viewable(id); }));
  auto sendClose = [&] {
    askToClose(m_dpy, id);
    XFlush(m_dpy);
  };
  m_app->allowQuit = false;
  sendClose();
  ASSERT_TRUE(runUntil([&] { return w->count(EVENT_WINDOW_QUERY_CLOSE) == 1; }));
  EXPECT_NE(std::find(m_app->events.begin(), m_app->events.end(), EVENT_APP_QUERY_QUIT), m_app->events.end());
  EXPECT_FALSE(gone);
  m_app->allowQuit = true;
  sendClose();
  EXPECT_TRUE(runUntil([&] { return gone; }));
  EXPECT_TRUE(m_app->getQuitFlag());
}

// An object that makes a round trip when it is freed.
struct RoundTripWhenFreed : foundation::NSObject {
  explicit RoundTripWhenFreed(std::function<void()> f) : roundTrip(std::move(f)) {}
  ~RoundTripWhenFreed() override { roundTrip(); }
  std::function<void()> roundTrip;
};

// An event that a round trip reads on its way to the server's answer after
// the loop has looked for events, just before it sleeps (the display pass's
// painting; an observer's or a turn-end hook's request, such as a query of
// the screens), is handled then, not at some later wake-up: here a close
// request that comes meanwhile. Other wake-ups (the fixture's timers) would
// take it up too, later: it is handled right after the first one, which the
// driver brings about itself.
TEST_F(X11Test, AnEventARoundTripReadsBeforeTheLoopSleepsIsHandled) {
  struct Case {
    const char* name;
    std::function<void(CocoaTestWindow*)> roundTrip;
  };
  auto queryScreens = [] { appkit::DETAIL::windowServer().screenFrames(); };
  const Case cases[] = {
      {"a painting", [](CocoaTestWindow* w) { w->getImpl()->invalidateRect(GP::Rect{0, 0, 10, 10}); }},
      {"a query of the screens", [&](CocoaTestWindow*) { queryScreens(); }},
      // The turn's pool is drained by a turn-end hook, after the observers.
      {"a query of the screens as the turn's pool is drained",
       [&](CocoaTestWindow*) { (new RoundTripWhenFreed(queryScreens))->autorelease(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CocoaTestWindow* w = make();
    ::Window id = NSWindowX11WindowId(w->nsWindow());
    ASSERT_TRUE(runUntil([&] { return viewable(id); }));
    m_app->allowQuit = false;
    bool sent = false;
    int wakeUps = 0;
    // Observers of the same order run in the order they were added: this
    // one after the window server's.
    cf::CFRunLoopObserverRef watch = cf::CFRunLoopObserverCreateWithHandler(
        nullptr, cf::kCFRunLoopBeforeWaiting | cf::kCFRunLoopAfterWaiting, true, 0,
        [&](cf::CFRunLoopObserverRef, cf::CFRunLoopActivity activity) {
          if (activity == cf::kCFRunLoopAfterWaiting) {
            wakeUps += sent;
            return;
          }
          if (sent) return;
          sent = true;
          askToClose(m_dpy, id);
          XSync(m_dpy, False); // on its way to the program before the round trip's request
          c.roundTrip(w);
        });
    cf::CFRunLoopAddObserver(cf::CFRunLoopGetMain(), watch, cf::kCFRunLoopCommonModes);
    EXPECT_TRUE(runUntil([&] { return w->count(EVENT_WINDOW_QUERY_CLOSE) == 1; }));
    EXPECT_EQ(wakeUps, 1) << "the close request the round trip read waited for another wake-up";
    cf::CFRunLoopObserverInvalidate(watch);
    cf::CFRelease(watch);
    EXPECT_TRUE(sent);
  }
}

// The alert's face for a person: Return answers the default button,
// Escape the cancel button, and timers run meanwhile.
TEST_F(X11Test, TheAlertAnswersReturnAndEscapeWhileTimersKeepRunning) {
  struct Case {
    KeySym key;
    NSModalResponse answer;
  };
  const Case cases[] = {{XK_Return, NSAlertFirstButtonReturn}, {XK_Escape, NSAlertSecondButtonReturn}};
  for (const Case& c : cases) {
    foundation::NSAutoreleasePool pool;
    auto* alert = (new NSAlert)->init();
    alert->setMessageText(NSString::stringWithUTF8String("Update the controller?"));
    alert->setInformativeText(NSString::stringWithUTF8String("The firmware will be written now. Keep it plugged in."));
    alert->addButtonWithTitle(NSString::stringWithUTF8String("Update"));
    alert->addButtonWithTitle(NSString::stringWithUTF8String("Cancel"));
    int ticks = 0;
    bool pressed = false;
    cf::CFRunLoopTimerRef tick = cf::CFRunLoopTimerCreateWithHandler(
        nullptr, cf::CFAbsoluteTimeGetCurrent() + 0.004, 0.004, 0, 0, [&](cf::CFRunLoopTimerRef) {
          ++ticks;
          NSPanel* panel = NSAlertX11Face::currentPanel();
          ::Window id = panel ? NSWindowX11WindowId(panel) : 0;
          if (pressed || ticks < 5 || !id || !viewable(id) || !panel->isKeyWindow()) return;
          pressed = true;
          KeyCode code = XKeysymToKeycode(m_dpy, c.key);
          XTestFakeKeyEvent(m_dpy, code, True, 0);
          XTestFakeKeyEvent(m_dpy, code, False, 0);
          XFlush(m_dpy);
        });
    cf::CFRunLoopAddTimer(cf::CFRunLoopGetMain(), tick, cf::kCFRunLoopCommonModes);
    NSModalResponse answer = alert->runModal();
    cf::CFRunLoopTimerInvalidate(tick);
    cf::CFRelease(tick);
    alert->release();
    EXPECT_EQ(answer, c.answer);
    EXPECT_GE(ticks, 5);
    EXPECT_EQ(NSAlertX11Face::currentPanel(), nullptr);
  }
}

// The quit question by keyboard: Yes and No, No the default (Return), no
// cancel button. Escape answers as closing the panel does (no answer, which
// the caller takes as No); the focus starts on the default button, Tab and
// Shift-Tab move it, round at the ends, and Space presses the focused one;
// Return stays the default button's wherever the focus is.
TEST_F(X11Test, TheQuestionAnswersEscapeTabShiftTabAndSpace) {
  struct Case {
    const char* name;
    std::vector<std::pair<KeySym, bool>> keys; // the key, with Shift
    NSModalResponse answer;
  };
  const Case cases[] = {
      {"Escape", {{XK_Escape, false}}, NSModalResponseAbort},
      {"Return", {{XK_Return, false}}, NSAlertSecondButtonReturn},
      {"Space", {{XK_space, false}}, NSAlertSecondButtonReturn},
      {"Tab Space", {{XK_Tab, false}, {XK_space, false}}, NSAlertFirstButtonReturn},
      {"Shift-Tab Space", {{XK_Tab, true}, {XK_space, false}}, NSAlertFirstButtonReturn},
      {"Tab Tab Space", {{XK_Tab, false}, {XK_Tab, false}, {XK_space, false}}, NSAlertSecondButtonReturn},
      {"Tab Return", {{XK_Tab, false}, {XK_Return, false}}, NSAlertSecondButtonReturn},
      {"Tab Escape", {{XK_Tab, false}, {XK_Escape, false}}, NSModalResponseAbort},
  };
  const KeyCode shift = XKeysymToKeycode(m_dpy, XK_Shift_L);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    foundation::NSAutoreleasePool pool;
    NSAlert* alert = quitQuestion();
    alert->setInformativeText(NSString::stringWithUTF8String("An update is running."));
    bool pressed = false, stuck = false;
    std::chrono::steady_clock::time_point giveUp;
    cf::CFRunLoopTimerRef tick = cf::CFRunLoopTimerCreateWithHandler(
        nullptr, cf::CFAbsoluteTimeGetCurrent() + 0.004, 0.004, 0, 0, [&](cf::CFRunLoopTimerRef) {
          NSPanel* panel = NSAlertX11Face::currentPanel();
          ::Window id = panel ? NSWindowX11WindowId(panel) : 0;
          if (pressed && panel && std::chrono::steady_clock::now() > giveUp) {
            // Still open long after the keys (only a panel that ignored
            // them is): the run ends without an answer the case expects.
            stuck = true;
            NSApplication::sharedApplication()->abortModal();
            return;
          }
          if (pressed || !id || !viewable(id) || !panel->isKeyWindow()) return;
          pressed = true;
          giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
          for (auto [sym, withShift] : c.keys) {
            KeyCode code = XKeysymToKeycode(m_dpy, sym);
            if (withShift) XTestFakeKeyEvent(m_dpy, shift, True, 0);
            XTestFakeKeyEvent(m_dpy, code, True, 0);
            XTestFakeKeyEvent(m_dpy, code, False, 0);
            if (withShift) XTestFakeKeyEvent(m_dpy, shift, False, 0);
          }
          XFlush(m_dpy);
        });
    cf::CFRunLoopAddTimer(cf::CFRunLoopGetMain(), tick, cf::kCFRunLoopCommonModes);
    NSModalResponse answer = alert->runModal();
    cf::CFRunLoopTimerInvalidate(tick);
    cf::CFRelease(tick);
    alert->release();
    EXPECT_FALSE(stuck) << "the keys left the question open";
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(NSAlertX11Face::currentPanel(), nullptr);
  }
}

// The question or the menu popup destroyed by another client (`xdotool
// windowkill`) ends its run at once, as closing it does (the question
// unanswered, which the caller takes as No), while the window manager gives
// the focus back to the window behind; nothing of it is used once it is
// freed: the window behind takes the focus and a click as before.
TEST_F(X11Test, AQuestionOrPopupAnotherClientDestroysEndsItsRunAtOnce) {
  CocoaTestWindow* main = make();
  const ::Window mainId = NSWindowX11WindowId(main->nsWindow());
  ASSERT_TRUE(runUntil([&] { return viewable(mainId); }));
  main->nsWindow()->makeKeyAndOrderFront(nullptr);
  NSApplication* app = NSApplication::sharedApplication();
  NSMenu* menu = aboutMenu();
  enum class Kind { eQuestion, ePopup };
  for (Kind kind : {Kind::eQuestion, Kind::ePopup}) {
    SCOPED_TRACE(kind == Kind::eQuestion ? "the question" : "the popup");
    foundation::NSAutoreleasePool pool;
    auto open = [&]() -> NSWindow* {
      return kind == Kind::eQuestion ? NSAlertX11Face::currentPanel() : appkit::DETAIL::currentMenuPopup();
    };
    bool destroyed = false, stuck = false;
    std::chrono::steady_clock::time_point giveUp;
    cf::CFRunLoopTimerRef tick = cf::CFRunLoopTimerCreateWithHandler(
        nullptr, cf::CFAbsoluteTimeGetCurrent() + 0.01, 0.01, 0, 0, [&](cf::CFRunLoopTimerRef) {
          NSWindow* w = open();
          if (destroyed) {
            // Still running long after (only a run that missed the end is).
            if (w && std::chrono::steady_clock::now() > giveUp) {
              stuck = true;
              if (kind == Kind::eQuestion) app->abortModal();
              else appkit::DETAIL::dismissMenuPopups(false);
            }
            return;
          }
          ::Window id = w ? NSWindowX11WindowId(w) : 0;
          if (!id || !viewable(id)) return;
          destroyed = true;
          giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
          XDestroyWindow(m_dpy, id);
          // The window manager gives the focus to the window behind.
          XEvent e{};
          e.xfocus.type = FocusIn;
          e.xfocus.window = mainId;
          e.xfocus.mode = NotifyNormal;
          e.xfocus.detail = NotifyNonlinear;
          XSendEvent(m_dpy, mainId, False, FocusChangeMask, &e);
          XSync(m_dpy, False);
        });
    cf::CFRunLoopAddTimer(cf::CFRunLoopGetMain(), tick, cf::kCFRunLoopCommonModes);
    if (kind == Kind::eQuestion) {
      auto* alert = (new NSAlert)->init();
      alert->setMessageText(NSString::stringWithUTF8String("Quit?"));
      alert->addButtonWithTitle(NSString::stringWithUTF8String("Yes"));
      alert->addButtonWithTitle(NSString::stringWithUTF8String("No"));
      EXPECT_EQ(alert->runModal(), NSModalResponseAbort);
      alert->release();
    } else {
      EXPECT_FALSE(menu->popUpMenuPositioningItem_atLocation_inView(nullptr, NSMakePoint(200, 500), nullptr));
    }
    cf::CFRunLoopTimerInvalidate(tick);
    cf::CFRelease(tick);
    EXPECT_TRUE(destroyed);
    EXPECT_FALSE(stuck) << "the run went on after its window was destroyed";
    EXPECT_EQ(open(), nullptr);
    EXPECT_EQ(app->modalWindow(), nullptr);
    // The window behind goes on: it takes the focus and a click.
    EXPECT_TRUE(runUntil([&] { return app->keyWindow() == main->nsWindow(); }));
    const size_t before = main->buttons.size();
    GP::Point at{30, 40};
    main->toScreen(at);
    XTestFakeMotionEvent(m_dpy, DefaultScreen(m_dpy), at.x, at.y, 0);
    XTestFakeButtonEvent(m_dpy, 1, True, 0);
    XTestFakeButtonEvent(m_dpy, 1, False, 0);
    XFlush(m_dpy);
    EXPECT_TRUE(runUntil([&] { return main->buttons.size() >= before + 2; }));
  }
  menu->release();
}

// The question or the menu popup that the program closes just after another
// client destroyed it, before the program has read its DestroyNotify: the
// close's requests (the destroy among them) fail on a window the server no
// longer has, and say nothing; a request of the program's own on it before
// the close (a title set) is still traced.
TEST_F(X11Test, AQuestionOrPopupClosedJustAfterAnotherClientDestroyedItClosesQuietly) {
  CocoaTestWindow* main = make();
  const ::Window mainId = NSWindowX11WindowId(main->nsWindow());
  ASSERT_TRUE(runUntil([&] { return viewable(mainId); }));
  main->nsWindow()->makeKeyAndOrderFront(nullptr);
  NSMenu* menu = aboutMenu();
  enum class Kind { eQuestion, ePopup };
  for (Kind kind : {Kind::eQuestion, Kind::ePopup}) {
    SCOPED_TRACE(kind == Kind::eQuestion ? "the question" : "the popup");
    foundation::NSAutoreleasePool pool;
    auto open = [&]() -> NSWindow* {
      return kind == Kind::eQuestion ? NSAlertX11Face::currentPanel() : appkit::DETAIL::currentMenuPopup();
    };
    NSWindowServerForgetTracedX11ErrorsForTesting(); // traced by an earlier case or test
    testing::internal::CaptureStderr();
    bool closed = false;
    cf::CFRunLoopTimerRef tick = cf::CFRunLoopTimerCreateWithHandler(
        nullptr, cf::CFAbsoluteTimeGetCurrent() + 0.01, 0.01, 0, 0, [&](cf::CFRunLoopTimerRef) {
          NSWindow* w = open();
          const ::Window id = w ? NSWindowX11WindowId(w) : 0;
          if (closed || !id || !viewable(id)) return;
          closed = true;
          XDestroyWindow(m_dpy, id);
          XSync(m_dpy, False); // gone on the server; the program has not read of it
          w->setTitle(NSString::stringWithUTF8String("Gone"));
          w->close();
        });
    cf::CFRunLoopAddTimer(cf::CFRunLoopGetMain(), tick, cf::kCFRunLoopCommonModes);
    if (kind == Kind::eQuestion) {
      NSAlert* alert = quitQuestion();
      alert->runModal();
      alert->release();
    } else {
      menu->popUpMenuPositioningItem_atLocation_inView(nullptr, NSMakePoint(200, 500), nullptr);
    }
    cf::CFRunLoopTimerInvalidate(tick);
    cf::CFRelease(tick);
    // The errors come with the next answer of the server; the window's end
    // with the events after it.
    appkit::DETAIL::windowServer().sync();
    appkit::DETAIL::windowServer().sync();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(closed);
    EXPECT_EQ(open(), nullptr);
    std::istringstream lines(said);
    int title = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.find("X error") == std::string::npos) continue;
      EXPECT_NE(line.find("request 18."), std::string::npos) << "only the title's error is traced: " << line;
      title += line.find("request 18.") != std::string::npos;
    }
    EXPECT_EQ(title, 1) << said;
  }
  menu->release();
}

// F10 over the open question, then one click on No: the click answers it,
// and no menu opens afterwards.
TEST_F(X11Test, F10OverTheQuestionOpensNoMenuAndOneClickOnNoAnswersIt) {
  CocoaTestWindow* main = make();
  ASSERT_TRUE(runUntil([&] { return viewable(NSWindowX11WindowId(main->nsWindow())); }));
  main->nsWindow()->makeKeyAndOrderFront(nullptr);
  foundation::NSAutoreleasePool pool;
  // A main menu for F10 to open, as the program has.
  NSApplication* app = NSApplication::sharedApplication();
  NSMenu* menu = aboutMenu();
  NSMenu* previousMenu = app->mainMenu();
  app->setMainMenu(menu);
  NSAlert* alert = quitQuestion();
  bool clicked = false, stuck = false;
  std::chrono::steady_clock::time_point giveUp;
  cf::CFRunLoopTimerRef tick = cf::CFRunLoopTimerCreateWithHandler(
      nullptr, cf::CFAbsoluteTimeGetCurrent() + 0.01, 0.01, 0, 0, [&](cf::CFRunLoopTimerRef) {
        NSPanel* panel = NSAlertX11Face::currentPanel();
        ::Window id = panel ? NSWindowX11WindowId(panel) : 0;
        if (clicked) {
          if (panel && std::chrono::steady_clock::now() > giveUp) {
            stuck = true;
            NSApplication::sharedApplication()->abortModal();
          }
          return;
        }
        if (!id || !viewable(id) || !panel->isKeyWindow()) return;
        clicked = true;
        giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int x = 0, y = 0;
        ::Window child;
        XWindowAttributes a{};
        XGetWindowAttributes(m_dpy, id, &a);
        XTranslateCoordinates(m_dpy, id, DefaultRootWindow(m_dpy), 0, 0, &x, &y, &child);
        XTestFakeMotionEvent(m_dpy, DefaultScreen(m_dpy), x + a.width / 2, y + a.height / 3, 0);
        const KeyCode f10 = XKeysymToKeycode(m_dpy, XK_F10);
        XTestFakeKeyEvent(m_dpy, f10, True, 0);
        XTestFakeKeyEvent(m_dpy, f10, False, 0);
        // No: left of Yes, the rightmost of the two 80-wide buttons.
        XTestFakeMotionEvent(m_dpy, DefaultScreen(m_dpy), x + a.width - 150, y + a.height - 33, 0);
        XTestFakeButtonEvent(m_dpy, 1, True, 0);
        XTestFakeButtonEvent(m_dpy, 1, False, 0);
        XSync(m_dpy, False);
      });
  cf::CFRunLoopAddTimer(cf::CFRunLoopGetMain(), tick, cf::kCFRunLoopCommonModes);
  const NSModalResponse answer = alert->runModal();
  cf::CFRunLoopTimerInvalidate(tick);
  cf::CFRelease(tick);
  alert->release();
  EXPECT_TRUE(clicked);
  EXPECT_FALSE(stuck) << "the click on No after F10 left the question open";
  EXPECT_EQ(answer, NSAlertSecondButtonReturn);
  // F10 asked nothing of the menu: no popup opens once the question is
  // answered (it would come up under the pointer, where No was, and take
  // the next click). A late one is closed again, and counted.
  int popups = 0;
  cf::CFRunLoopObserverRef watch = cf::CFRunLoopObserverCreateWithHandler(
      nullptr, cf::kCFRunLoopBeforeWaiting, true, 0, [&](cf::CFRunLoopObserverRef, cf::CFRunLoopActivity) {
        if (!appkit::DETAIL::currentMenuPopup()) return;
        ++popups;
        appkit::DETAIL::dismissMenuPopups(false);
      });
  cf::CFRunLoopAddObserver(cf::CFRunLoopGetMain(), watch, cf::kCFRunLoopCommonModes);
  // Turns of the loop in which a popup asked for during the question opens.
  for (int i = 0; i < 5; ++i) cf::CFRunLoopRunInMode(cf::kCFRunLoopDefaultMode, 0.01, false);
  cf::CFRunLoopObserverInvalidate(watch);
  cf::CFRelease(watch);
  app->setMainMenu(previousMenu);
  menu->release();
  EXPECT_EQ(popups, 0) << "F10 over the question opened the menu once it was answered";
  EXPECT_EQ(appkit::DETAIL::currentMenuPopup(), nullptr);
}

// The focus is seen: a ring round the default button at first, round the
// other one after Tab. The buttons are 80 wide, the first 20 from the
// panel's right: Yes from x 340, No from 250; the ring is 2 px wide, 1 px
// off the button.
TEST_F(X11Test, TheQuestionsFocusRingFollowsTab) {
  foundation::NSAutoreleasePool pool;
  NSAlert* alert = quitQuestion();
  // Whether the column just left of a button holds the ring's colour.
  auto ringLeftOf = [&](::Window id, int buttonX) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(m_dpy, id, &a)) return false;
    for (int y = 0; y < a.height; ++y) {
      std::uint32_t p = pixel(id, buttonX - 2, y);
      int r = static_cast<int>(p >> 16), g = static_cast<int>((p >> 8) & 0xFF), b = static_cast<int>(p & 0xFF);
      if (std::abs(r - 13) <= 2 && std::abs(g - 64) <= 2 && std::abs(b - 153) <= 2) return true;
    }
    return false;
  };
  int stage = 0;
  bool sawOnNo = false, sawOnYes = false;
  std::chrono::steady_clock::time_point giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  cf::CFRunLoopTimerRef tick = cf::CFRunLoopTimerCreateWithHandler(
      nullptr, cf::CFAbsoluteTimeGetCurrent() + 0.01, 0.01, 0, 0, [&](cf::CFRunLoopTimerRef) {
        NSPanel* panel = NSAlertX11Face::currentPanel();
        ::Window id = panel ? NSWindowX11WindowId(panel) : 0;
        if (std::chrono::steady_clock::now() > giveUp) {
          NSApplication::sharedApplication()->abortModal();
          return;
        }
        if (!id || !viewable(id) || !panel->isKeyWindow()) return;
        auto tap = [&](KeySym sym) {
          KeyCode code = XKeysymToKeycode(m_dpy, sym);
          XTestFakeKeyEvent(m_dpy, code, True, 0);
          XTestFakeKeyEvent(m_dpy, code, False, 0);
          XFlush(m_dpy);
        };
        if (stage == 0 && ringLeftOf(id, 250) && !ringLeftOf(id, 340)) {
          sawOnNo = true;
          stage = 1;
          tap(XK_Tab);
        } else if (stage == 1 && ringLeftOf(id, 340) && !ringLeftOf(id, 250)) {
          sawOnYes = true;
          stage = 2;
          tap(XK_Escape);
        }
      });
  cf::CFRunLoopAddTimer(cf::CFRunLoopGetMain(), tick, cf::kCFRunLoopCommonModes);
  alert->runModal();
  cf::CFRunLoopTimerInvalidate(tick);
  cf::CFRelease(tick);
  alert->release();
  EXPECT_TRUE(sawOnNo) << "no ring round the default button";
  EXPECT_TRUE(sawOnYes) << "no ring round the other button after Tab";
}

} // namespace

namespace {

// A property of the window as 32-bit items (atoms, cardinals), empty when
// it is not set.
std::vector<long> longs(::Display* d, ::Window id, const char* name) {
  Atom type;
  int format;
  unsigned long items, after;
  unsigned char* data = nullptr;
  std::vector<long> out;
  if (XGetWindowProperty(d, id, XInternAtom(d, name, False), 0, 64, False, AnyPropertyType, &type, &format, &items,
                         &after, &data) == Success &&
      data && format == 32)
    out.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + items);
  if (data) XFree(data);
  return out;
}

TEST_F(X11Test, TopLevelWindowsCarryTheClientPropertiesAndAnswerPings) {
  CocoaTestWindow* w = make();
  ::Window id = NSWindowX11WindowId(w->nsWindow());
  ASSERT_TRUE(runUntil([&] { return viewable(id); }));
  XClassHint hint{};
  ASSERT_TRUE(XGetClassHint(m_dpy, id, &hint));
  EXPECT_STREQ(hint.res_name, program_invocation_short_name);
  EXPECT_STREQ(hint.res_class, program_invocation_short_name) << "no bundle: the program's name";
  XFree(hint.res_name);
  XFree(hint.res_class);
  XTextProperty machine{};
  ASSERT_TRUE(XGetWMClientMachine(m_dpy, id, &machine));
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(machine.value), machine.nitems), host);
  XFree(machine.value);
  EXPECT_EQ(longs(m_dpy, id, "_NET_WM_PID"), (std::vector<long>{static_cast<long>(getpid())}));
  EXPECT_EQ(longs(m_dpy, id, "_NET_WM_WINDOW_TYPE"),
            (std::vector<long>{static_cast<long>(XInternAtom(m_dpy, "_NET_WM_WINDOW_TYPE_NORMAL", False))}));
  // The keyboard is taken where the window manager gives it (twm gives it
  // to the pointer's window instead when a window does not say so).
  XWMHints* hints = XGetWMHints(m_dpy, id);
  ASSERT_NE(hints, nullptr) << "no WM_HINTS";
  EXPECT_TRUE((hints->flags & InputHint) && hints->input);
  XFree(hints);
  // _NET_WM_PING comes back to the root window.
  ::Window root = DefaultRootWindow(m_dpy);
  XSelectInput(m_dpy, root, SubstructureNotifyMask);
  Atom protocols = XInternAtom(m_dpy, "WM_PROTOCOLS", False), ping = XInternAtom(m_dpy, "_NET_WM_PING", False);
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = id;
  ev.xclient.message_type = protocols;
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(ping);
  ev.xclient.data.l[1] = 4242;
  ev.xclient.data.l[2] = static_cast<long>(id);
  XSendEvent(m_dpy, id, False, NoEventMask, &ev);
  XFlush(m_dpy);
  // The answer goes out with the batch that handled the ping, not with
  // whatever the program sends next (with nothing else to do, that may be
  // long in coming). The program's loop runs in short turns, since the answer
  // on this connection does not wake it; 10 s only a hang reaches.
  bool pong = false;
  for (auto end = std::chrono::steady_clock::now() + 10s; !pong && std::chrono::steady_clock::now() < end;) {
    corefoundation::CFRunLoopRunInMode(corefoundation::kCFRunLoopDefaultMode, 0.01, false);
    while (XPending(m_dpy) > 0) {
      XEvent e;
      XNextEvent(m_dpy, &e);
      if (e.type == ClientMessage && e.xclient.window == root && e.xclient.message_type == protocols &&
          static_cast<Atom>(e.xclient.data.l[0]) == ping && e.xclient.data.l[1] == 4242)
        pong = true;
    }
  }
  EXPECT_TRUE(pong);
  XSelectInput(m_dpy, root, NoEventMask);
}

TEST_F(X11Test, ADialogBelongsToItsOwnerAndAPopupIsOverrideRedirect) {
  CocoaTestWindow* w = make();
  ::Window owner = NSWindowX11WindowId(w->nsWindow());
  auto* dialog = new NSPanel;
  dialog->initWithContentRect_styleMask_backing_defer(NSMakeRect(0, 0, 300, 120),
                                                      NSWindowStyleMaskTitled | NSWindowStyleMaskClosable,
                                                      NSBackingStoreBuffered, NO);
  dialog->DETAIL_setRole(NSWindow::DETAIL_Role::eModalDialog, w->nsWindow());
  auto* popup = new NSPanel;
  popup->initWithContentRect_styleMask_backing_defer(NSMakeRect(10, 10, 200, 100), NSWindowStyleMaskBorderless,
                                                     NSBackingStoreBuffered, NO);
  popup->DETAIL_setRole(NSWindow::DETAIL_Role::ePopup);
  ::Window d = NSWindowX11WindowId(dialog), p = NSWindowX11WindowId(popup);
  appkit::DETAIL::windowServer().sync();
  ::Window transient = 0;
  EXPECT_TRUE(XGetTransientForHint(m_dpy, d, &transient));
  EXPECT_EQ(transient, owner);
  EXPECT_EQ(longs(m_dpy, d, "_NET_WM_WINDOW_TYPE"),
            (std::vector<long>{static_cast<long>(XInternAtom(m_dpy, "_NET_WM_WINDOW_TYPE_DIALOG", False))}));
  EXPECT_EQ(longs(m_dpy, d, "_NET_WM_STATE"),
            (std::vector<long>{static_cast<long>(XInternAtom(m_dpy, "_NET_WM_STATE_MODAL", False))}));
  // Centred over its owner.
  NSRect o = w->nsWindow()->frame(), f = dialog->frame();
  EXPECT_NEAR(f.origin.x + f.size.width / 2, o.origin.x + o.size.width / 2, 1);
  EXPECT_NEAR(f.origin.y + f.size.height / 2, o.origin.y + o.size.height / 2, 1);
  XWindowAttributes a;
  ASSERT_TRUE(XGetWindowAttributes(m_dpy, p, &a));
  EXPECT_TRUE(a.override_redirect);
  ASSERT_TRUE(XGetWindowAttributes(m_dpy, d, &a));
  EXPECT_FALSE(a.override_redirect);
  EXPECT_EQ(longs(m_dpy, p, "_NET_WM_WINDOW_TYPE"),
            (std::vector<long>{static_cast<long>(XInternAtom(m_dpy, "_NET_WM_WINDOW_TYPE_POPUP_MENU", False))}));
  EXPECT_FALSE(XGetTransientForHint(m_dpy, p, &transient));
  dialog->close();
  dialog->release();
  popup->close();
  popup->release();
}

// Another client (or a window manager) resizes the fixed-size window: it
// keeps its size, on the server and in the framework.
TEST_F(X11Test, AWindowThatIsNotResizableKeepsItsSize) {
  CocoaTestWindow* w = make();
  ::Window id = NSWindowX11WindowId(w->nsWindow());
  ASSERT_TRUE(runUntil([&] { return viewable(id); }));
  auto size = [&] {
    ::Window root;
    int x, y;
    unsigned width = 0, height = 0, border, depth;
    XGetGeometry(m_dpy, id, &root, &x, &y, &width, &height, &border, &depth);
    return std::pair<unsigned, unsigned>(width, height);
  };
  XResizeWindow(m_dpy, id, 1000, 700);
  XSync(m_dpy, False);
  EXPECT_EQ(size(), (std::pair<unsigned, unsigned>(1000, 700)));
  EXPECT_TRUE(runUntil([&] { return size() == std::pair<unsigned, unsigned>(627, 335); }));
  EXPECT_EQ(w->getSize(true), (GP::Point{627, 335}));
  EXPECT_EQ(coregraphics::CGBitmapContextGetWidth(w->nsWindow()->backingStore()), 627u);
  EXPECT_EQ(coregraphics::CGBitmapContextGetHeight(w->nsWindow()->backingStore()), 335u);
}

// The quit question is a modal dialog of the window that has the keys.
TEST_F(X11Test, TheAlertIsTransientForTheKeyWindow) {
  CocoaTestWindow* w = make();
  ::Window owner = NSWindowX11WindowId(w->nsWindow());
  w->nsWindow()->makeKeyWindow();
  ASSERT_TRUE(runUntil([&] { return viewable(owner) && w->nsWindow()->isKeyWindow(); }));
  foundation::NSAutoreleasePool pool;
  auto* alert = (new NSAlert)->init();
  alert->setMessageText(NSString::stringWithUTF8String("Quit?"));
  alert->addButtonWithTitle(NSString::stringWithUTF8String("Quit"));
  alert->addButtonWithTitle(NSString::stringWithUTF8String("Cancel"));
  ::Window transient = 0;
  bool pressed = false;
  cf::CFRunLoopTimerRef tick = cf::CFRunLoopTimerCreateWithHandler(
      nullptr, cf::CFAbsoluteTimeGetCurrent() + 0.004, 0.004, 0, 0, [&](cf::CFRunLoopTimerRef) {
        NSPanel* panel = NSAlertX11Face::currentPanel();
        ::Window id = panel ? NSWindowX11WindowId(panel) : 0;
        if (pressed || !id || !viewable(id)) return;
        pressed = true;
        XGetTransientForHint(m_dpy, id, &transient);
        NSApplication::sharedApplication()->abortModal();
      });
  cf::CFRunLoopAddTimer(cf::CFRunLoopGetMain(), tick, cf::kCFRunLoopCommonModes);
  alert->runModal();
  cf::CFRunLoopTimerInvalidate(tick);
  cf::CFRelease(tick);
  alert->release();
  EXPECT_EQ(transient, owner);
}

} // namespace


namespace {

// Under a locale whose compose file is not UTF-8 the keyboard starts
// without a word on stderr.
TEST(X11KeyboardStart, ALocaleWithALatin1ComposeFileStartsQuietly) {
  ::Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  const char* was = std::getenv("LC_ALL");
  std::string saved = was ? was : "";
  for (const char* locale : {"de_DE.ISO-8859-1", "de_DE@euro"}) {
    SCOPED_TRACE(locale);
    setenv("LC_ALL", locale, 1);
    testing::internal::CaptureStderr();
    auto keyboard = appkit::DETAIL::X11Keyboard::create(d);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(keyboard, nullptr);
    EXPECT_EQ(said, "");
  }
  if (was) setenv("LC_ALL", saved.c_str(), 1);
  else unsetenv("LC_ALL");
  XCloseDisplay(d);
}

} // namespace

namespace {

// A request that meets an error nobody expects: one line on stderr, with
// the request and the error code, once for each kind.
TEST_F(X11Test, AnUnexpectedProtocolErrorIsTracedOnce) {
  bool gone = false;
  CocoaTestWindow* w = make(updaterRecord(), &gone);
  ::Window id = NSWindowX11WindowId(w->nsWindow());
  ASSERT_TRUE(runUntil([&] { return viewable(id); }));
  // Another client takes the window away under the program; the program's
  // requests on it fail until it hears of that (then the window closes).
  XDestroyWindow(m_dpy, id);
  XSync(m_dpy, False);
  NSWindowServerForgetTracedX11ErrorsForTesting(); // traced by an earlier run of the test
  testing::internal::CaptureStderr();
  for (const char* title : {"One", "Two", "Three"}) w->nsWindow()->setTitle(NSString::stringWithUTF8String(title));
  // The window closes once the program hears of its end (the run loop
  // handles events a batch at a time).
  const bool closed = runUntil([&] {
    appkit::DETAIL::windowServer().sync();
    return gone;
  });
  std::string said = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(closed);
  // The title's ChangeProperty requests failed six times: one line.
  std::istringstream lines(said);
  int changeProperty = 0;
  for (std::string line; std::getline(lines, line);)
    if (line.find("request 18.") != std::string::npos) {
      ++changeProperty;
      EXPECT_NE(line.find("X error 3 (BadWindow"), std::string::npos) << line;
    }
  EXPECT_EQ(changeProperty, 1) << said;
}

// A window another client destroyed (`xdotool windowclose`) closes as if the
// program had closed it: the framework hears of its end, and no request on
// the window that is gone is traced. Here it goes before the program has
// handled its map: the requests that the map and its paint bring then fail
// on a window the server no longer has.
TEST_F(X11Test, AWindowAnotherClientDestroyedCloses) {
  bool gone = false;
  CocoaTestWindow* w = make(updaterRecord(), &gone);
  ::Window id = NSWindowX11WindowId(w->nsWindow());
  ASSERT_NE(id, 0u);
  // The map request has gone out; the program's loop does not run meanwhile,
  // so it has not heard of the map (a limit only a hang reaches).
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (!viewable(id) && std::chrono::steady_clock::now() < end) std::this_thread::yield();
  ASSERT_TRUE(viewable(id));
  bool destroyedSeen = false;
  w->handlers[EVENT_WINDOW_DESTROYED] = [&] { destroyedSeen = true; };
  testing::internal::CaptureStderr();
  XDestroyWindow(m_dpy, id);
  XSync(m_dpy, False);
  const bool closed = runUntil([&] { return gone; });
  // Errors that come after the close are heard too.
  appkit::DETAIL::windowServer().sync();
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(closed);
  EXPECT_TRUE(destroyedSeen);
  EXPECT_EQ(said.find("X error"), std::string::npos) << said;
}

} // namespace
