// Another client that sends to the program's window without end: the run
// loop's other sources are still heard, the window's pings are still
// answered, the latest one last, and what the driver keeps for them stays
// as small after many as after a few.

#include "CocoaFixture.h"
#include "X11Fixture.h"

#include "appkit/NSWindowServer.h"
#include "appkit/X11EventQueue.h"
#include "corefoundation/CFRunLoop.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

using namespace QZ::UIA::TEST;
using namespace appkit;
namespace cf = corefoundation;

namespace {

using X11Flood = X11ServerTest<CocoaAppTest>;

// A few events' worth of the book of answered requests: one a ping would
// be thousands here.
constexpr std::size_t kSmallBook = 16;

// A client of its own that pings the window as fast as the server takes
// it, until told to stop or until only a hang would have kept it going.
class PingFlood {
public:
  explicit PingFlood(::Window window) : m_thread([this, window] { run(window); }) {}
  ~PingFlood() {
    m_stop = true;
    m_thread.join();
  }
  PingFlood(const PingFlood&) = delete;
  PingFlood& operator=(const PingFlood&) = delete;

  void stop() { m_stop = true; }
  unsigned long sent() const { return m_sent; }
  bool ranOut() const { return m_ranOut; }
  // Whether the flood is over; the stamp of its last ping then.
  bool finished() const { return m_finished; }
  long last() const { return m_last; }

private:
  void run(::Window window) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
      m_finished = true;
      return;
    }
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "_NET_WM_PING", False));
    e.xclient.data.l[2] = static_cast<long>(window);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    long n = 0;
    while (!m_stop) {
      e.xclient.data.l[1] = ++n;
      XSendEvent(d, window, False, NoEventMask, &e);
      if (n % 1000 == 0) {
        XSync(d, False);
        m_sent = static_cast<unsigned long>(n);
        if (std::chrono::steady_clock::now() > limit) {
          m_ranOut = true;
          break;
        }
      }
    }
    XSync(d, False);
    m_last = n;
    XCloseDisplay(d);
    m_finished = true;
  }

  std::atomic<bool> m_stop{false}, m_ranOut{false}, m_finished{false};
  std::atomic<unsigned long> m_sent{0};
  std::atomic<long> m_last{0};
  std::thread m_thread;
};

TEST_F(X11Flood, AClientThatPingsWithoutEndLeavesTheRunLoopItsOtherSourcesAndIsAnswered) {
  CocoaTestWindow* w = make();
  const ::Window id = NSWindowX11WindowId(w->nsWindow());
  ASSERT_TRUE(runUntil([&] { return viewable(id); }));
  // The answers go to the root window, where this client hears them.
  XSelectInput(m_dpy, DefaultRootWindow(m_dpy), SubstructureNotifyMask);
  XSync(m_dpy, False);
  const Atom ping = XInternAtom(m_dpy, "_NET_WM_PING", False);

  PingFlood flood(id);
  ASSERT_TRUE(runUntil([&] { return flood.sent() >= 20000; })) << "the other client could not flood";
  // A timer due now, while the flood goes on: the loop reaches it between
  // two batches of events, not when the flood is over.
  bool fired = false;
  bool duringFlood = false;
  cf::CFRunLoopTimerRef timer =
      cf::CFRunLoopTimerCreateWithHandler(nullptr, cf::CFAbsoluteTimeGetCurrent(), 0, 0, 0, [&](cf::CFRunLoopTimerRef) {
        fired = true;
        duringFlood = !flood.ranOut();
        flood.stop();
      });
  cf::CFRunLoopAddTimer(cf::CFRunLoopGetMain(), timer, cf::kCFRunLoopCommonModes);
  EXPECT_TRUE(runUntil([&] { return fired; }));
  cf::CFRunLoopTimerInvalidate(timer);
  cf::CFRelease(timer);
  EXPECT_TRUE(duringFlood) << "the timer was heard only once the flood had stopped";
  flood.stop();
  while (!flood.finished()) std::this_thread::yield();
  ASSERT_GT(flood.last(), 0);

  // The latest ping is answered (those before it that waited with it need
  // not be). This client's connection is no source of the loop: a tick
  // looks at it.
  bool answered = false;
  cf::CFRunLoopTimerRef tick = cf::CFRunLoopTimerCreateWithHandler(
      nullptr, cf::CFAbsoluteTimeGetCurrent() + 0.01, 0.01, 0, 0, [](cf::CFRunLoopTimerRef) {});
  cf::CFRunLoopAddTimer(cf::CFRunLoopGetMain(), tick, cf::kCFRunLoopCommonModes);
  EXPECT_TRUE(runUntil([&] {
    while (XPending(m_dpy)) {
      XEvent e;
      XNextEvent(m_dpy, &e);
      if (e.type == ClientMessage && static_cast<Atom>(e.xclient.data.l[0]) == ping &&
          e.xclient.data.l[1] == flood.last())
        answered = true;
    }
    return answered;
  })) << "the last ping was never answered";
  cf::CFRunLoopTimerInvalidate(tick);
  cf::CFRelease(tick);
}

// The X errors' book of requests made for the window's events (kept until
// the server has shown them processed, for the errors of a window another
// client destroys) stays small however long the pings come, although no
// reply comes meanwhile. Here the answers of a flood, one after another,
// make one range of requests.
TEST_F(X11Flood, ThePingsOfAFloodLeaveTheBookOfAnsweredRequestsSmall) {
  CocoaTestWindow* w = make();
  const ::Window id = NSWindowX11WindowId(w->nsWindow());
  ASSERT_TRUE(runUntil([&] { return viewable(id); }));
  PingFlood flood(id);
  std::size_t most = 0;
  for (unsigned long sent : {10000UL, 50000UL}) {
    ASSERT_TRUE(runUntil([&] {
      most = std::max(most, NSWindowServerX11AnsweredRequestsForTesting());
      return flood.sent() >= sent || flood.ranOut();
    }));
    ASSERT_FALSE(flood.ranOut()) << "the other client could not flood";
    EXPECT_LE(most, kSmallBook) << "after " << sent << " pings";
  }
}

// Here pings come one by one, each once the one before has been answered,
// with a request of the program's own between them (a title set), so that
// the ranges do not meet: each ping shows the answers before it processed.
TEST_F(X11Flood, PingsAnsweredOneByOneBetweenRequestsOfTheProgramsOwnLeaveTheBookSmall) {
  CocoaTestWindow* w = make();
  const ::Window id = NSWindowX11WindowId(w->nsWindow());
  ASSERT_TRUE(runUntil([&] { return viewable(id); }));
  XSelectInput(m_dpy, DefaultRootWindow(m_dpy), SubstructureNotifyMask);
  XSync(m_dpy, False);
  const Atom protocols = XInternAtom(m_dpy, "WM_PROTOCOLS", False), ping = XInternAtom(m_dpy, "_NET_WM_PING", False);
  // This client's connection is no source of the loop: a tick looks at it.
  cf::CFRunLoopTimerRef tick = cf::CFRunLoopTimerCreateWithHandler(
      nullptr, cf::CFAbsoluteTimeGetCurrent() + 0.01, 0.01, 0, 0, [](cf::CFRunLoopTimerRef) {});
  cf::CFRunLoopAddTimer(cf::CFRunLoopGetMain(), tick, cf::kCFRunLoopCommonModes);
  long stamp = 0;
  for (long upTo : {100L, 1000L}) {
    while (stamp < upTo) {
      // A request of the program's own (no reply) between two answers.
      w->nsWindow()->setTitle(NSString::stringWithUTF8String(stamp % 2 ? "Odd" : "Even"));
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = id;
      e.xclient.message_type = protocols;
      e.xclient.format = 32;
      e.xclient.data.l[0] = static_cast<long>(ping);
      e.xclient.data.l[1] = ++stamp;
      e.xclient.data.l[2] = static_cast<long>(id);
      XSendEvent(m_dpy, id, False, NoEventMask, &e);
      XFlush(m_dpy);
      bool answered = false;
      ASSERT_TRUE(runUntil([&] {
        while (XPending(m_dpy)) {
          XEvent got;
          XNextEvent(m_dpy, &got);
          if (got.type == ClientMessage && static_cast<Atom>(got.xclient.data.l[0]) == ping &&
              got.xclient.data.l[1] == stamp)
            answered = true;
        }
        return answered;
      })) << "ping " << stamp << " was never answered";
    }
    EXPECT_LE(NSWindowServerX11AnsweredRequestsForTesting(), kSmallBook) << "after " << upTo << " pings";
  }
  cf::CFRunLoopTimerInvalidate(tick);
  cf::CFRelease(tick);
}

// The event queue keeps a window's waiting ping (to give it a newer one's
// stamp) only while it waits: once taken, by next() or by find(), it is
// forgotten, however many windows have pinged.
TEST(X11EventQueuePings, ATakenPingIsForgotten) {
  ::Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  ::Display* sender = XOpenDisplay(nullptr);
  ASSERT_NE(sender, nullptr);
  {
    appkit::DETAIL::X11EventQueue queue(d, nullptr);
    const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False), ping = XInternAtom(d, "_NET_WM_PING", False);
    queue.answerOnlyTheLatestPing(protocols, ping);
    // Sent to this window, they reach its maker, whatever window they name.
    const ::Window target = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSync(d, False);
    auto isPing = [&](const XEvent& e) {
      return e.type == ClientMessage && e.xclient.message_type == protocols &&
             static_cast<Atom>(e.xclient.data.l[0]) == ping;
    };
    struct Case {
      const char* name;
      bool byFind;
    };
    for (const Case& c : {Case{"taken by next()", false}, Case{"taken by find()", true}}) {
      SCOPED_TRACE(c.name);
      for (long count : {1000L, 10000L}) {
        SCOPED_TRACE(count);
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.message_type = protocols;
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(ping);
        for (long i = 0; i < count; ++i) {
          e.xclient.window = static_cast<::Window>(0x7000000 + i); // a window each
          e.xclient.data.l[1] = i;
          XSendEvent(sender, target, False, NoEventMask, &e);
        }
        XSync(sender, False);
        XSync(d, False); // reads them all on its way to the answer
        ASSERT_TRUE(queue.pending());
        EXPECT_EQ(queue.waitingPingsForTesting(), static_cast<std::size_t>(count));
        long taken = 0;
        XEvent got;
        while (c.byFind ? queue.find(isPing, &got) : queue.next(got, false))
          if (isPing(got)) ++taken;
        EXPECT_EQ(taken, count);
        EXPECT_FALSE(queue.pending());
        EXPECT_EQ(queue.waitingPingsForTesting(), 0u);
      }
    }
  }
  XCloseDisplay(sender);
  XCloseDisplay(d);
}

} // namespace
