/*
 * Polls window properties to learn how a window manager answered a request to bring windows
 * forward. The constructor notes whether one of them is already marked, so the object has to exist
 * before the request goes out; await() then compares each new reading with that note until there
 * is an answer or time runs out.
 */
#include "appkit/X11Activation.h"

#include <libsystem/Clock.h>

#include <X11/Xatom.h>

#include <algorithm>
#include <chrono>

namespace appkit::DETAIL {

namespace {

// A window manager answers in a few milliseconds, even on a busy machine;
// one that does not answer at all delays only the end of the start that
// asked.
constexpr auto kAnswerLimit = std::chrono::seconds(5);
constexpr auto kAnswerPoll = std::chrono::milliseconds(10);

// An absent property, or one not of format 32, gives an empty list. Xlib hands format-32 items
// over as an array of long, even where long has 64 bits, hence the cast to long*.
std::vector<Atom> atomsOf(Display* dpy, Window w, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<Atom> out;
  if (XGetWindowProperty(dpy, w, property, 0, 1024, False, AnyPropertyType, &type, &format, &items, &after, &data) ==
          Success &&
      data && format == 32)
    for (unsigned long i = 0; i < items; ++i) out.push_back(static_cast<Atom>(reinterpret_cast<long*>(data)[i]));
  if (data) XFree(data);
  return out;
}

} // namespace

X11ActivationWatch::X11ActivationWatch(Display* display, Window root, std::vector<Window> windows)
    : m_dpy(display), m_root(root), m_windows(std::move(windows)) {
  m_markedBefore = marked();
}

bool X11ActivationWatch::active() {
  const std::vector<Atom> now = atomsOf(m_dpy, m_root, XInternAtom(m_dpy, "_NET_ACTIVE_WINDOW", False));
  return !now.empty() && std::find(m_windows.begin(), m_windows.end(), static_cast<Window>(now[0])) != m_windows.end();
}

bool X11ActivationWatch::marked() {
  const Atom state = XInternAtom(m_dpy, "_NET_WM_STATE", False);
  const Atom attention = XInternAtom(m_dpy, "_NET_WM_STATE_DEMANDS_ATTENTION", False);
  for (Window w : m_windows) {
    const std::vector<Atom> now = atomsOf(m_dpy, w, state);
    if (std::find(now.begin(), now.end(), attention) != now.end()) return true;
  }
  return false;
}

Activation X11ActivationWatch::await() {
  const auto limit = libsystem::clock::now() + kAnswerLimit;
  for (;;) {
    XSync(m_dpy, False);
    if (active()) return Activation::eBroughtForward;
    const bool mark = marked();
    if (mark && !m_markedBefore) return Activation::eMarkedForAttention;
    // At the limit an old mark counts too; eAsked is left for windows without a mark.
    if (libsystem::clock::now() >= limit) return mark ? Activation::eMarkedForAttention : Activation::eAsked;
    libsystem::clock::sleepFor(kAnswerPoll);
  }
}

} // namespace appkit::DETAIL
