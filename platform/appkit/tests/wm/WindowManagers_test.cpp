// The updater under each window manager of the table (WindowManager.h):
// the test command's Xvfb, one window manager started by each case, the
// simulated-controller program started with --report-pages. What is
// checked is what the window manager and the server see: the wizard's
// place, and a maximise or a full screen of the fixed-size wizard and of
// its quit question taken back without a fight. Screenshots go to
// QZ_WM_SHOTS (a folder) when it is set.
//
//   updater_wm_tests PROGRAM WINDOW-MANAGER FOLDER [gtest options]
//
// FOLDER holds the window manager's settings and what it says; its runtime
// folder (with i3's socket) and the program's single-instance lock go to a
// short folder of the test's own under /tmp, whatever FOLDER's length.

// Before the X11 headers (it includes gtest first).
#include "WindowManager.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sstream>

namespace {

using namespace qz::wmtest;

std::string s_program, s_wmName;
std::filesystem::path s_folder, s_runtime;

constexpr int kWizardWidth = 627, kWizardHeight = 335, kQuestionWidth = 440;
// The windows' background (the platform's window background colour, 93%
// grey) as the test command's 24-bit server has it.
constexpr unsigned long kBackground = 0xEDEDED;

// The process's CPU time so far, in clock ticks (user and system).
long cpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t close = all.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(all.substr(close + 2));
  std::string f;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::stol(f);
    if (i == 15) stime = std::stol(f);
  }
  return utime + stime;
}

class WindowManagers : public WholeProgram {
protected:
  WindowManagers() : WholeProgram(s_program, (s_runtime / "lock").string()) {}

  void SetUp() override {
    openDisplay();
    if (HasFatalFailure()) return;
    m_wm = std::make_unique<WindowManager>(m_dpy, s_wmName, s_folder / "wm", s_runtime / "wm");
    std::string error;
    ASSERT_TRUE(m_wm->start(error)) << error;
  }
  void TearDown() override {
    stopProgram();
    m_wm.reset();
    if (m_dpy) XCloseDisplay(m_dpy);
  }

  bool viewable(Window w) {
    XWindowAttributes a{};
    return XGetWindowAttributes(m_dpy, w, &a) && a.map_state == IsViewable;
  }
  // The program's viewable client window of the width, framed or not (the
  // tree is searched: twm and the bare server list no clients), other
  // than `except`; 0 when there is none.
  Window clientOfWidth(int width, Window except = 0) {
    Window found = 0;
    std::vector<Window> pending{m_root};
    while (!pending.empty() && !found) {
      Window at = pending.back();
      pending.pop_back();
      Window rootOut, parent, *children = nullptr;
      unsigned n = 0;
      if (!XQueryTree(m_dpy, at, &rootOut, &parent, &children, &n)) continue;
      for (unsigned i = 0; i < n && !found; ++i) {
        std::vector<long> pid = longs(m_dpy, children[i], "_NET_WM_PID");
        XWindowAttributes a{};
        if (pid.empty()) {
          pending.push_back(children[i]);
        } else if (pid[0] == m_app && children[i] != except && XGetWindowAttributes(m_dpy, children[i], &a) &&
                   a.map_state == IsViewable && !a.override_redirect && a.width == width) {
          found = children[i];
        }
      }
      if (children) XFree(children);
    }
    return found;
  }
  Window wizard() {
    Window w = 0;
    until([&] { return (w = clientOfWidth(kWizardWidth)) != 0; });
    return w;
  }
  // The window manager's top-level frame around the client (the client
  // itself without one).
  Rect frameOf(Window w) {
    Window top = w;
    for (;;) {
      Window rootOut, parent = 0, *children = nullptr;
      unsigned n = 0;
      if (!XQueryTree(m_dpy, top, &rootOut, &parent, &children, &n)) break;
      if (children) XFree(children);
      if (parent == m_root || parent == 0) break;
      top = parent;
    }
    return onScreen(top);
  }
  bool framed(Window w) { return frameOf(w) != onScreen(w); }

  // UPDATE on page 2 (its line in `line`), clicked where the wizard is now.
  void pressUpdate(const std::string& line, Window w) {
    Rect action, window;
    ASSERT_TRUE(reported(line, "action", action) && reported(line, "window", window)) << line;
    const Rect now = onScreen(w);
    click(now.x + action.x - window.x + action.w / 2, now.y + action.y - window.y + action.h / 2);
  }
  // The wizard on page 3 with its quit question up (Control-Q with the
  // pointer over the wizard, which has the keyboard then under every
  // window manager of the table); the question's window.
  Window questionDuringAnUpdate(Window& w) {
    start({"--controller=outdated", "--fault=stay-busy", "--time-scale=1"});
    std::string line;
    if (!page(2, &line)) return 0;
    w = wizard();
    if (!w) return 0;
    pressUpdate(line, w);
    if (!page(3)) return 0;
    // The pointer over the wizard: twm gives the focus to the window under
    // it. Control-Q once the wizard has the keyboard.
    const Rect c = onScreen(w);
    pointerTo(c.x + c.w / 2, c.y + 40);
    const Window wizardWindow = w;
    if (!focusOn(wizardWindow)) return 0;
    controlQ();
    Window dialog = 0;
    until([&] { return (dialog = clientOfWidth(kQuestionWidth, wizardWindow)) != 0; });
    return dialog;
  }

  // A request to the window manager about a client window, as a pager or
  // wmctrl sends it.
  void ask(Window w, const char* message, long l0, long l1 = 0, long l2 = 0, long l3 = 0) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = atom(message);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = l0, ev.xclient.data.l[1] = l1, ev.xclient.data.l[2] = l2, ev.xclient.data.l[3] = l3;
    XSendEvent(m_dpy, m_root, False, SubstructureNotifyMask | SubstructureRedirectMask, &ev);
    XSync(m_dpy, False);
  }
  // Returns once the window manager has handled what was sent to it before:
  // a window of the test's mapped now is managed (it handles requests in
  // order). The bare server has nothing to wait for.
  void windowManagerCaughtUp() {
    if (m_wm->none()) return;
    const Window marker = markerWindow(m_dpy);
    XMapWindow(m_dpy, marker);
    XSync(m_dpy, False);
    EXPECT_TRUE(until([&] { return framed(marker) && viewable(marker); })) << "the window manager hangs";
    XDestroyWindow(m_dpy, marker);
    XSync(m_dpy, False);
  }
  std::vector<long> states(Window w) { return longs(m_dpy, w, "_NET_WM_STATE"); }
  bool inState(Window w, const char* state) {
    std::vector<long> s = states(w);
    return std::find(s.begin(), s.end(), static_cast<long>(atom(state))) != s.end();
  }

  XImage* grab(const Rect& r) {
    return XGetImage(m_dpy, m_root, r.x, r.y, static_cast<unsigned>(r.w), static_cast<unsigned>(r.h), AllPlanes,
                     ZPixmap);
  }
  void shot(XImage* img, const std::string& name) {
    const char* dir = std::getenv("QZ_WM_SHOTS");
    if (img && dir && *dir) {
      EXPECT_TRUE(savePng(img, std::string(dir) + "/" + s_wmName + "-" + name + ".png"));
    }
  }

  std::unique_ptr<WindowManager> m_wm;
};

// The first page line gives the place the server has for the wizard, once
// the window manager has framed and placed it: a click at a reported
// button's centre hits it. The wizard keeps its size and shows on the
// screen.
TEST_F(WindowManagers, TheFirstPageLineGivesTheWizardsPlaceOnTheServer) {
  start({"--controller=outdated"});
  std::string line;
  ASSERT_TRUE(nextLine(line));
  Rect said;
  ASSERT_TRUE(reported(line, "window", said)) << line;
  const Window w = wizard();
  ASSERT_NE(w, 0u) << "no window of the program's";
  if (!m_wm->none()) {
    EXPECT_TRUE(framed(w)) << "not framed";
  }
  const Rect now = onScreen(w);
  EXPECT_EQ(said, now) << line;
  EXPECT_EQ(now.w, kWizardWidth);
  EXPECT_EQ(now.h, kWizardHeight);
  EXPECT_TRUE(frameOf(w).inside(screen())) << "the frame at " << frameOf(w);
}

// A maximise or a full screen of the fixed-size wizard (idle on page 2) or
// of its quit question (during an update), as wmctrl or a double click on
// the title asks it: the program asks the window manager once to take the
// state back and never resizes against it. While the state lasts the
// program stays idle (its CPU ticks and the client's configure events over
// a stretch), and whatever the client shows outside its content is the
// window's background; once it has gone (the test takes it back too), the
// client is where and as large as it was.
TEST_F(WindowManagers, MaximiseAndFullScreenAreTakenBackWithoutAFight) {
  struct Case {
    const char* name;
    bool question;
    const char* state1;
    const char* state2;
  };
  const Case cases[] = {
      {"wizard-maximised", false, "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"},
      {"wizard-full-screen", false, "_NET_WM_STATE_FULLSCREEN", nullptr},
      {"question-maximised", true, "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"},
      {"question-full-screen", true, "_NET_WM_STATE_FULLSCREEN", nullptr},
  };
  Window wizardWindow = 0, dialog = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    if (!k.question && !wizardWindow) {
      start({"--controller=outdated"});
      ASSERT_TRUE(page(2));
      ASSERT_NE(wizardWindow = wizard(), 0u) << "no wizard";
    } else if (k.question && !dialog) {
      stop(m_app);
      if (m_out >= 0) close(m_out);
      m_out = -1, m_buffer.clear();
      ASSERT_NE(dialog = questionDuringAnUpdate(wizardWindow), 0u) << "no quit question";
    }
    const Window w = k.question ? dialog : wizardWindow;
    const Rect before = onScreen(w), frameBefore = frameOf(w);
    XImage* shown = grab(before);
    ASSERT_NE(shown, nullptr) << "the client at " << before << " is not wholly on the screen";
    shot(shown, std::string(k.name) + "-before");
    // Idle as it is now: its ticks over a stretch.
    auto ticksOver = [&](auto during) {
      const long start = cpuTicks(m_app);
      during();
      return cpuTicks(m_app) - start;
    };
    auto stretch = [] { std::this_thread::sleep_for(std::chrono::seconds(2)); };
    const long idle = ticksOver(stretch);

    ask(w, "_NET_WM_STATE", 1, static_cast<long>(atom(k.state1)), k.state2 ? static_cast<long>(atom(k.state2)) : 0, 2);
    windowManagerCaughtUp();
    // Whatever the window manager and the program settle on meanwhile.
    stretch();
    // Then quiet: no configure of the client, no more ticks than idle.
    XSelectInput(m_dpy, w, StructureNotifyMask);
    XSync(m_dpy, False);
    int configures = 0;
    const long ticks = ticksOver([&] {
      stretch();
      XSync(m_dpy, False);
      XEvent ev;
      while (XCheckWindowEvent(m_dpy, w, StructureNotifyMask, &ev))
        if (ev.type == ConfigureNotify) ++configures;
    });
    XSelectInput(m_dpy, w, NoEventMask);
    EXPECT_EQ(configures, 0) << "the client is resized over and over";
    EXPECT_LE(ticks, idle + 10) << "the program is busy while the state lasts (" << idle << " ticks idle)";
    // Outside the content: the background only.
    const Rect during = onScreen(w);
    XImage* now = grab(during);
    ASSERT_NE(now, nullptr);
    shot(now, std::string(k.name) + "-during");
    if (XImage* all = grab(screen())) {
      shot(all, std::string(k.name) + "-during-screen");
      XDestroyImage(all);
    }
    long stale = 0;
    for (int y = 0; y < now->height; ++y)
      for (int x = 0; x < now->width; ++x)
        if ((x >= before.w || y >= before.h) && XGetPixel(now, x, y) != kBackground) ++stale;
    XDestroyImage(now);
    EXPECT_EQ(stale, 0) << "pixels other than the background outside the content of " << during;
    // The window manager took the state back when the program asked.
    EXPECT_FALSE(inState(w, k.state1) || (k.state2 && inState(w, k.state2))) << "the state stayed, at " << during;

    // Taken back by the test too, where the window manager kept it.
    ask(w, "_NET_WM_STATE", 0, static_cast<long>(atom(k.state1)), k.state2 ? static_cast<long>(atom(k.state2)) : 0, 2);
    windowManagerCaughtUp();
    Rect after;
    EXPECT_TRUE(until([&] { return (after = onScreen(w)) == before && frameOf(w) == frameBefore; }))
        << "the client at " << after << " (before " << before << "), its frame at " << frameOf(w) << " (before "
        << frameBefore << ")";
    EXPECT_FALSE(inState(w, k.state1)) << k.state1 << " stayed";
    if (XImage* again = grab(onScreen(w))) {
      shot(again, std::string(k.name) + "-after");
      XDestroyImage(again);
    }
    XDestroyImage(shown);
  }
  // A termination signal does not end the program in the middle of an
  // update, so the fixture's SIGTERM would only wait out its limit.
  kill(m_app, SIGKILL);
}

// A window manager that keeps a larger size than the fixed one (here the
// test itself, on the bare server: it redirects the root's children, maps
// what asks to be mapped, and makes the wizard larger, as for a maximise it
// keeps): the program takes the size without asking for its own again,
// fills the area outside its content with the window's background and
// stays idle; given its size back, it is as it was.
TEST_F(WindowManagers, ALargerSizeTheWindowManagerKeepsIsTakenWithoutAFight) {
  ASSERT_TRUE(m_wm->none()) << "a case for the bare server, where the test is the window manager";
  XSelectInput(m_dpy, m_root, SubstructureRedirectMask);
  XSync(m_dpy, False);
  ASSERT_TRUE(m_wm->redirected()) << "another client redirects the root's children";
  int requests = 0; // configure requests of the wizard's, once it is larger
  Window w = 0;
  auto serve = [&] {
    XSync(m_dpy, False);
    while (XPending(m_dpy)) {
      XEvent ev;
      XNextEvent(m_dpy, &ev);
      if (ev.type == MapRequest) {
        XMapWindow(m_dpy, ev.xmaprequest.window);
      } else if (ev.type == ConfigureRequest) {
        const XConfigureRequestEvent& c = ev.xconfigurerequest;
        if (c.window == w) ++requests;
        XWindowChanges changes{c.x, c.y, c.width, c.height, c.border_width, c.above, c.detail};
        XConfigureWindow(m_dpy, c.window, static_cast<unsigned>(c.value_mask), &changes);
      }
    }
    XSync(m_dpy, False);
  };
  start({"--controller=outdated"});
  ASSERT_TRUE(until([&] {
    serve();
    return (w = clientOfWidth(kWizardWidth)) != 0;
  })) << "no wizard";
  ASSERT_TRUE(page(2));
  serve();
  const Rect before = onScreen(w);
  const long startTicks = cpuTicks(m_app);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const long idle = cpuTicks(m_app) - startTicks;

  requests = 0;
  const Rect larger{before.x, before.y, 1000, 600};
  XResizeWindow(m_dpy, w, static_cast<unsigned>(larger.w), static_cast<unsigned>(larger.h));
  XSync(m_dpy, False);
  // A stretch: the program's answer, and no more.
  const long from = cpuTicks(m_app);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < end) {
    serve();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const long ticks = cpuTicks(m_app) - from;
  EXPECT_EQ(requests, 0) << "the program asked for its own size against the window manager";
  EXPECT_LE(ticks, idle + 10) << "the program is busy (" << idle << " ticks idle)";
  EXPECT_EQ(onScreen(w), larger);
  XImage* now = grab(larger);
  ASSERT_NE(now, nullptr);
  shot(now, "kept-larger");
  long stale = 0;
  for (int y = 0; y < now->height; ++y)
    for (int x = 0; x < now->width; ++x)
      if ((x >= before.w || y >= before.h) && XGetPixel(now, x, y) != kBackground) ++stale;
  XDestroyImage(now);
  EXPECT_EQ(stale, 0) << "pixels other than the background outside the content";

  XResizeWindow(m_dpy, w, static_cast<unsigned>(before.w), static_cast<unsigned>(before.h));
  serve();
  EXPECT_TRUE(until([&] {
    serve();
    return onScreen(w) == before;
  }));
  XSelectInput(m_dpy, m_root, NoEventMask);
  XSync(m_dpy, False);
}

// The quit question and the keyboard: whether one window is above another
// (their top-level frames among the root window's children, the clients
// themselves on the bare server).
class WindowManagersQuestion : public WindowManagers {
protected:
  Window topLevel(Window w) {
    for (;;) {
      Window rootOut, parent = 0, *children = nullptr;
      unsigned n = 0;
      if (!XQueryTree(m_dpy, w, &rootOut, &parent, &children, &n)) return 0;
      if (children) XFree(children);
      if (parent == m_root || parent == 0) return w;
      w = parent;
    }
  }
  bool above(Window upper, Window lower) {
    const Window u = topLevel(upper), l = topLevel(lower);
    Window rootOut, parent, *children = nullptr;
    unsigned n = 0;
    if (!u || !l || !XQueryTree(m_dpy, m_root, &rootOut, &parent, &children, &n)) return false;
    std::vector<Window> order(children, children + n);
    if (children) XFree(children);
    auto ui = std::find(order.begin(), order.end(), u), li = std::find(order.begin(), order.end(), l);
    return ui != order.end() && li != order.end() && ui > li;
  }
  // The question up and holding the keyboard, above the wizard.
  bool questionOnTop(Window dialog, Window w) {
    return until([&] { return viewable(dialog) && above(dialog, w) && focus() == dialog; });
  }
  // Runs a tool (wmctrl, xdotool, a second start) to its end.
  static bool run(const std::vector<std::string>& args, int& status) {
    const int devnull = open("/dev/null", O_WRONLY);
    const pid_t pid = spawn(args, devnull, devnull);
    if (devnull >= 0) close(devnull);
    return pid > 0 && waitFor(pid, status);
  }
  // A short wait for something that comes soon or not at all.
  static bool withinASecond(const std::function<bool()>& done) { return until(done, std::chrono::seconds(1)); }
  static std::string hex(Window w) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", w);
    return text;
  }
};

// Escape answers the question No during an update; the keyboard is back
// on the wizard (not on the root window, nor on none), so the next
// Control-Q asks again, with the pointer off the wizard (under twm, whose
// focus follows the pointer, it stays over the wizard), and Escape answers
// that question too; the update goes on to its end.
TEST_F(WindowManagersQuestion, TheKeysReachTheProgramAfterNoAndTheNextQuestionTakesThem) {
  // Slow (about a minute) for both questions well before the update ends.
  start({"--controller=outdated", "--time-scale=0.2"});
  std::string line;
  ASSERT_TRUE(page(2, &line));
  const Window w = wizard();
  ASSERT_NE(w, 0u) << "no wizard";
  ASSERT_NO_FATAL_FAILURE(pressUpdate(line, w));
  ASSERT_TRUE(page(3));
  const Rect c = onScreen(w);
  pointerTo(c.x + c.w / 2, c.y + 40);
  ASSERT_TRUE(until([&] { return focus() == w; })) << "the wizard does not have the keyboard; it is on " << focus();
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("question " + std::to_string(round));
    controlQ();
    Window dialog = 0;
    ASSERT_TRUE(until([&] { return (dialog = clientOfWidth(kQuestionWidth, w)) != 0; })) << "Control-Q asks nothing";
    ASSERT_TRUE(until([&] { return focus() == dialog; }))
        << "the question does not have the keyboard; it is on " << focus();
    tap(XK_Escape);
    ASSERT_TRUE(until([&] { return clientOfWidth(kQuestionWidth, w) == 0; })) << "Escape left the question up";
    EXPECT_TRUE(until([&] { return focus() == w; })) << "the keyboard is not back on the wizard: it is on " << focus();
    if (s_wmName != "twm") pointerTo(c.x + c.w + 20 < screen().w ? c.x + c.w + 20 : 2, 2);
  }
  std::string last;
  bool ended = false;
  for (int wait = 0; wait < 3 && !ended; ++wait) ended = page(5, &last);
  ASSERT_TRUE(ended) << "the update did not go on to its end";
  EXPECT_NE(last.find("UpdateSuccessful"), std::string::npos) << last;
  int status = 0;
  EXPECT_EQ(waitpid(m_app, &status, WNOHANG), 0) << "the program ended by itself";
}

// While the question is up, what raises or activates the wizard: a click
// on it (away from the question), another client's activation (wmctrl -a)
// or raise (xdotool windowraise), a second start. Each ends with the
// question above the wizard and holding the keyboard; Escape still answers
// it at the end.
TEST_F(WindowManagersQuestion, TheQuestionStaysAboveTheWizardWhateverRaisesIt) {
  Window w = 0;
  const Window dialog = questionDuringAnUpdate(w);
  ASSERT_NE(dialog, 0u) << "no quit question";
  ASSERT_TRUE(questionOnTop(dialog, w)) << "the question is not up with the keyboard to begin with";
  struct Case {
    const char* name;
    std::function<void()> act;
  };
  const Case cases[] = {
      {"a click on the wizard",
       [&] {
         const Rect c = onScreen(w);
         click(c.x + 10, c.y + 10);
       }},
      {"wmctrl -a", [&] {
         int status = -1;
         EXPECT_TRUE(run({"wmctrl", "-i", "-a", hex(w)}, status) && status == 0) << "wmctrl failed: " << status;
       }},
      {"xdotool windowraise", [&] {
         int status = -1;
         EXPECT_TRUE(run({"xdotool", "windowraise", hex(w)}, status) && status == 0) << "xdotool failed: " << status;
       }},
      {"a second start", [&] {
         int status = -1;
         EXPECT_TRUE(run({s_program, "--controller=outdated", "--report-pages",
                          "--instance-folder=" + (s_runtime / "lock").string()},
                         status) &&
                     WIFEXITED(status) && WEXITSTATUS(status) == 1)
             << "the second start did not end as a second start: " << status;
       }},
  };
  XSelectInput(m_dpy, m_root, SubstructureNotifyMask);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // What restacked the wizard is seen before the question is looked at
    // (a window manager handles a click or a request a moment later); one
    // that never restacks it (a click under twm) is not waited for long.
    XSync(m_dpy, False);
    XEvent ev;
    while (XCheckMaskEvent(m_dpy, SubstructureNotifyMask, &ev)) {
    }
    k.act();
    const Window top = topLevel(w);
    withinASecond([&] {
      XSync(m_dpy, False);
      while (XCheckMaskEvent(m_dpy, SubstructureNotifyMask, &ev))
        if (ev.type == ConfigureNotify && ev.xconfigure.window == top) return true;
      return false;
    });
    EXPECT_TRUE(questionOnTop(dialog, w)) << "the question is " << (above(dialog, w) ? "" : "under the wizard, ")
                                          << "the keyboard on " << focus() << " (the question is " << dialog << ")";
  }
  XSelectInput(m_dpy, m_root, NoEventMask);
  tap(XK_Escape);
  EXPECT_TRUE(until([&] { return clientOfWidth(kQuestionWidth, w) == 0; })) << "Escape left the question up";
  // A termination signal does not end the program in the middle of an
  // update, so the fixture's SIGTERM would only wait out its limit.
  kill(m_app, SIGKILL);
}

} // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc < 4) {
    std::fprintf(stderr, "usage: updater_wm_tests PROGRAM WINDOW-MANAGER FOLDER [gtest options]\n");
    return 2;
  }
  s_program = argv[1];
  s_wmName = argv[2];
  s_folder = argv[3];
  const auto& names = WindowManager::names();
  if (std::find(names.begin(), names.end(), s_wmName) == names.end()) {
    std::fprintf(stderr, "updater_wm_tests: no window manager called %s\n", s_wmName.c_str());
    return 2;
  }
  std::error_code ec;
  std::filesystem::create_directories(s_folder, ec);
  if (ec) {
    std::fprintf(stderr, "updater_wm_tests: cannot make %s: %s\n", s_folder.c_str(), ec.message().c_str());
    return 1;
  }
  const RuntimeFolder runtime("qz-wm");
  if (runtime.path().empty() || !std::filesystem::create_directory(runtime.path() / "lock", ec)) {
    std::perror("updater_wm_tests: a runtime folder under /tmp");
    return 1;
  }
  s_runtime = runtime.path();
  // The program's windows come and go while the test looks at them: a
  // request on a window gone meanwhile fails, and the test goes on.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  return RUN_ALL_TESTS();
}
