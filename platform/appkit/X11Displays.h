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
  // The first screen's edges in X coordinates, as the last question found
  // them: Cocoa's x and y are 0 at its left and bottom edges.
  double firstLeft() const { return m_first.origin.x; }
  double firstTop() const { return m_first.origin.y; }
  double firstBottom() const { return m_first.origin.y + m_first.size.height; }
  // Takes the XRandR events; true when the event was one.
  bool filter(XEvent& event);

private:
  Display* m_dpy;
  int m_screen;
  bool m_randr = false;
  int m_eventBase = 0;
  NSRect m_first{}; // in X coordinates
  // The screens in X coordinates, the first screen first.
  std::vector<NSRect> xFrames() const;
};

} // namespace appkit::DETAIL
