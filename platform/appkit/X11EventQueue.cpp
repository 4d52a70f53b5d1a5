#include "appkit/X11EventQueue.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

// Xlib's converters of wire events (XESetWireToEvent) and its request
// numbers; the header defines min and max as macros.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace appkit::DETAIL {

X11EventQueue::X11EventQueue(Display* display, ErrorHandler onError)
    : m_dpy(display), m_conn(XGetXCBConnection(display)), m_onError(onError) {
  XSetEventQueueOwner(display, XCBOwnsEventQueue);
}

bool X11EventQueue::broken() const { return xcb_connection_has_error(m_conn) != 0; }

void X11EventQueue::answerOnlyTheLatestPing(Atom protocols, Atom ping) {
  m_protocols = protocols;
  m_ping = ping;
}

bool X11EventQueue::next(XEvent& event, bool read) {
  dropTaken();
  if (m_read.empty()) {
    // One read at most: xcb_poll_for_event reads the socket only when its
    // own queue is empty, and once.
    if (read && !broken())
      if (xcb_generic_event_t* wire = xcb_poll_for_event(m_conn)) {
        add(wire);
        std::free(wire);
      }
    takeRead();
  }
  if (m_read.empty()) return false;
  event = m_read.front().event;
  handedOut(event, m_first);
  m_read.pop_front();
  ++m_first;
  return true;
}

bool X11EventQueue::pending() {
  takeRead();
  dropTaken();
  return !m_read.empty();
}

bool X11EventQueue::find(const std::function<bool(const XEvent&)>& match, XEvent* taken) {
  takeRead();
  for (std::size_t i = 0; i < m_read.size(); ++i) {
    Entry& e = m_read[i];
    if (e.taken || !match(e.event)) continue;
    if (taken) {
      *taken = e.event;
      e.taken = true;
      handedOut(e.event, m_first + i);
    }
    return true;
  }
  return false;
}

void X11EventQueue::handedOut(const XEvent& event, std::uint64_t index) {
  if (event.type != ClientMessage) return;
  auto it = m_pings.find(event.xclient.window);
  if (it != m_pings.end() && it->second == index) m_pings.erase(it);
}

void X11EventQueue::dropTaken() {
  while (!m_read.empty() && m_read.front().taken) {
    m_read.pop_front();
    ++m_first;
  }
}

void X11EventQueue::takeRead() {
  if (broken()) return;
  while (xcb_generic_event_t* wire = xcb_poll_for_queued_event(m_conn)) {
    add(wire);
    std::free(wire);
  }
}

namespace {
// A 32-bit sequence number of the wire as the full serial of Xlib's
// requests, which are numbered on 64 bits.
unsigned long widen(Display* dpy, std::uint32_t sequence) {
  const std::uint64_t next = NextRequest(dpy);
  std::uint64_t serial = (next & ~std::uint64_t{0xFFFFFFFF}) | sequence;
  if (serial > next && next > 0xFFFFFFFF) serial -= std::uint64_t{1} << 32;
  return static_cast<unsigned long>(serial);
}
} // namespace

void X11EventQueue::add(xcb_generic_event_t* wire) {
  // What the server had processed when it sent this (a keymap notice has no
  // sequence number: its bytes are keys).
  if ((wire->response_type & 0x7F) != KeymapNotify)
    m_processed = std::max(m_processed, widen(m_dpy, wire->full_sequence));
  const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(wire);
  const bool ping = m_ping != None && (wire->response_type & 0x7F) == XCB_CLIENT_MESSAGE && message->format == 32 &&
                    message->type == m_protocols && message->data.data32[0] == m_ping;
  if (ping) {
    auto it = m_pings.find(message->window);
    if (it != m_pings.end() && it->second >= m_first && it->second - m_first < m_read.size()) {
      Entry& waiting = m_read[it->second - m_first];
      if (!waiting.taken) {
        // As Xlib gives a format-32 message's data: five signed longs.
        for (int i = 0; i < 5; ++i)
          waiting.event.xclient.data.l[i] = static_cast<long>(static_cast<std::int32_t>(message->data.data32[i]));
        return;
      }
    }
  }
  XEvent event;
  if (!convert(wire, event)) return;
  m_read.push_back({event, false});
  if (ping) m_pings[message->window] = m_first + m_read.size() - 1;
}

bool X11EventQueue::convert(xcb_generic_event_t* wire, XEvent& event) {
  const int type = wire->response_type & 0x7F;
  if (type == 0) {
    const auto* e = reinterpret_cast<const xcb_generic_error_t*>(wire);
    XErrorEvent x{};
    x.type = 0;
    x.display = m_dpy;
    x.resourceid = e->resource_id;
    x.serial = widen(m_dpy, e->full_sequence);
    x.error_code = e->error_code;
    x.request_code = e->major_code;
    x.minor_code = e->minor_code;
    if (m_onError) m_onError(m_dpy, &x);
    return false;
  }
  // Events of the generic kind (XInput 2 and the like) are never asked for.
  if (type == GenericEvent) return false;
  // Xlib's converter for the type, its extensions' (XKB, RandR) included;
  // asked for by setting it, so it is set back at once.
  auto proc = XESetWireToEvent(m_dpy, type, nullptr);
  XESetWireToEvent(m_dpy, type, proc);
  if (!proc) return false;
  // The converter takes the event's 16-bit sequence number as the latest
  // request the server has processed, and tells of a lost sequence when it
  // is older than what Xlib has seen by then (replies it read meanwhile):
  // it is given Xlib's own, and the event its serial afterwards. A keymap
  // notice has no sequence number: its bytes are keys.
  const bool numbered = type != KeymapNotify;
  if (numbered) wire->sequence = static_cast<std::uint16_t>(LastKnownRequestProcessed(m_dpy));
  event = XEvent{};
  if (!proc(m_dpy, &event, reinterpret_cast<xEvent*>(wire))) return false;
  if (numbered) event.xany.serial = widen(m_dpy, wire->full_sequence);
  return true;
}

} // namespace appkit::DETAIL
