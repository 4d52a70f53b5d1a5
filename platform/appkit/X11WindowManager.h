#pragma once
// What the X11 driver asks of the window manager, if one runs: whether one
// runs, whether it names itself (EWMH), and the request to activate a
// window.

#include <X11/Xlib.h>

namespace appkit::DETAIL {

// One client, and only one, redirects the root window's children.
bool x11WindowManagerRuns(Display* display, Window root);

// _NET_SUPPORTING_WM_CHECK on the root names a window that names itself.
// One that has ended leaves the root's property behind, naming a window
// that is gone (the caller traps the error) or no longer names itself.
bool x11WindowManagerNamesItself(Display* display, Window root);

// Sources of an activation request (_NET_ACTIVE_WINDOW).
enum class X11ActivationSource : long { eApplication = 1, ePager = 2 };

// Asks the window manager to activate `window`; `from` is the requester's
// active window (None when there is none).
void x11AskActivation(Display* display, Window root, Window window, X11ActivationSource source, Time time,
                      Window from = None);

} // namespace appkit::DETAIL
