/*
 * Keeps one repeating run-loop timer for each window whose map is unconfirmed. A map request
 * starts the wait, and an event showing the window taken, or the caller's withdrawal, ends it. At
 * each firing the server itself is asked for the window's state, and the map is repeated only if
 * nobody has taken it. An entry holds its timer's creation reference, so whatever drops an entry
 * must also invalidate and release the timer.
 */
#include "appkit/X11MapRetry.h"

#include "appkit/X11WindowManager.h"

#include <X11/Xatom.h>

namespace appkit::DETAIL {

namespace cf = corefoundation;

X11MapRetry::X11MapRetry(Display* display, Window root, Trapped trapped, std::function<bool()> lost)
    : m_dpy(display), m_root(root), m_trapped(std::move(trapped)), m_lost(std::move(lost)),
      m_wmState(XInternAtom(display, "WM_STATE", False)) {}

// The timer handlers capture this, so they must be invalidated before the object goes.
X11MapRetry::~X11MapRetry() {
  for (auto& [window, waiting] : m_waiting) {
    cf::CFRunLoopTimerInvalidate(waiting.timer);
    cf::CFRelease(waiting.timer);
  }
}

void X11MapRetry::mapped(Window window) {
  // A window already waiting keeps its timer and its count of tries.
  if (m_waiting.count(window) || m_lost() || !x11WindowManagerRuns(m_dpy, m_root)) return;
  // In the common modes: a modal run (the quit question) may be what waits.
  cf::CFRunLoopTimerRef timer =
      cf::CFRunLoopTimerCreateWithHandler(nullptr, cf::CFAbsoluteTimeGetCurrent() + kWaitSeconds, kWaitSeconds, 0, 0,
                                          [this, window](cf::CFRunLoopTimerRef) { due(window); });
  cf::CFRunLoopAddTimer(cf::CFRunLoopGetMain(), timer, cf::kCFRunLoopCommonModes);
  m_waiting[window] = {timer, 0};
}

void X11MapRetry::withdrawn(Window window) {
  auto it = m_waiting.find(window);
  if (it == m_waiting.end()) return;
  cf::CFRunLoopTimerInvalidate(it->second.timer);
  cf::CFRelease(it->second.timer);
  m_waiting.erase(it);
}

void X11MapRetry::saw(const XEvent& event) {
  if (event.type == MapNotify) withdrawn(event.xmap.window);
  else if (event.type == ReparentNotify && event.xreparent.parent != m_root) withdrawn(event.xreparent.window);
  else if (event.type == PropertyNotify && event.xproperty.atom == m_wmState && event.xproperty.state == PropertyNewValue)
    withdrawn(event.xproperty.window);
}

void X11MapRetry::due(Window window) {
  auto it = m_waiting.find(window);
  if (it == m_waiting.end()) return;
  bool again = false;
  if (!m_lost() && x11WindowManagerRuns(m_dpy, m_root)) {
    const bool failed = m_trapped([&] {
      if (taken(window)) return;
      // The window is still unmapped: the map goes to the window manager
      // as a new MapRequest.
      XMapWindow(m_dpy, window);
      again = true;
    });
    // A failed request ends the wait instead of using up another try.
    again = again && !failed;
  }
  // Looked up afresh, since the entry may have gone while the callbacks ran.
  it = m_waiting.find(window);
  if (it == m_waiting.end()) return;
  // With kTries at 4, firings one to three leave the count at 1 to 3 and keep the timer; the
  // fourth maps once more, then ends the wait.
  if (again && ++it->second.tries < kTries) {
    XFlush(m_dpy);
    return;
  }
  withdrawn(window);
}

bool X11MapRetry::taken(Window window) {
  XWindowAttributes a{};
  if (!XGetWindowAttributes(m_dpy, window, &a)) return true; // gone: nothing to ask for
  if (a.map_state != IsUnmapped) return true;
  Window rootOut = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(m_dpy, window, &rootOut, &parent, &children, &count)) return true;
  if (children) XFree(children);
  if (parent != m_root) return true;
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  // A read of length zero fetches no data: a type other than None is enough to show the property
  // exists.
  const bool state = XGetWindowProperty(m_dpy, window, m_wmState, 0, 0, False, AnyPropertyType, &type, &format,
                                        &items, &after, &data) == Success &&
                     type != None;
  if (data) XFree(data);
  return state;
}

} // namespace appkit::DETAIL
