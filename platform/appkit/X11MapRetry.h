#pragma once
// The X11 driver's second asking of a map the window manager lost. A window
// manager may drop a MapRequest that comes while it starts (openbox 3.5
// and 3.6 move the queued events aside while they grab the server, then
// sleep until another event comes): the window stays unmapped, unframed,
// without WM_STATE, and the program would wait for it for ever. A top-level
// window that a window manager has not taken a second after its map is
// mapped again, a few times at most; never without a window manager, where
// the server maps it at once.

#include "corefoundation/CFRunLoop.h"

#include <X11/Xlib.h>

#include <functional>
#include <map>

namespace appkit::DETAIL {

class X11MapRetry {
public:
  // Runs the requests it is given with their errors trapped (a window that
  // another client destroys meanwhile) and tells whether one failed.
  using Trapped = std::function<bool(const std::function<void()>&)>;
  static constexpr int kTries = 4;
  static constexpr double kWaitSeconds = 1.0;

  // `lost` tells whether the connection is gone.
  X11MapRetry(Display* display, Window root, Trapped trapped, std::function<bool()> lost);
  ~X11MapRetry();
  X11MapRetry(const X11MapRetry&) = delete;
  X11MapRetry& operator=(const X11MapRetry&) = delete;

  // The top-level window (not override-redirect) was asked to be mapped.
  void mapped(Window window);
  // It is ordered out, miniaturised or closed: no second asking.
  void withdrawn(Window window);
  // A MapNotify, a ReparentNotify into a frame or a new WM_STATE of a
  // waiting window: it is taken.
  void saw(const XEvent& event);

private:
  struct Waiting {
    corefoundation::CFRunLoopTimerRef timer;
    int tries;
  };
  void due(Window window);
  // Whether a window manager has taken the window: mapped, reparented, or
  // given a WM_STATE.
  bool taken(Window window);

  Display* m_dpy;
  Window m_root;
  Trapped m_trapped;
  std::function<bool()> m_lost;
  Atom m_wmState;
  std::map<Window, Waiting> m_waiting;
};

} // namespace appkit::DETAIL
