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
  // The screens' frames in Cocoa coordinates: origin at the first screen's
  // bottom-left corner, y upward. Asks the server again.
  std::vector<NSRect> frames();
  // The first screen's bottom edge in X coordinates (where Cocoa's y is 0),
  // as the last question found it.
  double firstBottom() const { return m_firstBottom; }
  // Takes the XRandR events; true when the event was one.
  bool filter(XEvent& event);

private:
  Display* m_dpy;
  int m_screen;
  bool m_randr = false;
  int m_eventBase = 0;
  double m_firstBottom = 0;
  // The screens in X coordinates, the first screen first.
  std::vector<NSRect> xFrames() const;
};

} // namespace appkit::DETAIL
