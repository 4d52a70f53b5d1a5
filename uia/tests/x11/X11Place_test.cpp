// The window's place under a reparenting window manager, which the test
// plays from its own connection: the frame it puts the window in moves, and
// the place the program has is the one in the root window's coordinates
// that the server has, whatever the window manager tells or does not tell.

#include "CocoaFixture.h"
#include "X11Fixture.h"

#include "appkit/NSWindow.h"

#include <X11/Xlib.h>

#include <utility>

using namespace QZ::UIA;
using namespace QZ::UIA::TEST;
using namespace appkit;
namespace GP = QZ::GP;

namespace {

using Place = std::pair<int, int>;

class X11Place : public X11ServerTest<CocoaAppTest> {
protected:
  void SetUp() override {
    X11ServerTest::SetUp();
    libsystem::clock::setTimeScale(1); // waits for the server in real time
    m_root = DefaultRootWindow(m_dpy);
    XSelectInput(m_dpy, m_root, SubstructureRedirectMask);
    XSync(m_dpy, False);
  }
  void TearDown() override {
    XSelectInput(m_dpy, m_root, NoEventMask);
    if (m_frame) XDestroyWindow(m_dpy, m_frame);
    XSync(m_dpy, False);
    X11ServerTest::TearDown();
  }
  // The window manager: a mapped window goes into a frame at (200, 150),
  // 10 px in and 20 px down, and is told so in root coordinates; configure
  // requests are granted within the frame. A pong (the program's answer to
  // a ping, sent to the root window) is noted.
  void serve() {
    XSync(m_dpy, False);
    while (XPending(m_dpy)) {
      XEvent ev;
      XNextEvent(m_dpy, &ev);
      if (ev.type == MapRequest) {
        const ::Window c = ev.xmaprequest.window;
        XWindowAttributes a;
        XGetWindowAttributes(m_dpy, c, &a);
        m_frame = XCreateSimpleWindow(m_dpy, m_root, 200, 150, static_cast<unsigned>(a.width + 20),
                                      static_cast<unsigned>(a.height + 30), 0, 0, 0);
        XReparentWindow(m_dpy, c, m_frame, 10, 20);
        XMapWindow(m_dpy, c);
        XMapWindow(m_dpy, m_frame);
        tell(c, 210, 170);
      } else if (ev.type == ConfigureRequest) {
        const XConfigureRequestEvent& c = ev.xconfigurerequest;
        XWindowChanges changes{c.x, c.y, c.width, c.height, c.border_width, c.above, c.detail};
        XConfigureWindow(m_dpy, c.window, static_cast<unsigned>(c.value_mask & (CWWidth | CWHeight)), &changes);
      } else if (ev.type == ClientMessage && ev.xclient.data.l[1] == m_pinged) {
        m_ponged = m_pinged;
      }
    }
    XSync(m_dpy, False);
  }
  // The window manager's own ConfigureNotify (ICCCM's synthetic one, in
  // root coordinates).
  void tell(::Window c, int x, int y) {
    XWindowAttributes a;
    XGetWindowAttributes(m_dpy, c, &a);
    XEvent e{};
    e.xconfigure.border_width = a.border_width;
    e.xconfigure.type = ConfigureNotify;
    e.xconfigure.event = c;
    e.xconfigure.window = c;
    e.xconfigure.x = x;
    e.xconfigure.y = y;
    e.xconfigure.width = a.width;
    e.xconfigure.height = a.height;
    XSendEvent(m_dpy, c, False, StructureNotifyMask, &e);
  }
  // Runs until the program has handled what was sent to the window before:
  // its answer to a ping has come.
  bool handled(::Window c) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = c;
    e.xclient.message_type = XInternAtom(m_dpy, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(m_dpy, "_NET_WM_PING", False));
    e.xclient.data.l[1] = ++m_pinged;
    e.xclient.data.l[2] = static_cast<long>(c);
    XSendEvent(m_dpy, c, False, NoEventMask, &e);
    return runUntil([&] {
      serve();
      return m_ponged == m_pinged;
    });
  }
  // The content's top-left corner as the server has it, and as the
  // framework has it.
  Place onServer(::Window c) {
    int x = 0, y = 0;
    ::Window child;
    XTranslateCoordinates(m_dpy, c, m_root, 0, 0, &x, &y, &child);
    return {x, y};
  }
  static Place known(CocoaTestWindow* w) {
    GP::Point origin{0, 0};
    w->toScreen(origin);
    return {origin.x, origin.y};
  }

  ::Window m_root = 0, m_frame = 0;
  long m_pinged = 5000, m_ponged = 0;
};

TEST_F(X11Place, TheWindowsPlaceIsTheServersInRootCoordinatesWhereverTheFrameGoes) {
  CocoaTestWindow* w = make();
  const ::Window id = NSWindowX11WindowId(w->nsWindow());
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(runUntil([&] {
    serve();
    return viewable(id) && known(w) == (Place{210, 170});
  })) << "framed at " << ::testing::PrintToString(onServer(id));

  // The frame moves and the window manager tells late: its notice of the
  // old place comes after the move.
  XMoveWindow(m_dpy, m_frame, 300, 250);
  tell(id, 210, 170);
  ASSERT_TRUE(handled(id));
  EXPECT_EQ(onServer(id), (Place{310, 270}));
  EXPECT_EQ(known(w), onServer(id)) << "a late notice of the window manager's was taken";

  // The window moves within its frame: the server's notice gives the place
  // in the frame.
  XMoveWindow(m_dpy, id, 4, 6);
  ASSERT_TRUE(handled(id));
  EXPECT_EQ(onServer(id), (Place{304, 256}));
  EXPECT_EQ(known(w), onServer(id)) << "the place in the frame was taken for the root's";

  // A border of the window manager's (cwm draws one on the window itself):
  // its notice gives the border's outer corner.
  XSetWindowBorderWidth(m_dpy, id, 1);
  tell(id, 304, 256);
  ASSERT_TRUE(handled(id));
  EXPECT_EQ(onServer(id), (Place{305, 257}));
  EXPECT_EQ(known(w), onServer(id)) << "the border's corner was taken for the content's";
  XSetWindowBorderWidth(m_dpy, id, 0);

  // The frame moves without a word to the window: a report takes the
  // server's place.
  XMoveWindow(m_dpy, m_frame, 120, 90);
  ASSERT_TRUE(handled(id));
  NSWindowX11TakePlaceFromServer(w->nsWindow());
  EXPECT_EQ(onServer(id), (Place{124, 96}));
  EXPECT_EQ(known(w), onServer(id)) << "the report's place is not the server's";
  w->destroy();
}

} // namespace
