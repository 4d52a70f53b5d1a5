#pragma once
// The X11 driver's keeping of a modal window (the quit question) with the
// window it belongs to, its parent, as a toolkit keeps a dialog with the
// window it blocks: while the modal window shows, a raise or an activation
// of the parent (a click, another client's request, a second start) puts
// the modal window back above it with the keyboard; when the modal window
// goes while it has the keyboard, the keyboard goes back to the parent,
// with or without a window manager (one is asked to activate the parent;
// one that speaks EWMH is left to give the keyboard itself).

#include "appkit/X11EventQueue.h"
#include "appkit/X11WindowManager.h"

#include <X11/Xlib.h>

#include <map>
#include <vector>

namespace appkit::DETAIL {

class X11ModalStacking {
public:
  // The events are the driver's queue, where the server's time is found.
  X11ModalStacking(Display* display, Window root, X11EventQueue& events);

  // The window is a modal window of `parent` from now on; 0: of none.
  void roleChanged(Window window, Window parent);
  // Whether the window is a modal window or the parent of one.
  bool isModal(Window window) const { return m_parents.count(window) != 0; }
  bool isParent(Window window) const;
  // The latest server time the events carry (the fallback of a request
  // for which the server's time cannot be had).
  void saw(const XEvent& event);
  // The parent came above the modal window (its visibility changed to
  // unobscured: a raise by anyone, through any frame) or took the focus
  // (a click, an activation): its modal window that shows goes above it
  // and takes the keyboard. The caller traps the errors of windows that go.
  void parentRaised(Window parent);
  // The modal window is about to be hidden or closed: when it has the
  // keyboard, the keyboard goes to its parent, not to the root window or
  // to none (where the server and window managers would leave it). The
  // caller traps the errors of windows that go.
  void hiding(Window window);
  void closed(Window window);

  // Windows to be raised one after the other (a second start's) in an
  // order that leaves each modal window above its parent: a window
  // transient for another of them comes after it.
  static std::vector<Window> ownersFirst(Display* display, std::vector<Window> windows);

private:
  bool viewable(Window window);
  Window focused();
  // The server's time now (a property of the window appended to; its
  // notice carries the time), for a request that answers no event of the
  // person's.
  Time serverTime(Window window);
  void takeFocus(Window window, Time time);

  Display* m_dpy;
  Window m_root;
  X11EventQueue& m_events;
  std::map<Window, Window> m_parents; // modal window -> its parent
  Time m_time = CurrentTime;          // of the latest event that carried one
  int m_redirects = 0;                // parent raises answered since the person last did something
  Atom m_timeProperty;
};

} // namespace appkit::DETAIL
