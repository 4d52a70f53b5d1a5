/*
 * Stateless queries and one request, all made through the root window. Running and naming itself
 * are separate tests: a manager can redirect the root's children without setting the EWMH
 * property. Errors are left to the caller's handler.
 */
#include "appkit/X11WindowManager.h"

#include <X11/Xatom.h>

namespace appkit::DETAIL {

namespace {

Window supportingWindow(Display* dpy, Window window, Atom check) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  Window named = None;
  // Exactly one window is accepted: a second value would leave 4 bytes in after. Xlib hands over
  // format 32 items as longs, even where a long has 64 bits.
  if (XGetWindowProperty(dpy, window, check, 0, 1, False, XA_WINDOW, &type, &format, &items, &after, &data) ==
          Success &&
      data && type == XA_WINDOW && format == 32 && items == 1 && after == 0)
    named = static_cast<Window>(*reinterpret_cast<long*>(data));
  if (data) XFree(data);
  return named;
}

} // namespace

bool x11WindowManagerRuns(Display* display, Window root) {
  XWindowAttributes a{};
  // all_event_masks joins the selections of all clients; your_event_mask would show just this
  // connection's.
  return XGetWindowAttributes(display, root, &a) && (a.all_event_masks & SubstructureRedirectMask);
}

bool x11WindowManagerNamesItself(Display* display, Window root) {
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  const Window w = supportingWindow(display, root, check);
  return w != None && supportingWindow(display, w, check) == w;
}

void x11AskActivation(Display* display, Window root, Window window, X11ActivationSource source, Time time,
                      Window from) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(source);
  e.xclient.data.l[1] = static_cast<long>(time);
  e.xclient.data.l[2] = static_cast<long>(from);
  XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

} // namespace appkit::DETAIL
