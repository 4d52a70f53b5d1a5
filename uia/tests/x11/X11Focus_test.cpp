// The key window against the server's focus changes (Xvfb, started by the
// test command; no window manager): the focus events are sent by the test,
// as a server would report them, so the server's own focus tells whether
// the program answered one with a focus request of its own.

#include "CocoaFixture.h"
#include "X11Fixture.h"

#include "appkit/NSApplication.h"
#include "appkit/NSWindow.h"
#include "appkit/NSWindowServer.h"
#include "corefoundation/CFRunLoop.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace QZ::UIA;
using namespace QZ::UIA::TEST;
using namespace appkit;
namespace cf = corefoundation;

namespace {

// The waits here run the loop, which cannot see its limit while a turn
// never returns (focus passed to and fro inside one batch of events): a
// watchdog ends the program with a failure once a case has run for a time
// only a hang reaches.
class X11Focus : public X11ServerTest<CocoaAppTest> {
protected:
  void SetUp() override {
    X11ServerTest::SetUp();
    libsystem::clock::setTimeScale(1); // waits for the server in real time
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    m_watchdog = std::thread([this, name] {
      std::unique_lock<std::mutex> lock(m_mutex);
      if (!m_done.wait_for(lock, std::chrono::seconds(60), [this] { return m_finished; })) {
        std::fprintf(stderr, "X11Focus.%s: still running after 60 s: the program hung\n", name.c_str());
        std::fflush(stderr);
        std::_Exit(1);
      }
    });
  }
  void TearDown() override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_finished = true;
    }
    m_done.notify_all();
    m_watchdog.join();
    X11ServerTest::TearDown();
  }

  ::Window serverFocus() const {
    ::Window f = 0;
    int revert = 0;
    XGetInputFocus(m_dpy, &f, &revert);
    return f;
  }

  // True once the program has handled what was sent to it before a ping
  // to window id (its answer goes to the root window) and its requests
  // since have reached the server.
  bool pingHandled(::Window id) {
    if (!m_protocols) {
      m_protocols = XInternAtom(m_dpy, "WM_PROTOCOLS", False);
      m_ping = XInternAtom(m_dpy, "_NET_WM_PING", False);
      XSelectInput(m_dpy, DefaultRootWindow(m_dpy), SubstructureNotifyMask);
    }
    const long stamp = ++m_stamp;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = id;
    e.xclient.message_type = m_protocols;
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(m_ping);
    e.xclient.data.l[1] = stamp;
    e.xclient.data.l[2] = static_cast<long>(id);
    XSendEvent(m_dpy, id, False, NoEventMask, &e);
    XSync(m_dpy, False);
    bool answered = false;
    return runUntil([&] {
      appkit::DETAIL::windowServer().sync();
      XSync(m_dpy, False);
      XEvent got;
      while (!answered && XCheckTypedEvent(m_dpy, ClientMessage, &got))
        answered = got.xclient.message_type == m_protocols && got.xclient.data.l[1] == stamp;
      return answered;
    });
  }

private:
  Atom m_protocols = 0;
  Atom m_ping = 0;
  long m_stamp = 0;
  std::thread m_watchdog;
  std::mutex m_mutex;
  std::condition_variable m_done;
  bool m_finished = false;
};

// Only an ordinary focus change moves the key window: one that a grab brings
// (its start, its end, a change while it lasts) moves nothing, so that a
// grab and another client's focus requests cannot pass the key window to
// and fro. A change that moves it is taken as the server's: no focus request
// answers it (the server's focus stays where the test put it).
TEST_F(X11Focus, OnlyOrdinaryFocusChangesMoveTheKeyWindowAndNoneIsAnswered) {
  CocoaTestWindow* a = make();
  CocoaTestWindow* b = make();
  NSWindow* na = a->nsWindow();
  NSWindow* nb = b->nsWindow();
  const ::Window ida = NSWindowX11WindowId(na), idb = NSWindowX11WindowId(nb);
  ASSERT_TRUE(ida && idb);
  ASSERT_TRUE(runUntil([&] { return viewable(ida) && viewable(idb); }));
  NSApplication* app = NSApplication::sharedApplication();
  auto send = [&](::Window to, int type, int mode) {
    XEvent e{};
    e.xfocus.type = type;
    e.xfocus.window = to;
    e.xfocus.mode = mode;
    e.xfocus.detail = NotifyNonlinear;
    XSendEvent(m_dpy, to, False, FocusChangeMask, &e);
  };
  // A's the key window and has the server's focus (once the program has
  // seen both windows mapped).
  ASSERT_TRUE(pingHandled(idb));
  na->makeKeyWindow();
  ASSERT_TRUE(runUntil([&] { return app->keyWindow() == na && serverFocus() == ida; }));

  struct Case {
    const char* name;
    int mode;
  };
  const Case grabbed[] = {{"NotifyGrab", NotifyGrab}, {"NotifyUngrab", NotifyUngrab},
                          {"NotifyWhileGrabbed", NotifyWhileGrabbed}};
  for (const Case& c : grabbed) {
    SCOPED_TRACE(c.name);
    send(ida, FocusOut, c.mode);
    send(idb, FocusIn, c.mode);
    ASSERT_TRUE(pingHandled(idb));
    EXPECT_EQ(app->keyWindow(), na);
    EXPECT_EQ(serverFocus(), ida);
  }
  // An ordinary change: B becomes key, and the server's focus stays on A,
  // where the test left it (a focus request would have moved it to B).
  send(ida, FocusOut, NotifyNormal);
  send(idb, FocusIn, NotifyNormal);
  ASSERT_TRUE(pingHandled(idb));
  EXPECT_EQ(app->keyWindow(), nb);
  EXPECT_EQ(serverFocus(), ida) << "the program answered the focus change with a focus request";
}

// A popup takes the keys through its grab, never the server's focus, even
// as the key window: the focus stays on the window behind while the popup is
// up, so that when the popup goes there is no focus to revert to the root
// window (whence a window manager passes it on, and a key typed meanwhile
// is lost).
TEST_F(X11Focus, APopupLeavesTheServersFocusOnTheWindowBehind) {
  CocoaTestWindow* a = make();
  NSWindow* na = a->nsWindow();
  const ::Window ida = NSWindowX11WindowId(na);
  ASSERT_TRUE(runUntil([&] { return viewable(ida); }));
  NSApplication* app = NSApplication::sharedApplication();
  ASSERT_TRUE(pingHandled(ida));
  na->makeKeyWindow();
  ASSERT_TRUE(runUntil([&] { return app->keyWindow() == na && serverFocus() == ida; }));
  // The menu popup's kind of panel: borderless, and it takes the keys.
  struct KeyPopup : NSPanel {
    BOOL canBecomeKeyWindow() override { return YES; }
  };
  auto* popup = new KeyPopup;
  popup->initWithContentRect_styleMask_backing_defer(NSMakeRect(10, 10, 200, 100), NSWindowStyleMaskBorderless,
                                                     NSBackingStoreBuffered, NO);
  popup->DETAIL_setRole(NSWindow::DETAIL_Role::ePopup);
  popup->makeKeyAndOrderFront(nullptr);
  const ::Window idp = NSWindowX11WindowId(popup);
  ASSERT_TRUE(runUntil([&] { return viewable(idp); }));
  ASSERT_TRUE(pingHandled(idp));
  EXPECT_EQ(app->keyWindow(), popup);
  EXPECT_EQ(serverFocus(), ida) << "the popup took the server's focus";
  popup->close();
  popup->release();
  EXPECT_EQ(serverFocus(), ida);
}

// Pings that wait together are answered once, with the latest stamp (only
// the latest wants an answer): 500 pings at once bring a few answers, in
// order, the last of them the last ping's. (That events which keep coming
// never hold the run loop is X11Flood's.)
TEST_F(X11Focus, PingsThatWaitTogetherAreAnsweredOnceWithTheLatestStamp) {
  CocoaTestWindow* a = make();
  const ::Window id = NSWindowX11WindowId(a->nsWindow());
  ASSERT_TRUE(runUntil([&] { return viewable(id); }));
  const Atom protocols = XInternAtom(m_dpy, "WM_PROTOCOLS", False), ping = XInternAtom(m_dpy, "_NET_WM_PING", False);
  XSelectInput(m_dpy, DefaultRootWindow(m_dpy), SubstructureNotifyMask);
  appkit::DETAIL::windowServer().sync();
  constexpr int kPings = 500;
  for (int i = 0; i < kPings; ++i) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = id;
    e.xclient.message_type = protocols;
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(ping);
    e.xclient.data.l[1] = i;
    e.xclient.data.l[2] = static_cast<long>(id);
    XSendEvent(m_dpy, id, False, NoEventMask, &e);
  }
  XSync(m_dpy, False);
  std::vector<long> stamps;
  XEvent got;
  EXPECT_TRUE(runUntil([&] {
    appkit::DETAIL::windowServer().sync();
    XSync(m_dpy, False);
    while (XCheckTypedEvent(m_dpy, ClientMessage, &got))
      if (got.xclient.message_type == protocols && static_cast<Atom>(got.xclient.data.l[0]) == ping)
        stamps.push_back(got.xclient.data.l[1]);
    return !stamps.empty() && stamps.back() == kPings - 1;
  })) << "the last ping was never answered";
  EXPECT_LT(stamps.size(), static_cast<std::size_t>(kPings)) << "every waiting ping was answered";
  EXPECT_TRUE(std::is_sorted(stamps.begin(), stamps.end()));
  EXPECT_TRUE(std::adjacent_find(stamps.begin(), stamps.end()) == stamps.end()) << "a ping was answered twice";
}

} // namespace
