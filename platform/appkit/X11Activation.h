#pragma once
// The X11 driver's bringing forward of another process's windows under a
// window manager: what the window manager made of the request.

#include "appkit/NSWindowServer.h"

#include <X11/Xlib.h>

#include <vector>

namespace appkit::DETAIL {

// Made before the request is sent, so that a mark the windows had already
// does not pass for the window manager's answer.
class X11ActivationWatch {
public:
  X11ActivationWatch(Display* display, Window root, std::vector<Window> windows);
  // Waits, within a short limit on the platform clock, until the window
  // manager has made one of the windows the active one or newly marked one
  // as wanting attention (_NET_WM_STATE_DEMANDS_ATTENTION, as a window on
  // another desktop gets instead of being activated). eAsked when it did
  // neither in time. The caller traps the errors of windows that go.
  Activation await();

private:
  bool active();
  bool marked();
  Display* m_dpy;
  Window m_root;
  std::vector<Window> m_windows;
  bool m_markedBefore = false;
};

} // namespace appkit::DETAIL
