#include "appkit/X11ModalStacking.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>

namespace appkit::DETAIL {

namespace {

// Raises of the parent answered without anything the person did in
// between: past them, the parent and the modal window are left as they
// are, so that a window manager that keeps raising the parent again can
// never pass the two to and fro for ever.
constexpr int kRedirectsWithoutInput = 16;

} // namespace

X11ModalStacking::X11ModalStacking(Display* display, Window root, X11EventQueue& events)
    : m_dpy(display), m_root(root), m_events(events), m_timeProperty(XInternAtom(display, "_QZ_TIMESTAMP", False)) {}

void X11ModalStacking::roleChanged(Window window, Window parent) {
  if (parent) {
    m_parents[window] = parent;
    m_redirects = 0;
  } else {
    m_parents.erase(window);
  }
}

bool X11ModalStacking::isParent(Window window) const {
  return std::any_of(m_parents.begin(), m_parents.end(), [&](const auto& p) { return p.second == window; });
}

void X11ModalStacking::saw(const XEvent& ev) {
  switch (ev.type) {
  case KeyPress:
  case KeyRelease:
    if (ev.type == KeyPress) m_redirects = 0;
    m_time = ev.xkey.time;
    break;
  case ButtonPress:
  case ButtonRelease:
    if (ev.type == ButtonPress) m_redirects = 0;
    m_time = ev.xbutton.time;
    break;
  case MotionNotify: m_time = ev.xmotion.time; break;
  case EnterNotify:
  case LeaveNotify: m_time = ev.xcrossing.time; break;
  case PropertyNotify: m_time = ev.xproperty.time; break;
  default: break;
  }
}

bool X11ModalStacking::viewable(Window window) {
  XWindowAttributes a{};
  return XGetWindowAttributes(m_dpy, window, &a) && a.map_state == IsViewable;
}

Window X11ModalStacking::focused() {
  Window f = None;
  int revert = 0;
  XGetInputFocus(m_dpy, &f, &revert);
  return f;
}

Time X11ModalStacking::serverTime(Window window) {
  XChangeProperty(m_dpy, window, m_timeProperty, m_timeProperty, 8, PropModeAppend, nullptr, 0);
  XSync(m_dpy, False);
  // The notice is queued once the server has answered the sync (none comes
  // for a window that went meanwhile): no wait beyond that.
  XEvent ev;
  const Atom atom = m_timeProperty;
  if (!m_events.find(
          [&](const XEvent& e) {
            return e.type == PropertyNotify && e.xproperty.window == window && e.xproperty.atom == atom;
          },
          &ev))
    return m_time;
  m_time = ev.xproperty.time;
  return m_time;
}

void X11ModalStacking::takeFocus(Window window, Time time) {
  if (viewable(window)) XSetInputFocus(m_dpy, window, RevertToParent, time);
}

void X11ModalStacking::parentRaised(Window parent) {
  for (const auto& [modal, owner] : m_parents) {
    if (owner != parent || !viewable(modal)) continue;
    if (m_redirects >= kRedirectsWithoutInput) return;
    ++m_redirects;
    const Time now = serverTime(modal);
    // Raised: directly on a bare server; as a request to the window
    // manager (which raises the frame) under one.
    XRaiseWindow(m_dpy, modal);
    const Window f = focused();
    const bool ours = f == None || f == PointerRoot || f == m_root || f == parent || f == modal;
    // Activated as the application's own request, from its active window:
    // a window manager that stacks by focus (i3) raises it so.
    if (x11WindowManagerRuns(m_dpy, m_root))
      x11AskActivation(m_dpy, m_root, modal, X11ActivationSource::eApplication, now, parent);
    // The keyboard too, when the program has it (or nobody does): never
    // taken from another client's window.
    if (ours && f != modal) takeFocus(modal, now);
    XFlush(m_dpy);
    return;
  }
}

void X11ModalStacking::hiding(Window window) {
  auto it = m_parents.find(window);
  if (it == m_parents.end() || focused() != window || !viewable(it->second)) return;
  const Window parent = it->second;
  // At the server's time now, not the answer's: a focus request of the
  // program's own made since (at the server's time then), or the revert
  // of the focus when the window left the screen, would make the answer's
  // too old, and the server would drop the request.
  if (!x11WindowManagerRuns(m_dpy, m_root)) {
    XSetInputFocus(m_dpy, parent, RevertToParent, serverTime(window));
    return;
  }
  // Under a window manager the modal window leaves the screen here (the
  // caller's unmap or destruction follows), and the window manager is
  // asked to activate the parent, as the application's request from the
  // modal window.
  XUnmapWindow(m_dpy, window);
  const Time now = serverTime(window);
  // One that names itself (EWMH) decides the focus when a window it
  // manages goes: it gives the keyboard to the owner of a transient that
  // goes, or to what it is asked to activate. A focus request of the
  // program's own would come while it still handles the modal window:
  // after one, spectrwm (which obeys no application's activation) gives
  // the keyboard to a window of its own when the modal window goes.
  // One that does not name itself (twm) leaves the keyboard where the
  // server put it, on none: the program gives it back itself.
  if (!x11WindowManagerNamesItself(m_dpy, m_root)) XSetInputFocus(m_dpy, parent, RevertToParent, now);
  x11AskActivation(m_dpy, m_root, parent, X11ActivationSource::eApplication, now, window);
}

void X11ModalStacking::closed(Window window) { m_parents.erase(window); }

std::vector<Window> X11ModalStacking::ownersFirst(Display* display, std::vector<Window> windows) {
  std::vector<Window> owners;
  for (Window w : windows) {
    Window owner = None;
    owners.push_back(XGetTransientForHint(display, w, &owner) ? owner : None);
  }
  auto listed = [&](Window w) { return std::find(windows.begin(), windows.end(), w) != windows.end(); };
  std::vector<Window> out;
  std::vector<bool> placed(windows.size(), false);
  // Those that belong to no other window of the list first, then in rounds
  // those whose owner is placed; a loop of owners keeps its own order.
  for (bool more = true; more;) {
    more = false;
    for (std::size_t i = 0; i < windows.size(); ++i) {
      if (placed[i]) continue;
      const Window o = owners[i];
      if (o == None || o == windows[i] || !listed(o) ||
          std::find(out.begin(), out.end(), o) != out.end()) {
        out.push_back(windows[i]);
        placed[i] = more = true;
      }
    }
  }
  for (std::size_t i = 0; i < windows.size(); ++i)
    if (!placed[i]) out.push_back(windows[i]);
  return out;
}

} // namespace appkit::DETAIL
