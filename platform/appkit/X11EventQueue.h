#pragma once
// The X11 driver's events, read by the driver itself rather than by Xlib:
// XCB owns the connection's event queue. Xlib's XPending, XNextEvent and
// XFlush read the socket until it is empty; a client that sends without end
// (a flood of _NET_WM_PING) keeps it from ever being empty, and the run loop
// from ever getting its turn. Here an event taken reads the socket once at
// most, so a batch of them is bounded, whatever the stream brings.
//
// Xlib's requests go on as before: with XCB owning the events, Xlib has
// their errors set aside and hands them to the error handler at its next
// round trip (XSync, a reply). The few errors that reach the event queue
// (those of requests made through XCB) go to the handler given here.

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <unordered_map>

namespace appkit::DETAIL {

class X11EventQueue {
public:
  using ErrorHandler = int (*)(Display*, XErrorEvent*);
  // Takes the connection's events from Xlib: call before any is read.
  X11EventQueue(Display* display, ErrorHandler onError);

  // The next event: one already read, else, with `read`, one from a single
  // read of the socket at most. False when there is none (or the
  // connection has failed: broken()).
  bool next(XEvent& event, bool read);
  // Whether an event has been read and not taken (the socket is not read).
  bool pending();
  // The first event already read that matches, taken out of the queue with
  // `take`, else left; the socket is not read. Events a round trip (XSync)
  // has read count.
  bool find(const std::function<bool(const XEvent&)>& match, XEvent* taken);
  // Whether the connection has failed (the server went, or a fault of the
  // stream).
  bool broken() const;
  // A window manager's _NET_WM_PING (WM_PROTOCOLS) for a window that has
  // one waiting in the queue replaces the waiting one's stamp, where it
  // waits: only the latest ping of a window wants an answer, and a client
  // that pings without end is kept up with, its backlog never growing.
  void answerOnlyTheLatestPing(Atom protocols, Atom ping);
  // The serial of the latest request the server had processed when it sent
  // the events (and errors) read so far: the latest serial they carry.
  unsigned long processed() const { return m_processed; }
  // The windows with a ping waiting (tests).
  std::size_t waitingPingsForTesting() const { return m_pings.size(); }

private:
  struct Entry {
    XEvent event;
    bool taken; // by find(), where it was
  };
  // The events XCB has read into its own queue, moved into this one.
  void takeRead();
  // One event of the wire into the queue, as convert() gives it, or into
  // the waiting ping of its window.
  void add(xcb_generic_event_t* wire);
  // The entries find() took, off the front.
  void dropTaken();
  // The event of the entry at `index` is handed out: a ping waits no more.
  void handedOut(const XEvent& event, std::uint64_t index);
  // An event of the wire as Xlib gives it (its own conversion, extensions'
  // included); false for one that gives none (an error, which goes to the
  // handler, or an event Xlib keeps to itself).
  bool convert(xcb_generic_event_t* wire, XEvent& event);

  Display* m_dpy;
  xcb_connection_t* m_conn;
  ErrorHandler m_onError;
  std::deque<Entry> m_read;
  std::uint64_t m_first = 0; // the number of entries ever taken off the front: the front's index
  Atom m_protocols = None, m_ping = None;
  std::unordered_map<Window, std::uint64_t> m_pings; // a window's waiting ping: its index
  unsigned long m_processed = 0;
};

} // namespace appkit::DETAIL
