// The backend under a real X server (Xvfb, started by the test command):
// painted pixels read back with XGetImage, clicks injected with XTest, the
// window manager's close request, the alert's X11 face.

#include "CocoaFixture.h"
#include "X11Fixture.h"

#include <uia/DeviceContext.h>
#include <uia/Picture.h>

#include "appkit/NSAlert.h"
#include "appkit/NSAlertX11Face.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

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
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = id;
    ev.xclient.message_type = XInternAtom(m_dpy, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(m_dpy, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(m_dpy, id, False, NoEventMask, &ev);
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
          {
            auto* c = panel->backingStore();
            int W = coregraphics::CGBitmapContextGetWidth(c), H = coregraphics::CGBitmapContextGetHeight(c);
            FILE* f = fopen("/tmp/alert.ppm", "wb");
            fprintf(f, "P6 %d %d 255\n", W, H);
            for (int yy = 0; yy < H; ++yy)
              for (int xx = 0; xx < W; ++xx) {
                const std::uint8_t* p = coregraphics::CGBitmapContextGetData(c) +
                                        yy * coregraphics::CGBitmapContextGetBytesPerRow(c) + xx * 4;
                fputc(p[2], f);
                fputc(p[1], f);
                fputc(p[0], f);
              }
            fclose(f);
          }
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

} // namespace
