/*
 * Reads the screen layout from the X server and turns X's downward y into Cocoa's upward one. Each
 * call of frames() asks again and stores the first screen, whose edges the accessors then give.
 */
#include "appkit/X11Displays.h"

#include "appkit/NSScreenChanges.h"

#include <X11/extensions/Xrandr.h>

namespace appkit::DETAIL {

X11Displays::X11Displays(Display* d, int screen) : m_dpy(d), m_screen(screen) {
  int errorBase = 0, major = 0, minor = 0;
  if (XRRQueryExtension(d, &m_eventBase, &errorBase) && XRRQueryVersion(d, &major, &minor) &&
      (major > 1 || (major == 1 && minor >= 5))) {
    m_randr = true;
    XRRSelectInput(d, RootWindow(d, screen), RRScreenChangeNotifyMask);
  }
  // Called for its side effect: it fills m_first, so the edges are known from the start.
  frames();
}

std::vector<NSRect> X11Displays::xFrames() const {
  std::vector<NSRect> out;
  if (m_randr) {
    int n = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(m_dpy, RootWindow(m_dpy, m_screen), True, &n);
    for (int i = 0; i < n; ++i) {
      const XRRMonitorInfo& m = monitors[i];
      NSRect r = NSMakeRect(m.x, m.y, m.width, m.height);
      if (m.primary) out.insert(out.begin(), r);
      else out.push_back(r);
    }
    if (monitors) XRRFreeMonitors(monitors);
  }
  if (out.empty()) out.push_back(NSMakeRect(0, 0, DisplayWidth(m_dpy, m_screen), DisplayHeight(m_dpy, m_screen)));
  return out;
}

std::vector<NSRect> X11Displays::frames() {
  std::vector<NSRect> out = xFrames();
  m_first = out.front();
  for (NSRect& r : out) {
    r.origin.x -= firstLeft();
    // With a first screen of 1920x1080 at (0, 0), a 1280x1024 one at (1920, 0) gets y = 1080 - 0 -
    // 1024 = 56.
    r.origin.y = firstBottom() - r.origin.y - r.size.height;
  }
  return out;
}

bool X11Displays::filter(XEvent& ev) {
  if (!m_randr || ev.type != m_eventBase + RRScreenChangeNotify) return false;
  // Refreshes the sizes that DisplayWidth and DisplayHeight return, before the change is reported.
  XRRUpdateConfiguration(&ev);
  NSScreenDidChange(coregraphics::kCGDisplaySetModeFlag | coregraphics::kCGDisplayDesktopShapeChangedFlag);
  return true;
}

} // namespace appkit::DETAIL
