// A window manager that loses a window's first MapRequest (openbox does
// while it starts): the test plays the window manager from its own
// connection, redirecting the root's children, and leaves the first
// requests unanswered.

#include "CocoaFixture.h"
#include "X11Fixture.h"

#include "appkit/NSWindow.h"
#include "appkit/X11MapRetry.h"
#include "corefoundation/CFFileDescriptor.h"

#include <X11/Xlib.h>

#include <map>

using namespace QZ::UIA;
using namespace QZ::UIA::TEST;
using namespace appkit;
namespace cf = corefoundation;

namespace {

// What the window manager does with a MapRequest it leaves unanswered:
// nothing, or it takes the window without showing it (an iconic state, a
// frame it does not map).
enum class Instead { eNothing, eIconicState, eUnmappedFrame };

// The window manager the test plays: the MapRequests it leaves unanswered,
// then it maps what asks; configure requests are granted. It serves while
// the loop runs (its connection is a source of the loop) and whenever the
// test asks.
class LosingWindowManager {
public:
  LosingWindowManager(::Display* dpy, int unanswered, Instead instead)
      : m_dpy(dpy), m_unanswered(unanswered), m_instead(instead) {
    XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureRedirectMask);
    XSync(dpy, False);
    cf::CFFileDescriptorContext ctx{0, this, nullptr, nullptr, nullptr};
    m_fd = cf::CFFileDescriptorCreate(nullptr, ConnectionNumber(dpy), false, &readable, &ctx);
    cf::CFFileDescriptorEnableCallBacks(m_fd, cf::kCFFileDescriptorReadCallBack);
    m_source = cf::CFFileDescriptorCreateRunLoopSource(nullptr, m_fd, 0);
    cf::CFRunLoopAddSource(cf::CFRunLoopGetMain(), m_source, cf::kCFRunLoopCommonModes);
  }
  ~LosingWindowManager() {
    cf::CFRunLoopSourceInvalidate(m_source);
    cf::CFRelease(m_source);
    cf::CFFileDescriptorInvalidate(m_fd);
    cf::CFRelease(m_fd);
    XSelectInput(m_dpy, DefaultRootWindow(m_dpy), NoEventMask);
    if (m_frame) XDestroyWindow(m_dpy, m_frame);
    XSync(m_dpy, False);
  }
  void serve() {
    XSync(m_dpy, False);
    while (XPending(m_dpy)) {
      XEvent ev;
      XNextEvent(m_dpy, &ev);
      if (ev.type == MapRequest) {
        const ::Window c = ev.xmaprequest.window;
        if (++m_mapRequests[c] > m_unanswered) XMapWindow(m_dpy, c);
        else if (m_instead == Instead::eIconicState) iconic(c);
        else if (m_instead == Instead::eUnmappedFrame && !m_frame) {
          m_frame = XCreateSimpleWindow(m_dpy, DefaultRootWindow(m_dpy), 0, 0, 700, 400, 0, 0, 0);
          XReparentWindow(m_dpy, c, m_frame, 0, 0);
        }
      } else if (ev.type == ConfigureRequest) {
        const XConfigureRequestEvent& c = ev.xconfigurerequest;
        XWindowChanges changes{c.x, c.y, c.width, c.height, c.border_width, c.above, c.detail};
        XConfigureWindow(m_dpy, c.window, static_cast<unsigned>(c.value_mask), &changes);
      }
    }
    XSync(m_dpy, False);
  }
  int mapRequests(::Window c) { return m_mapRequests[c]; }

private:
  void iconic(::Window c) {
    const Atom state = XInternAtom(m_dpy, "WM_STATE", False);
    long value[2] = {IconicState, 0};
    XChangeProperty(m_dpy, c, state, state, 32, PropModeReplace, reinterpret_cast<unsigned char*>(value), 2);
  }
  static void readable(cf::CFFileDescriptorRef f, cf::CFOptionFlags, void* info) {
    cf::CFFileDescriptorEnableCallBacks(f, cf::kCFFileDescriptorReadCallBack);
    static_cast<LosingWindowManager*>(info)->serve();
  }
  ::Display* m_dpy;
  int m_unanswered;
  Instead m_instead;
  ::Window m_frame = 0;
  std::map<::Window, int> m_mapRequests;
  cf::CFFileDescriptorRef m_fd;
  cf::CFRunLoopSourceRef m_source;
};

enum class Then { eNothing, eOrderOut, eMiniaturise };

struct MapCase {
  const char* name;
  int unanswered; // -1: no window manager
  Instead instead;
  Then then;      // what the program does with the window in the turn it shows it
  bool shows;
  int minRequests, maxRequests; // the MapRequests the window manager gets
};

void PrintTo(const MapCase& c, std::ostream* os) { *os << c.name; }

constexpr int kAll = 1000;
constexpr int kTries = appkit::DETAIL::X11MapRetry::kTries;

const MapCase kMapCases[] = {
    {"NoWindowManager", -1, Instead::eNothing, Then::eNothing, true, 0, 0},
    {"TheFirstRequestLost", 1, Instead::eNothing, Then::eNothing, true, 2, 1 + kTries},
    {"EveryRequestLost", kAll, Instead::eNothing, Then::eNothing, false, 1 + kTries, 1 + kTries},
    {"KeptIconicByTheWindowManager", kAll, Instead::eIconicState, Then::eNothing, false, 1, 1},
    {"FramedButNotShown", kAll, Instead::eUnmappedFrame, Then::eNothing, false, 1, 1},
    {"OrderedOutBeforeTheRetry", kAll, Instead::eNothing, Then::eOrderOut, false, 1, 1},
    {"MiniaturisedBeforeTheRetry", kAll, Instead::eNothing, Then::eMiniaturise, false, 1, 1},
};

class X11MapRetryTest : public X11ServerTest<CocoaAppTest> {
protected:
  void SetUp() override {
    X11ServerTest::SetUp();
    libsystem::clock::setTimeScale(4); // the retries' second is a quarter of one
  }
  // Runs the loop for the span of the platform clock (on which the retries
  // are timed), the window manager serving meanwhile.
  void runFor(double seconds, LosingWindowManager* wm) {
    bool due = false;
    cf::CFRunLoopTimerRef timer = cf::CFRunLoopTimerCreateWithHandler(
        nullptr, cf::CFAbsoluteTimeGetCurrent() + seconds, 0, 0, 0, [&](cf::CFRunLoopTimerRef) { due = true; });
    cf::CFRunLoopAddTimer(cf::CFRunLoopGetMain(), timer, cf::kCFRunLoopCommonModes);
    EXPECT_TRUE(runUntil([&] {
      if (wm) wm->serve();
      return due;
    }));
    cf::CFRunLoopTimerInvalidate(timer);
    cf::CFRelease(timer);
  }
};

class X11MapRetryCases : public X11MapRetryTest, public ::testing::WithParamInterface<MapCase> {};

// Each row: the window shows (or not) and the window manager is asked as
// many times as the row says: again a second after a lost request, a few
// times at most, never once the window manager has taken the window (a
// WM_STATE, a frame) or the window is ordered out or miniaturised, and
// never without a window manager.
TEST_P(X11MapRetryCases, AMapTheWindowManagerLosesIsAskedAgain) {
  const MapCase& c = GetParam();
  std::unique_ptr<LosingWindowManager> wm;
  if (c.unanswered >= 0) wm = std::make_unique<LosingWindowManager>(m_dpy, c.unanswered, c.instead);
  CocoaTestWindow* w = make();
  const ::Window id = NSWindowX11WindowId(w->nsWindow());
  ASSERT_NE(id, 0u);
  if (c.then == Then::eOrderOut) w->show(false);
  if (c.then == Then::eMiniaturise) w->nsWindow()->miniaturize(nullptr);
  if (c.shows) {
    EXPECT_TRUE(runUntil([&] {
      if (wm) wm->serve();
      return viewable(id);
    })) << "the window never showed";
  }
  if (!wm) {
    // Another client takes the window away: the program does not map it
    // again by itself.
    XUnmapWindow(m_dpy, id);
    XSync(m_dpy, False);
  }
  // Past every retry there could be.
  runFor(kTries * appkit::DETAIL::X11MapRetry::kWaitSeconds + 2, wm.get());
  appkit::DETAIL::windowServer().sync();
  if (wm) wm->serve();
  // Shown, or left unmapped (not mapped into a frame the window manager
  // keeps hidden, nor again where another client unmapped it).
  XWindowAttributes a{};
  ASSERT_TRUE(XGetWindowAttributes(m_dpy, id, &a));
  EXPECT_EQ(a.map_state, c.shows && wm ? IsViewable : IsUnmapped);
  const int requests = wm ? wm->mapRequests(id) : 0;
  EXPECT_GE(requests, c.minRequests);
  EXPECT_LE(requests, c.maxRequests);
  w->destroy();
}

// Without a window manager the server maps a window at once, so a window
// still unmapped was taken away on purpose: a map the retry was told of
// (here a window the test never maps) is not asked again.
TEST_F(X11MapRetryTest, NoWindowManagerNoSecondAsking) {
  const ::Window root = DefaultRootWindow(m_dpy);
  const ::Window id = XCreateSimpleWindow(m_dpy, root, 0, 0, 100, 100, 0, 0, 0);
  XSync(m_dpy, False);
  {
    appkit::DETAIL::X11MapRetry retry(
        m_dpy, root,
        [](const std::function<void()>& requests) {
          requests();
          return false;
        },
        [] { return false; });
    retry.mapped(id);
    runFor(kTries * appkit::DETAIL::X11MapRetry::kWaitSeconds + 2, nullptr);
  }
  XWindowAttributes a{};
  ASSERT_TRUE(XGetWindowAttributes(m_dpy, id, &a));
  EXPECT_EQ(a.map_state, IsUnmapped) << "mapped again without a window manager";
  XDestroyWindow(m_dpy, id);
  XSync(m_dpy, False);
}

INSTANTIATE_TEST_SUITE_P(Rows, X11MapRetryCases, ::testing::ValuesIn(kMapCases),
                         [](const ::testing::TestParamInfo<MapCase>& i) { return std::string(i.param.name); });

} // namespace
