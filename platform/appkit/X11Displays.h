#pragma once
// The X11 driver's screens: the XRandR monitors when the server has them
// (the primary one first), else the default screen; screen changes
// (RRScreenChangeNotify) are reported as screen changes.

#include "appkit/AppKitDefines.h"

#include <X11/Xlib.h>

#include <vector>

namespace appkit::DETAIL {

class X11Displays {
public:
  X11Displays(Display* display, int screen);
  // The screens' frames in Cocoa coordinates (the root window's height is
  // the top edge).
  std::vector<NSRect> frames() const;
  // Takes the XRandR events; true when the event was one.
  bool filter(XEvent& event);

private:
  Display* m_dpy;
  int m_screen;
  bool m_randr = false;
  int m_eventBase = 0;
};

} // namespace appkit::DETAIL
