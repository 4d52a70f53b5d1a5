// Two monitors of different heights on one X screen (XRandR monitors): the
// display list and the windows' places measured from the first one.

#include "CocoaFixture.h"
#include "X11Fixture.h"

#include <uia/Display.h>

#include "appkit/NSScreen.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

using namespace QZ::UIA;
using namespace QZ::UIA::TEST;
using namespace appkit;
namespace GP = QZ::GP;

namespace {

using X11Monitors = X11ServerTest<CocoaAppTest>;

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

} // namespace
