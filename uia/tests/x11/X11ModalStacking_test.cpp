// The quit question and its wizard on the bare server (Xvfb, started by the
// test command; no window manager, or the test as one): another client
// raising or focusing the wizard while the question is up leaves the
// question above it with the keyboard, and the keyboard goes back to the
// wizard when the question closes, wherever the pointer is. A second start
// raises the question after its wizard. A message box centres on its
// window.

#include "CocoaFixture.h"
#include "X11Fixture.h"

#include "appkit/NSAlert.h"
#include "appkit/NSAlertX11Face.h"
#include "appkit/NSApplication.h"
#include "appkit/NSWindowServer.h"
#include "corefoundation/CFRunLoop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>

#include <unistd.h>

using namespace QZ::UIA;
using namespace QZ::UIA::TEST;
using namespace appkit;
namespace cf = corefoundation;

namespace {

class X11ModalStackingTest : public X11ServerTest<CocoaAppTest> {
protected:
  void SetUp() override {
    X11ServerTest::SetUp();
    libsystem::clock::setTimeScale(1); // waits for the server in real time
  }
  ::Window serverFocus() {
    ::Window f = 0;
    int revert = 0;
    XGetInputFocus(m_dpy, &f, &revert);
    return f;
  }
  // Whether `upper` is above `lower` among the root window's children.
  bool above(::Window upper, ::Window lower) {
    ::Window rootOut, parent, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(m_dpy, DefaultRootWindow(m_dpy), &rootOut, &parent, &children, &n)) return false;
    std::vector<::Window> order(children, children + n);
    if (children) XFree(children);
    auto u = std::find(order.begin(), order.end(), upper), l = std::find(order.begin(), order.end(), lower);
    return u != order.end() && l != order.end() && u > l;
  }
  void tap(KeySym k) {
    const KeyCode code = XKeysymToKeycode(m_dpy, k);
    XTestFakeKeyEvent(m_dpy, code, True, 0);
    XTestFakeKeyEvent(m_dpy, code, False, 0);
    XFlush(m_dpy);
  }
  // Runs the quit question over the wizard; `step` is called on a timer
  // inside its modal run with the question's window (viewable and key)
  // until it answers true, then Escape answers the question. False when
  // the question never showed with the keyboard or the step never ended.
  bool ask(const std::function<bool(::Window question)>& step, std::string& failure) {
    foundation::NSAutoreleasePool pool;
    auto* alert = (new NSAlert)->init();
    alert->setMessageText(NSString::stringWithUTF8String("Quit?"));
    alert->addButtonWithTitle(NSString::stringWithUTF8String("Yes"));
    alert->addButtonWithTitle(NSString::stringWithUTF8String("No"));
    enum { eShowing, eStepping, eAnswered } state = eShowing;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    cf::CFRunLoopTimerRef tick = cf::CFRunLoopTimerCreateWithHandler(
        nullptr, cf::CFAbsoluteTimeGetCurrent() + 0.004, 0.004, 0, 0, [&](cf::CFRunLoopTimerRef) {
          NSPanel* panel = NSAlertX11Face::currentPanel();
          const ::Window id = panel ? NSWindowX11WindowId(panel) : 0;
          if (state != eAnswered && std::chrono::steady_clock::now() > giveUp) {
            failure = state == eShowing ? "the question never showed with the keyboard" : "the step never held";
            NSApplication::sharedApplication()->abortModal();
            return;
          }
          if (!id) return;
          if (state == eShowing) {
            if (viewable(id) && panel->isKeyWindow() && serverFocus() == id) state = eStepping;
            return;
          }
          if (state == eStepping && step(id)) {
            state = eAnswered;
            tap(XK_Escape);
          }
        });
    cf::CFRunLoopAddTimer(cf::CFRunLoopGetMain(), tick, cf::kCFRunLoopCommonModes);
    alert->runModal();
    cf::CFRunLoopTimerInvalidate(tick);
    cf::CFRelease(tick);
    alert->release();
    return state == eAnswered;
  }
};

// What another client does to the wizard while the question is up: each
// ends with the question above the wizard and holding the keyboard (the
// step holds once both are seen), and Escape then answers it.
TEST_F(X11ModalStackingTest, ARaiseOrFocusOfTheWizardLeavesTheQuestionAboveItWithTheKeyboard) {
  CocoaTestWindow* w = make();
  NSWindow* wizard = w->nsWindow();
  const ::Window id = NSWindowX11WindowId(wizard);
  wizard->makeKeyWindow();
  wizard->makeMainWindow();
  ASSERT_TRUE(runUntil([&] { return viewable(id) && wizard->isKeyWindow() && serverFocus() == id; }));
  struct Case {
    const char* name;
    std::function<void(::Display*, ::Window)> act;
  };
  const Case cases[] = {
      {"a raise (xdotool windowraise)", [](::Display* d, ::Window to) { XRaiseWindow(d, to); }},
      {"a map and raise (wmctrl -a)", [](::Display* d, ::Window to) { XMapRaised(d, to); }},
      {"the focus given to it", [](::Display* d, ::Window to) { XSetInputFocus(d, to, RevertToParent, CurrentTime); }},
      {"a raise and the focus (a window manager's click)",
       [](::Display* d, ::Window to) {
         XRaiseWindow(d, to);
         XSetInputFocus(d, to, RevertToParent, CurrentTime);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool acted = false;
    std::string failure;
    const bool answered = ask(
        [&](::Window question) {
          if (!acted) {
            acted = true;
            c.act(m_dpy, id);
            XSync(m_dpy, False);
            return false;
          }
          return above(question, id) && serverFocus() == question;
        },
        failure);
    EXPECT_TRUE(answered) << failure << " (the question is " << (acted ? "" : "not ") << "acted on)";
    // The keyboard back on the wizard after No.
    EXPECT_TRUE(runUntil([&] { return serverFocus() == id; })) << "the focus is on " << serverFocus();
  }
}

// No, with the pointer off the wizard: the keyboard goes back to the
// wizard (the server alone would give it to the root window), and the next
// question takes it again.
TEST_F(X11ModalStackingTest, TheKeyboardGoesBackToTheWizardAfterNoWithThePointerOffIt) {
  CocoaTestWindow* w = make();
  NSWindow* wizard = w->nsWindow();
  const ::Window id = NSWindowX11WindowId(wizard);
  wizard->makeKeyWindow();
  wizard->makeMainWindow();
  ASSERT_TRUE(runUntil([&] { return viewable(id) && wizard->isKeyWindow() && serverFocus() == id; }));
  XWindowAttributes a{};
  ASSERT_TRUE(XGetWindowAttributes(m_dpy, id, &a));
  // Off the wizard: below and right of it, or at the screen's corner.
  const int offX = a.x > 10 ? 2 : a.x + a.width + 10, offY = a.y > 10 ? 2 : a.y + a.height + 10;
  XTestFakeMotionEvent(m_dpy, -1, offX, offY, 0);
  XSync(m_dpy, False);
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("question " + std::to_string(round));
    std::string failure;
    EXPECT_TRUE(ask([](::Window) { return true; }, failure)) << failure;
    EXPECT_TRUE(runUntil([&] { return serverFocus() == id && wizard->isKeyWindow(); }))
        << "the focus is on " << serverFocus();
  }
}

// Under a window manager (here the test: it redirects the root's children,
// maps what asks to be mapped and watches the question go), the question's
// end asks it to activate the wizard, as an application's request made
// from the question. Where the keyboard goes then is the window manager's
// choice when it names itself (EWMH): the program makes no focus request
// of its own while the window manager still handles the question (spectrwm
// took one as its focus and gave the keyboard to a window of its own). One
// that does not name itself gets the keyboard back from the program. Each
// ends with the wizard holding the keyboard.
TEST_F(X11ModalStackingTest, TheQuestionsEndLeavesTheKeyboardToAWindowManagerThatNamesItself) {
  struct Case {
    const char* name;
    bool namesItself;  // _NET_SUPPORTING_WM_CHECK
    bool obeys;        // gives the focus to what an application asks to activate (i3, openbox)
    bool givesOwner;   // gives the focus to the owner of a transient that goes (spectrwm)
  };
  const Case cases[] = {
      {"names itself and obeys the application", true, true, false},
      {"names itself and gives the keyboard to the question's owner", true, false, true},
      {"names itself not and obeys the application", false, true, false},
      {"names itself not and leaves the keyboard where the server put it", false, false, false},
  };
  const ::Window root = DefaultRootWindow(m_dpy);
  XSelectInput(m_dpy, root, SubstructureRedirectMask | SubstructureNotifyMask);
  XSync(m_dpy, False);
  const Atom active = XInternAtom(m_dpy, "_NET_ACTIVE_WINDOW", False);
  const Atom check = XInternAtom(m_dpy, "_NET_SUPPORTING_WM_CHECK", False);
  const ::Window supporting = XCreateSimpleWindow(m_dpy, root, -10, -10, 1, 1, 0, 0, 0);
  struct Request {
    ::Window window;
    long source, from;
  };
  const Case* now = nullptr;
  std::vector<Request> requests;
  ::Window question = 0, owner = 0, focusAtUnmap = 0;
  auto serve = [&] {
    XSync(m_dpy, False);
    while (XPending(m_dpy)) {
      XEvent ev;
      XNextEvent(m_dpy, &ev);
      if (ev.type == MapRequest) {
        XMapWindow(m_dpy, ev.xmaprequest.window);
      } else if (ev.type == ConfigureRequest) {
        const XConfigureRequestEvent& c = ev.xconfigurerequest;
        XWindowChanges changes{c.x, c.y, c.width, c.height, c.border_width, c.above, c.detail};
        XConfigureWindow(m_dpy, c.window, static_cast<unsigned>(c.value_mask), &changes);
      } else if (ev.type == UnmapNotify && question && ev.xunmap.window == question) {
        // Where the keyboard is as the window manager learns that the
        // question went: what the program did before it could act.
        focusAtUnmap = serverFocus();
        if (now && now->givesOwner && owner) XSetInputFocus(m_dpy, owner, RevertToParent, CurrentTime);
      } else if (ev.type == ClientMessage && ev.xclient.message_type == active) {
        requests.push_back({ev.xclient.window, ev.xclient.data.l[0], ev.xclient.data.l[2]});
        if (now && now->obeys) XSetInputFocus(m_dpy, ev.xclient.window, RevertToParent, CurrentTime);
      }
    }
    XSync(m_dpy, False);
  };
  cf::CFRunLoopTimerRef serving = cf::CFRunLoopTimerCreateWithHandler(
      nullptr, cf::CFAbsoluteTimeGetCurrent() + 0.002, 0.002, 0, 0, [&](cf::CFRunLoopTimerRef) { serve(); });
  cf::CFRunLoopAddTimer(cf::CFRunLoopGetMain(), serving, cf::kCFRunLoopCommonModes);

  CocoaTestWindow* w = make();
  NSWindow* wizard = w->nsWindow();
  const ::Window id = NSWindowX11WindowId(wizard);
  EXPECT_TRUE(runUntil([&] { return viewable(id); }));
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    now = &k;
    if (k.namesItself) {
      XChangeProperty(m_dpy, supporting, check, XA_WINDOW, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&supporting), 1);
      XChangeProperty(m_dpy, root, check, XA_WINDOW, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&supporting), 1);
    } else {
      XDeleteProperty(m_dpy, root, check);
    }
    XSetInputFocus(m_dpy, id, RevertToParent, CurrentTime); // the window manager's choice
    EXPECT_TRUE(runUntil([&] { return wizard->isKeyWindow() && serverFocus() == id; }));
    question = owner = focusAtUnmap = 0;
    std::string failure;
    EXPECT_TRUE(ask(
        [&](::Window shown) {
          question = shown;
          if (!XGetTransientForHint(m_dpy, shown, &owner)) owner = 0;
          requests.clear(); // from now on: those of the question's end
          return true;
        },
        failure))
        << failure;
    auto named = [&] {
      return std::any_of(requests.begin(), requests.end(),
                         [&](const Request& r) { return r.window == id && r.source == 1; });
    };
    EXPECT_TRUE(runUntil(named)) << "no request to activate the wizard as the application's";
    for (const Request& r : requests) {
      if (r.window == id) {
        EXPECT_EQ(r.from, static_cast<long>(question)) << "made from the question";
      }
    }
    EXPECT_TRUE(runUntil([&] { return focusAtUnmap != 0; })) << "the question did not leave the screen";
    if (k.namesItself) {
      EXPECT_NE(focusAtUnmap, id) << "the program moved the keyboard itself";
    }
    EXPECT_TRUE(runUntil([&] { return serverFocus() == id && wizard->isKeyWindow(); }))
        << "the focus is on " << serverFocus();
  }

  cf::CFRunLoopTimerInvalidate(serving);
  cf::CFRelease(serving);
  XDeleteProperty(m_dpy, root, check);
  XDestroyWindow(m_dpy, supporting);
  XSelectInput(m_dpy, root, NoEventMask);
  XSync(m_dpy, False);
}

// A message box centres on the wizard's centre: also the first, shown as
// the program starts (a message posted by the wizard's first scan), before
// the server has reported the wizard shown and it has become key and main.
TEST_F(X11ModalStackingTest, AMessageBoxIsCentredOnTheWizardAlsoBeforeTheWizardIsKey) {
  CocoaTestWindow* w = make();
  NSWindow* wizard = w->nsWindow();
  const ::Window id = NSWindowX11WindowId(wizard);
  auto centre = [&](::Window window, int& x, int& y) {
    XWindowAttributes a{};
    ::Window child = 0;
    if (!XGetWindowAttributes(m_dpy, window, &a) ||
        !XTranslateCoordinates(m_dpy, window, DefaultRootWindow(m_dpy), 0, 0, &x, &y, &child))
      return false;
    x += a.width / 2;
    y += a.height / 2;
    return true;
  };
  const struct {
    const char* name;
    bool waitForKey;
  } cases[] = {{"at once, as the program starts", false}, {"with the wizard key", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.waitForKey) {
      ASSERT_TRUE(runUntil([&] { return viewable(id) && wizard->isKeyWindow() && serverFocus() == id; }));
    } else {
      ASSERT_FALSE(wizard->isKeyWindow() || wizard->isMainWindow()) << "no longer the case this one is about";
    }
    foundation::NSAutoreleasePool pool;
    auto* alert = (new NSAlert)->init();
    alert->setMessageText(NSString::stringWithUTF8String("The Brevik Arc cannot be opened by this user"));
    bool seen = false;
    int boxX = 0, boxY = 0, wizardX = 0, wizardY = 0;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    cf::CFRunLoopTimerRef tick = cf::CFRunLoopTimerCreateWithHandler(
        nullptr, cf::CFAbsoluteTimeGetCurrent() + 0.004, 0.004, 0, 0, [&](cf::CFRunLoopTimerRef) {
          NSPanel* panel = NSAlertX11Face::currentPanel();
          const ::Window box = panel ? NSWindowX11WindowId(panel) : 0;
          if (box && viewable(box) && viewable(id)) {
            seen = centre(box, boxX, boxY) && centre(id, wizardX, wizardY);
          } else if (std::chrono::steady_clock::now() < giveUp) {
            return;
          }
          NSApplication::sharedApplication()->abortModal();
        });
    cf::CFRunLoopAddTimer(cf::CFRunLoopGetMain(), tick, cf::kCFRunLoopCommonModes);
    alert->runModal();
    cf::CFRunLoopTimerInvalidate(tick);
    cf::CFRelease(tick);
    alert->release();
    ASSERT_TRUE(seen) << "the box never showed";
    EXPECT_NEAR(boxX, wizardX, 2) << "the box's centre " << boxX << "," << boxY << ", the wizard's " << wizardX << ","
                                  << wizardY;
    EXPECT_NEAR(boxY, wizardY, 2) << "the box's centre " << boxX << "," << boxY << ", the wizard's " << wizardX << ","
                                  << wizardY;
  }
}

// A second start brings the first copy's windows forward one after the
// other: a modal window goes after the window it belongs to, whatever
// their order now (here the question below its wizard, so found first),
// and ends above it.
TEST_F(X11ModalStackingTest, ASecondStartRaisesTheQuestionAfterItsWizard) {
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  const long pid = 424242; // another process's, by its windows' properties
  auto client = [&](const char* name) {
    const ::Window c = XCreateSimpleWindow(m_dpy, DefaultRootWindow(m_dpy), 10, 10, 200, 100, 0, 0, 0);
    XStoreName(m_dpy, c, name);
    XChangeProperty(m_dpy, c, XInternAtom(m_dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XTextProperty machine{reinterpret_cast<unsigned char*>(host), XA_STRING, 8, std::strlen(host)};
    XSetWMClientMachine(m_dpy, c, &machine);
    XMapWindow(m_dpy, c);
    return c;
  };
  const ::Window question = client("Quit?");
  const ::Window wizard = client("Brevik Arc Updater");
  XSetTransientForHint(m_dpy, question, wizard);
  XSync(m_dpy, False);
  ASSERT_TRUE(above(wizard, question));
  EXPECT_EQ(appkit::DETAIL::windowServer().activateProcess(pid), appkit::DETAIL::Activation::eBroughtForward);
  XSync(m_dpy, False);
  EXPECT_TRUE(above(question, wizard)) << "the wizard was raised over its question";
  XDestroyWindow(m_dpy, question);
  XDestroyWindow(m_dpy, wizard);
  XSync(m_dpy, False);
}

} // namespace
