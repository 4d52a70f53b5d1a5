// Two and three monitors on one X screen (XRandR monitors), the primary one
// anywhere on it: the display list and the windows' places measured from the
// primary monitor's top-left corner, the alert over its window on that
// window's monitor.

#include "CocoaFixture.h"
#include "X11Fixture.h"

#include <uia/Display.h>

#include "appkit/NSAlert.h"
#include "appkit/NSAlertX11Face.h"
#include "appkit/NSApplication.h"
#include "appkit/NSScreen.h"
#include "corefoundation/CFRunLoop.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

using namespace QZ::UIA;
using namespace QZ::UIA::TEST;
using namespace appkit;
namespace GP = QZ::GP;
namespace cf = corefoundation;

namespace {

struct Monitor {
  int x, y, w, h; // in the root window's coordinates
};

// Monitors of the 4480 x 1440 screen, the primary one first; the window is
// shown on monitor `on`, hanging over its right edge by 150 pixels (its
// centre still on it), so that the alert centred over it would reach past
// that edge.
struct Layout {
  const char* name;
  std::vector<Monitor> monitors;
  std::size_t on;
};

class X11Monitors : public X11ServerTest<CocoaAppTest> {
protected:
  void TearDown() override {
    clearMonitors();
    X11ServerTest::TearDown();
  }
  // The layout's monitors in place of the server's (the first takes the
  // screen's output, whose automatic monitor goes).
  void setMonitors(const Layout& layout) {
    ::Window root = DefaultRootWindow(m_dpy);
    XRRScreenResources* res = XRRGetScreenResources(m_dpy, root);
    ASSERT_TRUE(res && res->noutput > 0);
    for (std::size_t i = 0; i < layout.monitors.size(); ++i) {
      const Monitor& m = layout.monitors[i];
      XRRMonitorInfo* info = XRRAllocateMonitor(m_dpy, i == 0 ? 1 : 0);
      const std::string name = "QZ-" + std::to_string(i);
      info->name = XInternAtom(m_dpy, name.c_str(), False);
      info->primary = i == 0;
      info->x = m.x, info->y = m.y, info->width = m.w, info->height = m.h;
      info->mwidth = m.w / 4, info->mheight = m.h / 4;
      if (i == 0) info->outputs[0] = res->outputs[0];
      XRRSetMonitor(m_dpy, root, info);
      m_names.push_back(info->name);
      XRRFreeMonitors(info);
    }
    XRRFreeScreenResources(res);
    XSync(m_dpy, False);
    NSScreen::refreshScreens();
    DisplayManager::onDisplayChange();
  }
  void clearMonitors() {
    if (!m_dpy || m_names.empty()) return;
    for (Atom name : m_names) XRRDeleteMonitor(m_dpy, DefaultRootWindow(m_dpy), name);
    m_names.clear();
    XSync(m_dpy, False);
    NSScreen::refreshScreens();
    DisplayManager::onDisplayChange();
  }
  Monitor onRoot(::Window id) {
    XWindowAttributes a{};
    XGetWindowAttributes(m_dpy, id, &a);
    Monitor r{0, 0, a.width, a.height};
    ::Window child;
    XTranslateCoordinates(m_dpy, id, DefaultRootWindow(m_dpy), 0, 0, &r.x, &r.y, &child);
    return r;
  }
  // Runs the alert until its panel shows: its place on the root window.
  Monitor alertPlace() {
    foundation::NSAutoreleasePool pool;
    auto* alert = (new NSAlert)->init();
    alert->setMessageText(NSString::stringWithUTF8String("Quit?"));
    alert->addButtonWithTitle(NSString::stringWithUTF8String("Yes"));
    alert->addButtonWithTitle(NSString::stringWithUTF8String("No"));
    Monitor place{-1, -1, 0, 0};
    cf::CFRunLoopTimerRef tick = cf::CFRunLoopTimerCreateWithHandler(
        nullptr, cf::CFAbsoluteTimeGetCurrent() + 0.004, 0.004, 0, 0, [&](cf::CFRunLoopTimerRef) {
          NSPanel* panel = NSAlertX11Face::currentPanel();
          ::Window id = panel ? NSWindowX11WindowId(panel) : 0;
          if (place.w || !id || !viewable(id)) return;
          place = onRoot(id);
          NSApplication::sharedApplication()->abortModal();
        });
    cf::CFRunLoopAddTimer(cf::CFRunLoopGetMain(), tick, cf::kCFRunLoopCommonModes);
    alert->runModal();
    cf::CFRunLoopTimerInvalidate(tick);
    cf::CFRelease(tick);
    alert->release();
    return place;
  }
  std::vector<Atom> m_names;
};

// Two top-aligned monitors of 1080 and 1440 rows on one 4480 x 1440 screen
// (XRandR monitors; the test command's Xvfb gives that screen): the display
// list and the windows' places agree. Runs alone (its ctest entry).
TEST_F(X11Monitors, TwoMonitorsOfDifferentHeights) {
  ::Window root = DefaultRootWindow(m_dpy);
  ASSERT_EQ(DisplayWidth(m_dpy, DefaultScreen(m_dpy)), 4480);
  ASSERT_EQ(DisplayHeight(m_dpy, DefaultScreen(m_dpy)), 1440);
  XRRScreenResources* res = XRRGetScreenResources(m_dpy, root);
  ASSERT_TRUE(res && res->noutput > 0);
  // The first takes the screen's output (its automatic monitor goes).
  XRRMonitorInfo* first = XRRAllocateMonitor(m_dpy, 1);
  first->name = XInternAtom(m_dpy, "FIRST", False);
  first->primary = True;
  first->x = 0, first->y = 0, first->width = 1920, first->height = 1080, first->mwidth = 508, first->mheight = 286;
  first->outputs[0] = res->outputs[0];
  XRRSetMonitor(m_dpy, root, first);
  XRRMonitorInfo* second = XRRAllocateMonitor(m_dpy, 0);
  second->name = XInternAtom(m_dpy, "SECOND", False);
  second->primary = False;
  second->x = 1920, second->y = 0, second->width = 2560, second->height = 1440, second->mwidth = 677,
  second->mheight = 381;
  XRRSetMonitor(m_dpy, root, second);
  XSync(m_dpy, False);
  NSScreen::refreshScreens();
  DisplayManager::onDisplayChange();
  ASSERT_EQ(DisplayManager::s_collDisplays.size(), 2u);
  EXPECT_EQ(DisplayManager::s_collDisplays[0].frame, (GP::Rect{0, 0, 1920, 1080}));
  EXPECT_EQ(DisplayManager::s_collDisplays[1].frame, (GP::Rect{1920, 0, 4480, 1440}));
  CocoaTestWindow* w = make();
  ::Window id = NSWindowX11WindowId(w->nsWindow());
  w->getImpl()->setPosition(GP::Point{100, 100}, true);
  int x = -1, y = -1;
  ::Window child;
  EXPECT_TRUE(runUntil([&] {
    XTranslateCoordinates(m_dpy, id, root, 0, 0, &x, &y, &child);
    return viewable(id) && x == 100 && y == 100;
  })) << x << "," << y;
  GP::Point origin{0, 0};
  w->toScreen(origin);
  EXPECT_EQ(origin, (GP::Point{100, 100}));
  XRRDeleteMonitor(m_dpy, root, second->name);
  XRRDeleteMonitor(m_dpy, root, first->name);
  XSync(m_dpy, False);
  XRRFreeMonitors(first);
  XRRFreeMonitors(second);
  XRRFreeScreenResources(res);
  NSScreen::refreshScreens();
  DisplayManager::onDisplayChange();
}

const Layout kLayouts[] = {
    {"primary left", {{0, 0, 1920, 1080}, {1920, 0, 2560, 1440}}, 1},
    {"primary right and lower", {{1920, 280, 1280, 800}, {0, 0, 1920, 1080}}, 0},
    {"primary right, window on the left one", {{1920, 280, 1280, 800}, {0, 0, 1920, 1080}}, 1},
    {"primary below", {{0, 640, 1280, 800}, {0, 0, 2560, 640}}, 1},
    {"three, primary right and lower", {{1920, 280, 1280, 800}, {0, 0, 1920, 1080}, {3200, 0, 1280, 1024}}, 2},
    {"three, primary below in the middle", {{1280, 640, 1280, 800}, {0, 0, 1280, 640}, {2560, 0, 1920, 1440}}, 1},
};


bool inside(const Monitor& r, const Monitor& m) {
  return r.x >= m.x && r.y >= m.y && r.x + r.w <= m.x + m.w && r.y + r.h <= m.y + m.h;
}

void PrintTo(const Layout& layout, std::ostream* os) { *os << layout.name; }

// Each layout in a test of its own: a fresh application and window.
class X11MonitorLayouts : public X11Monitors, public ::testing::WithParamInterface<Layout> {};

TEST_P(X11MonitorLayouts, PlacesAreMeasuredFromThePrimaryMonitorAndTheAlertStaysOnItsWindowsMonitor) {
  ASSERT_EQ(DisplayWidth(m_dpy, DefaultScreen(m_dpy)), 4480);
  ASSERT_EQ(DisplayHeight(m_dpy, DefaultScreen(m_dpy)), 1440);
  const Layout& layout = GetParam();
  SCOPED_TRACE(layout.name);
  ASSERT_NO_FATAL_FAILURE(setMonitors(layout));
  const Monitor& p = layout.monitors[0];
  // The display list (in the framework's order): each monitor measured
  // from the primary's corner.
  ASSERT_EQ(DisplayManager::s_collDisplays.size(), layout.monitors.size());
  for (const Monitor& m : layout.monitors) {
    const GP::Rect want{m.x - p.x, m.y - p.y, m.x - p.x + m.w, m.y - p.y + m.h};
    bool listed = false;
    for (const QZ::UIA::Display& d : DisplayManager::s_collDisplays) listed = listed || d.frame == want;
    EXPECT_TRUE(listed) << "no display at " << want.left << "," << want.top << " to " << want.right << ","
                        << want.bottom;
  }
  // A window's place: where the framework puts it, from the primary's corner.
  CocoaTestWindow* w = make();
  ::Window id = NSWindowX11WindowId(w->nsWindow());
  const Monitor& on = layout.monitors[layout.on];
  const GP::Point place{on.x - p.x + on.w - 627 + 150, on.y - p.y + 40};
  w->getImpl()->setPosition(place, true);
  Monitor now{};
  EXPECT_TRUE(runUntil([&] {
    now = onRoot(id);
    return viewable(id) && now.x == on.x + on.w - 627 + 150 && now.y == on.y + 40;
  })) << now.x << "," << now.y;
  GP::Point origin{0, 0};
  w->toScreen(origin);
  EXPECT_EQ(origin, place);
  // The alert: centred over the window, kept within the window's monitor.
  w->nsWindow()->makeKeyWindow();
  ASSERT_TRUE(runUntil([&] { return w->nsWindow()->isKeyWindow(); }));
  const Monitor q = alertPlace();
  ASSERT_GT(q.w, 0) << "the alert did not show";
  EXPECT_TRUE(inside(q, on)) << q.x << "," << q.y << " " << q.w << "x" << q.h << " not on " << on.x << "," << on.y
                             << " " << on.w << "x" << on.h;
  EXPECT_EQ(q.x + q.w, on.x + on.w) << "pushed back from the monitor's right edge";
  EXPECT_LE(std::abs((q.y + q.h / 2) - (now.y + now.h / 2)), 1) << "centred over the window";
}

INSTANTIATE_TEST_SUITE_P(Each, X11MonitorLayouts, ::testing::ValuesIn(kLayouts));

} // namespace
