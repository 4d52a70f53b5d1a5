// The updater under a real window manager: the test command's Xvfb, openbox
// started here, the simulated-controller program started by each test with
// --report-pages. What is checked is what the window manager and the
// desktop see: the frame, the fixed size, the client properties, closing
// through the window manager, the quit question as a modal dialog of the
// wizard, the window's place on the screen (and, without a window manager,
// on the bare server, and on a screen of two monitors whose primary one is
// not at its top-left corner). Screenshots of the
// framed wizard and of the quit question go to QZ_OPENBOX_SHOTS (a folder)
// when it is set. A second start brings the first copy forward, under
// openbox and, in the last case, without any window manager.
//
//   updater_openbox_tests PROGRAM [gtest options]

// Before the X11 headers (it includes gtest first).
#include "WindowManager.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace qz::wmtest;

std::string s_program;
// The program's single-instance lock, apart from the person's, and
// openbox's folders: in a short folder of the test's under /tmp.
std::string s_lockFolder;
std::filesystem::path s_runtime;

bool has(const std::vector<long>& list, long v) { return std::find(list.begin(), list.end(), v) != list.end(); }

class Openbox : public WholeProgram {
protected:
  Openbox() : WholeProgram(s_program, s_lockFolder) {}

  void SetUp() override {
    openDisplay();
    if (HasFatalFailure()) return;
    m_wm = std::make_unique<WindowManager>(m_dpy, "openbox", s_runtime / "openbox", s_runtime / "openbox-runtime");
    std::string error;
    ASSERT_TRUE(m_wm->start(error)) << error;
  }
  void TearDown() override {
    stopProgram();
    m_wm.reset();
    if (m_dpy) XCloseDisplay(m_dpy);
  }

  // Starts a second copy and waits for it to end: its status and what it
  // said on stderr.
  void secondStart(int& status, std::string& said) {
    char errName[] = "/tmp/qz-openbox-second-XXXXXX";
    const int err = mkstemp(errName);
    ASSERT_GE(err, 0);
    const pid_t second =
        spawn({s_program, "--controller=outdated", "--report-pages", "--instance-folder=" + s_lockFolder}, -1, err);
    close(err);
    ASSERT_GT(second, 0);
    const bool ended = waitFor(second, status);
    std::ifstream in(errName);
    said.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    unlink(errName);
    ASSERT_TRUE(ended) << "the second start kept running";
  }
  // Whether the window manager took the window into a frame of its own.
  bool framed(Window w) {
    Window root, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(m_dpy, w, &root, &parent, &children, &n)) return false;
    if (children) XFree(children);
    return parent != m_root;
  }
  // The window's rectangle a page line gives.
  static bool reportedWindow(const std::string& line, Rect& r) { return reported(line, "window", r); }

  // The program's top-level windows the window manager lists, bottom first.
  std::vector<Window> stacking() {
    std::vector<Window> out;
    for (long w : longs(m_dpy, m_root, "_NET_CLIENT_LIST_STACKING")) {
      std::vector<long> pid = longs(m_dpy, static_cast<Window>(w), "_NET_WM_PID");
      if (!pid.empty() && pid[0] == m_app) out.push_back(static_cast<Window>(w));
    }
    return out;
  }
  Window wizard() {
    Window found = 0;
    std::string seen;
    until([&] {
      seen.clear();
      for (Window w : stacking()) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(m_dpy, w, &a)) continue;
        seen += " " + std::to_string(w) + ":" + std::to_string(a.width) + "x" + std::to_string(a.height) +
                (a.map_state == IsViewable ? ",viewable" : a.map_state == IsUnviewable ? ",unviewable" : ",unmapped");
        if (a.width == 627 && a.height == 335 && a.map_state == IsViewable) found = w;
      }
      return found != 0;
    });
    // What the window manager listed, for a failure to say why.
    if (!found)
      ADD_FAILURE() << "no viewable 627 x 335 window of the program is listed; listed:" << (seen.empty() ? " none" : seen);
    return found;
  }
  // The window manager's frame around the client: its extents added.
  Rect frameOf(Window w) {
    Rect r = onScreen(w);
    std::vector<long> e = longs(m_dpy, w, "_NET_FRAME_EXTENTS"); // left, right, top, bottom
    if (e.size() == 4) r = {r.x - int(e[0]), r.y - int(e[2]), r.w + int(e[0] + e[1]), r.h + int(e[2] + e[3])};
    return r;
  }
  void closeThroughTheWindowManager(Window w) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = atom("_NET_CLOSE_WINDOW");
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = CurrentTime;
    ev.xclient.data.l[1] = 2; // a pager or a task bar asks
    XSendEvent(m_dpy, m_root, False, SubstructureNotifyMask | SubstructureRedirectMask, &ev);
    XFlush(m_dpy);
  }
  void shot(const Rect& r, const char* name) {
    const char* dir = std::getenv("QZ_OPENBOX_SHOTS");
    if (dir && *dir) {
      EXPECT_TRUE(savePng(m_dpy, r, std::string(dir) + "/" + name + ".png"));
    }
  }
  // Whether the middle of the window shows anything but the black of a
  // window not yet painted.
  bool painted(Window w) {
    Rect r = onScreen(w);
    XImage* img = XGetImage(m_dpy, m_root, r.x + r.w / 2, r.y + r.h / 2, 1, 1, AllPlanes, ZPixmap);
    if (!img) return false;
    bool any = XGetPixel(img, 0, 0) != 0;
    XDestroyImage(img);
    return any;
  }

  // The viewable quit question transient for the window, 0 when none comes.
  Window question(Window w) {
    Window dialog = 0;
    until([&] {
      for (Window c : stacking()) {
        Window owner = 0;
        XWindowAttributes a;
        if (c != w && XGetTransientForHint(m_dpy, c, &owner) && XGetWindowAttributes(m_dpy, c, &a) &&
            a.map_state == IsViewable)
          dialog = c;
      }
      return dialog != 0;
    });
    return dialog;
  }
  // A viewable child of the root window (so not framed) of the program's
  // with the name.
  Window namedTopLevel(const char* name) {
    Window rootOut, parent, *children = nullptr, found = 0;
    unsigned n = 0;
    if (!XQueryTree(m_dpy, m_root, &rootOut, &parent, &children, &n)) return 0;
    for (unsigned i = 0; i < n && !found; ++i) {
      char* title = nullptr;
      XWindowAttributes a;
      std::vector<long> pid = longs(m_dpy, children[i], "_NET_WM_PID");
      if (!pid.empty() && pid[0] == m_app && XFetchName(m_dpy, children[i], &title) && title &&
          std::strcmp(title, name) == 0 && XGetWindowAttributes(m_dpy, children[i], &a) && a.map_state == IsViewable)
        found = children[i];
      if (title) XFree(title);
    }
    if (children) XFree(children);
    return found;
  }
  // A viewable child of the root window (so not framed) of the program's
  // with the width, other than `except`; 0 when there is none.
  Window topLevelOfWidth(int width, Window except = 0) {
    Window rootOut, parent, *children = nullptr, found = 0;
    unsigned n = 0;
    if (!XQueryTree(m_dpy, m_root, &rootOut, &parent, &children, &n)) return 0;
    for (unsigned i = 0; i < n && !found; ++i) {
      std::vector<long> pid = longs(m_dpy, children[i], "_NET_WM_PID");
      XWindowAttributes a{};
      if (children[i] != except && !pid.empty() && pid[0] == m_app && XGetWindowAttributes(m_dpy, children[i], &a) &&
          a.map_state == IsViewable && a.width == width)
        found = children[i];
    }
    if (children) XFree(children);
    return found;
  }
  // UPDATE on page 2 (its line in `line`), clicked where the wizard is now.
  void pressUpdate(const std::string& line, Window w) {
    int x = 0, y = 0, bw = 0, bh = 0;
    Rect reported;
    std::size_t at = line.find(" action=");
    ASSERT_TRUE(at != std::string::npos && reportedWindow(line, reported)) << line;
    ASSERT_EQ(std::sscanf(line.c_str() + at + 8, "%d,%d,%d,%d", &x, &y, &bw, &bh), 4);
    Rect now = onScreen(w);
    click(now.x + x - reported.x + bw / 2, now.y + y - reported.y + bh / 2);
  }

  std::unique_ptr<WindowManager> m_wm;
};

TEST_F(Openbox, TheWizardIsFramedKeepsItsSizeCarriesItsPropertiesAndClosesOnPage2) {
  start({"--controller=outdated"});
  ASSERT_TRUE(page(2));
  Window w = wizard();
  ASSERT_NE(w, 0u);
  // Framed: the window manager took it into a frame of its own.
  EXPECT_TRUE(framed(w));
  EXPECT_EQ(longs(m_dpy, w, "_NET_FRAME_EXTENTS").size(), 4u);
  // The client properties.
  XClassHint hint{};
  ASSERT_TRUE(XGetClassHint(m_dpy, w, &hint));
  EXPECT_STREQ(hint.res_name, "BrevikArcUpdaterSim");
  EXPECT_STREQ(hint.res_class, "Brevik Arc Updater");
  XFree(hint.res_name);
  XFree(hint.res_class);
  XTextProperty machine{};
  ASSERT_TRUE(XGetWMClientMachine(m_dpy, w, &machine));
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(machine.value), machine.nitems), host);
  XFree(machine.value);
  EXPECT_EQ(longs(m_dpy, w, "_NET_WM_PID"), (std::vector<long>{m_app}));
  // A resize request, as a task bar or a tiling key sends it: the size stays.
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = atom("_NET_MOVERESIZE_WINDOW");
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = (1 << 10) | (1 << 11) | (2 << 12); // width and height given, from a pager
  ev.xclient.data.l[3] = 1000, ev.xclient.data.l[4] = 700;
  XSendEvent(m_dpy, m_root, False, SubstructureNotifyMask | SubstructureRedirectMask, &ev);
  XResizeWindow(m_dpy, w, 1000, 700);
  XSync(m_dpy, False);
  EXPECT_TRUE(until([&] {
    Rect r = onScreen(w);
    return r.w == 627 && r.h == 335;
  }));
  until([&] { return painted(w); });
  shot(frameOf(w), "openbox-wizard");
  // Closing through the window manager on page 2 quits.
  closeThroughTheWindowManager(w);
  int status = -1;
  ASSERT_TRUE(waitFor(m_app, status));
  m_app = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(Openbox, OnPage3TheQuitQuestionIsAModalDialogAboveTheWizard) {
  // The blocks stay busy: page 3 lasts.
  start({"--controller=outdated", "--fault=stay-busy", "--time-scale=1"});
  std::string line;
  ASSERT_TRUE(page(2, &line));
  Window w = wizard();
  ASSERT_NE(w, 0u);
  // UPDATE: the report's rectangles are on the screen as it was then; the
  // window manager has moved the window into its frame since.
  int x = 0, y = 0, bw = 0, bh = 0, wx = 0, wy = 0, ww = 0, wh = 0;
  std::size_t at = line.find(" action="), win = line.find(" window=");
  ASSERT_TRUE(at != std::string::npos && win != std::string::npos) << line;
  ASSERT_EQ(std::sscanf(line.c_str() + at + 8, "%d,%d,%d,%d", &x, &y, &bw, &bh), 4);
  ASSERT_EQ(std::sscanf(line.c_str() + win + 8, "%d,%d,%d,%d", &wx, &wy, &ww, &wh), 4);
  Rect now = onScreen(w);
  XTestFakeMotionEvent(m_dpy, -1, now.x + x - wx + bw / 2, now.y + y - wy + bh / 2, 0);
  XTestFakeButtonEvent(m_dpy, 1, True, 0);
  XTestFakeButtonEvent(m_dpy, 1, False, 0);
  XSync(m_dpy, False);
  ASSERT_TRUE(page(3));
  closeThroughTheWindowManager(w);
  Window dialog = question(w);
  ASSERT_NE(dialog, 0u) << "no quit question transient for the wizard";
  Window owner = 0;
  XGetTransientForHint(m_dpy, dialog, &owner);
  EXPECT_EQ(owner, w);
  EXPECT_TRUE(has(longs(m_dpy, dialog, "_NET_WM_WINDOW_TYPE"), static_cast<long>(atom("_NET_WM_WINDOW_TYPE_DIALOG"))));
  EXPECT_TRUE(has(longs(m_dpy, dialog, "_NET_WM_STATE"), static_cast<long>(atom("_NET_WM_STATE_MODAL"))));
  EXPECT_TRUE(onScreen(dialog).inside(frameOf(w))) << "centred over the wizard";
  std::vector<Window> order = stacking();
  auto wi = std::find(order.begin(), order.end(), w), di = std::find(order.begin(), order.end(), dialog);
  ASSERT_NE(wi, order.end());
  ASSERT_NE(di, order.end());
  EXPECT_GT(di, wi) << "the question stands above the wizard";
  Rect f = frameOf(w), d = frameOf(dialog);
  Rect both{std::min(f.x, d.x), std::min(f.y, d.y), 0, 0};
  both.w = std::max(f.x + f.w, d.x + d.w) - both.x, both.h = std::max(f.y + f.h, d.y + d.h) - both.y;
  until([&] { return painted(dialog); });
  shot(both, "openbox-quit-question");
  // The question is answered from the keyboard, where the window manager
  // gave the focus: Return is its default button, No. A Yes/No question has
  // no Cancel button, so Escape is none of its keys; its close button (the
  // window manager's close request) answers it as Escape would, with No.
  // The update goes on after either.
  enum class How { eReturn, eCloseButton };
  for (How how : {How::eReturn, How::eCloseButton}) {
    SCOPED_TRACE(how == How::eReturn ? "Return" : "the close button");
    if (!dialog) {
      closeThroughTheWindowManager(w);
      dialog = question(w);
      ASSERT_NE(dialog, 0u) << "no quit question";
    }
    EXPECT_TRUE(focusOn(dialog)) << "the question does not have the keyboard focus";
    if (how == How::eReturn) tap(XK_Return);
    else closeThroughTheWindowManager(dialog);
    EXPECT_TRUE(until([&] {
      std::vector<Window> now = stacking();
      return std::find(now.begin(), now.end(), dialog) == now.end();
    })) << "the question was not answered";
    dialog = 0;
    int status = 0;
    EXPECT_EQ(waitpid(m_app, &status, WNOHANG), 0) << "the program ended";
  }
  // F10 opens the menu popup: override-redirect, so openbox leaves it
  // unframed, a child of the root window; Escape closes it.
  EXPECT_TRUE(focusOn(w)) << "the focus did not come back to the wizard";
  tap(XK_F10);
  Window popup = 0;
  ASSERT_TRUE(until([&] { return (popup = namedTopLevel("Menu")) != 0; })) << "no menu popup";
  XWindowAttributes a{};
  ASSERT_TRUE(XGetWindowAttributes(m_dpy, popup, &a));
  EXPECT_TRUE(a.override_redirect);
  EXPECT_EQ(a.map_state, IsViewable);
  EXPECT_TRUE(until([&] { return painted(popup); }));
  shot(frameOf(w), "openbox-menu-popup");
  tap(XK_Escape);
  EXPECT_TRUE(until([&] { return namedTopLevel("Menu") == 0; })) << "Escape left the popup open";
  // A termination signal does not end the program in the middle of an
  // update, so the fixture's SIGTERM would only wait out its limit.
  kill(m_app, SIGKILL);
}

// F10 with the pointer over the quit question, then one click on No: the
// click answers it, and no menu opens over the wizard afterwards (the
// question blocks the menu). Then, while the window manager gives the
// focus back to the wizard, F10 there opens the menu and the popup holds
// the keyboard. The focus must settle and the popup answer its keys, every
// time.
TEST_F(Openbox, F10OverTheQuitQuestionThenNoNeverWedgesTheProgram) {
  start({"--controller=outdated", "--fault=stay-busy", "--time-scale=1"});
  std::string line;
  ASSERT_TRUE(page(2, &line));
  Window w = wizard();
  ASSERT_NE(w, 0u);
  ASSERT_NO_FATAL_FAILURE(pressUpdate(line, w));
  ASSERT_TRUE(page(3));
  for (int round = 1; round <= 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(focusOn(w)) << "the focus is not on the wizard";
    controlQ();
    Window dialog = question(w);
    ASSERT_NE(dialog, 0u) << "no quit question";
    ASSERT_TRUE(focusOn(dialog)) << "the question does not have the focus";
    Rect q = onScreen(dialog);
    pointerTo(q.x + q.w / 2, q.y + q.h / 3);
    tap(XK_F10);
    // No: left of Yes, the rightmost of the two 80-wide buttons.
    click(q.x + q.w - 150, q.y + q.h - 33);
    ASSERT_TRUE(until([&] {
      std::vector<Window> now = stacking();
      return std::find(now.begin(), now.end(), dialog) == now.end();
    })) << "one click on No after F10 left the question open";
    ASSERT_TRUE(focusOn(w)) << "the focus did not come back to the wizard";
    EXPECT_EQ(namedTopLevel("Menu"), 0u) << "F10 over the question opened the menu once it was answered";
    tap(XK_F10);
    Window popup = 0;
    ASSERT_TRUE(until([&] { return (popup = namedTopLevel("Menu")) != 0; })) << "F10 on the wizard opened no menu";
    tap(XK_Escape);
    ASSERT_TRUE(until([&] { return namedTopLevel("Menu") == 0; })) << "the program no longer answers the popup's keys";
    int status = 0;
    ASSERT_EQ(waitpid(m_app, &status, WNOHANG), 0) << "the program ended";
  }
  // The update is still running: no signal ends it meanwhile.
  kill(m_app, SIGKILL);
}

// The window manager's frame goes around the client where the program put
// it: the wizard's content at its usual place, the question's centre on the
// wizard's. The places are the program's (PPosition, not USPosition). The
// question keeps one size (minimum = maximum: no maximise); a window of a
// fixed size refuses full screen; minimising the question (the window
// manager takes the wizard along) leaves the program where the task bar
// brings both back, and the question answers.
TEST_F(Openbox, TheFrameGoesAroundTheClientWhereTheProgramPutsIt) {
  ASSERT_EQ(screen().w, 1280) << "a case for the test command's 1280x800 screen";
  ASSERT_EQ(screen().h, 800) << "a case for the test command's 1280x800 screen";
  start({"--controller=outdated", "--fault=stay-busy", "--time-scale=1"});
  std::string line;
  ASSERT_TRUE(page(2, &line));
  Window w = wizard();
  ASSERT_NE(w, 0u);
  Rect c;
  EXPECT_TRUE(until([&] {
    c = onScreen(w);
    return c.x == 100 && c.y == 122;
  })) << "the wizard's content is at " << c.x << "," << c.y << ", not 100,122";
  auto hintsOf = [&](Window of) {
    XSizeHints h{};
    long supplied = 0;
    XGetWMNormalHints(m_dpy, of, &h, &supplied);
    return h;
  };
  XSizeHints h = hintsOf(w);
  EXPECT_TRUE(h.flags & PPosition);
  EXPECT_FALSE(h.flags & USPosition);
  EXPECT_TRUE((h.flags & PWinGravity) && h.win_gravity == StaticGravity);

  // Full screen asked for, as a task bar or a key binding asks: refused.
  const Rect frameBefore = frameOf(w);
  auto fullscreen = [&] {
    return has(longs(m_dpy, w, "_NET_WM_STATE"), static_cast<long>(atom("_NET_WM_STATE_FULLSCREEN")));
  };
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = atom("_NET_WM_STATE");
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = 1; // add
  ev.xclient.data.l[1] = static_cast<long>(atom("_NET_WM_STATE_FULLSCREEN"));
  ev.xclient.data.l[3] = 2; // a pager or a task bar asks
  XSendEvent(m_dpy, m_root, False, SubstructureNotifyMask | SubstructureRedirectMask, &ev);
  XSync(m_dpy, False);
  // A window of the test's mapped after the request: once the window
  // manager has framed it, it has handled the request before it.
  const Window marker = XCreateSimpleWindow(m_dpy, m_root, 0, 0, 50, 50, 0, 0, 0);
  XMapWindow(m_dpy, marker);
  XSync(m_dpy, False);
  ASSERT_TRUE(until([&] { return framed(marker); }));
  XDestroyWindow(m_dpy, marker);
  XSync(m_dpy, False);
  EXPECT_TRUE(until([&] {
    Rect f = frameOf(w);
    return !fullscreen() && f.x == frameBefore.x && f.y == frameBefore.y && f.w == frameBefore.w &&
           f.h == frameBefore.h;
  })) << "the fixed-size wizard stayed full screen";

  ASSERT_NO_FATAL_FAILURE(pressUpdate(line, w));
  ASSERT_TRUE(page(3));
  ASSERT_TRUE(focusOn(w));
  controlQ();
  Window dialog = question(w);
  ASSERT_NE(dialog, 0u) << "no quit question";
  Rect q = onScreen(dialog);
  c = onScreen(w);
  EXPECT_LE(std::abs((q.x + q.w / 2) - (c.x + c.w / 2)), 2) << q.x << "," << q.y << " over " << c.x << "," << c.y;
  EXPECT_LE(std::abs((q.y + q.h / 2) - (c.y + c.h / 2)), 2) << q.x << "," << q.y << " over " << c.x << "," << c.y;
  h = hintsOf(dialog);
  EXPECT_TRUE((h.flags & PMinSize) && (h.flags & PMaxSize));
  EXPECT_TRUE(h.min_width == h.max_width && h.min_height == h.max_height && h.min_width == q.w && h.min_height == q.h)
      << h.min_width << "x" << h.min_height << " to " << h.max_width << "x" << h.max_height;
  const std::vector<long> allowed = longs(m_dpy, dialog, "_NET_WM_ALLOWED_ACTIONS");
  ASSERT_FALSE(allowed.empty());
  for (const char* no : {"_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT", "_NET_WM_ACTION_RESIZE"})
    EXPECT_FALSE(has(allowed, static_cast<long>(atom(no)))) << no;

  // Minimised, as its minimise button does; the task bar brings the wizard back.
  auto viewable = [&](Window of) {
    XWindowAttributes a{};
    return XGetWindowAttributes(m_dpy, of, &a) && a.map_state == IsViewable;
  };
  XIconifyWindow(m_dpy, dialog, DefaultScreen(m_dpy));
  XSync(m_dpy, False);
  ASSERT_TRUE(until([&] { return !viewable(dialog); })) << "the question was not minimised";
  XEvent active{};
  active.xclient.type = ClientMessage;
  active.xclient.window = w;
  active.xclient.message_type = atom("_NET_ACTIVE_WINDOW");
  active.xclient.format = 32;
  active.xclient.data.l[0] = 2; // a pager or a task bar asks
  XSendEvent(m_dpy, m_root, False, SubstructureNotifyMask | SubstructureRedirectMask, &active);
  XSync(m_dpy, False);
  EXPECT_TRUE(until([&] { return viewable(w) && viewable(dialog); })) << "the question stayed minimised";
  EXPECT_TRUE(focusOn(dialog)) << "the question does not have the focus";
  tap(XK_Return);
  EXPECT_TRUE(until([&] { return !viewable(dialog); })) << "the question was not answered";
  int status = 0;
  EXPECT_EQ(waitpid(m_app, &status, WNOHANG), 0) << "the program ended";
  kill(m_app, SIGKILL);
}

// F10 opens the menu at the pointer when it is over the wizard, else at the
// wizard's top-left corner below its title (where the pointer was last seen
// over the wizard does not count). Each F10 follows the previous popup's
// Escape at once: the focus stays with the wizard throughout.
TEST_F(Openbox, F10OpensTheMenuAtThePointerOverTheWizardElseAtItsCorner) {
  start({"--controller=outdated"});
  ASSERT_TRUE(page(2));
  Window w = wizard();
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(focusOn(w));
  const Rect c = onScreen(w);
  struct Case {
    const char* name;
    int x, y;          // the pointer at F10
    int wantX, wantY;  // the popup's top-left corner
  };
  const Case cases[] = {{"off the wizard", 5, screen().h - 5, c.x, c.y},
                        {"over the wizard", c.x + 300, c.y + 100, c.x + 300, c.y + 100}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The pointer passes over the wizard first: the program sees it there.
    pointerTo(c.x + 200, c.y + 200);
    pointerTo(c.x + 210, c.y + 210);
    pointerTo(k.x, k.y);
    tap(XK_F10);
    Window popup = 0;
    ASSERT_TRUE(until([&] { return (popup = namedTopLevel("Menu")) != 0; })) << "no menu popup";
    Rect p = onScreen(popup);
    EXPECT_EQ(p.x, k.wantX);
    EXPECT_EQ(p.y, k.wantY);
    tap(XK_Escape);
    ASSERT_TRUE(until([&] { return namedTopLevel("Menu") == 0; })) << "Escape left the popup open";
    // The popup's grab brought it the keys: the server's focus never left
    // the wizard, so the next key goes there at once.
    EXPECT_EQ(focus(), w) << "the popup's end left the focus elsewhere";
  }
}

// The first page line comes once the window shows where it is: framed by
// the window manager, so that a click at a button's reported centre hits.
TEST_F(Openbox, TheFirstPageLineGivesTheFramedWindowsPlace) {
  start({"--controller=outdated"});
  std::string line;
  ASSERT_TRUE(nextLine(line));
  Rect reported;
  ASSERT_TRUE(reportedWindow(line, reported)) << line;
  Window w = wizard();
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(framed(w)) << "not framed";
  Rect now = onScreen(w);
  EXPECT_EQ(reported.x, now.x) << line;
  EXPECT_EQ(reported.y, now.y) << line;
  EXPECT_EQ(reported.w, now.w) << line;
  EXPECT_EQ(reported.h, now.h) << line;
}

// A screen too small for the window's usual place: the window manager is
// asked for a place on the screen, and its frame stays there, at the
// screen's top-left corner when the window is larger than the screen.
TEST_F(Openbox, TheWindowIsPlacedOnTheFirstMonitor) {
  start({"--controller=outdated"});
  ASSERT_TRUE(page(2));
  Window w = wizard();
  ASSERT_NE(w, 0u);
  const Rect all = screen();
  Rect f;
  ASSERT_TRUE(until([&] {
    f = frameOf(w);
    return f.w > 627 && f.h > 335; // the extents are set
  }));
  if (f.w <= all.w && f.h <= all.h) {
    EXPECT_TRUE(f.inside(all)) << f.x << "," << f.y << " " << f.w << "x" << f.h << " on " << all.w << "x" << all.h;
  } else {
    EXPECT_EQ(f.x, 0);
    EXPECT_EQ(f.y, 0);
  }
}

// A second start brings the first copy's window back from the task bar and
// ends with status 1. Only windows of this host whose _NET_WM_PID is the
// lock holder's count: a window of another host's with the same pid (here
// made by the test) stays where it is.
TEST_F(Openbox, ASecondStartBringsTheFirstCopyForwardAndOnlyItsWindowsOfThisHost) {
  start({"--controller=outdated"});
  ASSERT_TRUE(page(2));
  Window w = wizard();
  ASSERT_NE(w, 0u);
  auto clientWindow = [&](const char* machine) {
    Window c = XCreateSimpleWindow(m_dpy, m_root, 0, 0, 200, 100, 0, 0, 0);
    XTextProperty text{reinterpret_cast<unsigned char*>(const_cast<char*>(machine)), XA_STRING, 8,
                       std::strlen(machine)};
    XSetWMClientMachine(m_dpy, c, &text);
    long pid = m_app;
    XChangeProperty(m_dpy, c, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    XMapWindow(m_dpy, c);
    XSync(m_dpy, False);
    return c;
  };
  auto viewable = [&](Window c) {
    XWindowAttributes a{};
    return XGetWindowAttributes(m_dpy, c, &a) && a.map_state == IsViewable;
  };
  auto listed = [&](Window c) { return has(longs(m_dpy, m_root, "_NET_CLIENT_LIST"), static_cast<long>(c)); };
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  const Window other = clientWindow("elsewhere.example");
  // The test's own window of this host, with no pid of the program's: a
  // marker for when the window manager has handled the second start's
  // requests (it handles them in order).
  const Window marker = XCreateSimpleWindow(m_dpy, m_root, 0, 0, 50, 50, 0, 0, 0);
  XMapWindow(m_dpy, marker);
  XSync(m_dpy, False);
  ASSERT_TRUE(until([&] { return listed(other) && listed(marker) && viewable(other) && viewable(marker); }));
  for (Window c : {w, other, marker}) XIconifyWindow(m_dpy, c, DefaultScreen(m_dpy));
  XSync(m_dpy, False);
  ASSERT_TRUE(until([&] { return !viewable(w) && !viewable(other) && !viewable(marker); })) << "not iconified";

  int status = -1;
  std::string said;
  ASSERT_NO_FATAL_FAILURE(secondStart(status, said));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_NE(said.find("already running as process " + std::to_string(m_app) + ", brought to the front"),
            std::string::npos)
      << said;
  EXPECT_TRUE(until([&] { return viewable(w); })) << "the first copy's window stayed iconified";
  XMapRaised(m_dpy, marker);
  XSync(m_dpy, False);
  ASSERT_TRUE(until([&] { return viewable(marker); }));
  EXPECT_FALSE(viewable(other)) << "a window of another host's was brought forward";
  XDestroyWindow(m_dpy, other);
  XDestroyWindow(m_dpy, marker);
  XSync(m_dpy, False);
}

// Without a window manager, as a window manager that nests its clients
// deeper than two levels leaves them: the first copy's window, unmapped in
// frames of the test's, is found in the tree and mapped by a second start.
class WithoutAWindowManager : public Openbox {
protected:
  void SetUp() override { openDisplay(); }
};

TEST_F(WithoutAWindowManager, ASecondStartFindsTheFirstCopysWindowDeepInTheTree) {
  start({"--controller=outdated"});
  ASSERT_TRUE(page(2));
  auto viewable = [&](Window c) {
    XWindowAttributes a{};
    return XGetWindowAttributes(m_dpy, c, &a) && a.map_state == IsViewable;
  };
  Window w = 0;
  ASSERT_TRUE(until([&] { return (w = topLevelOfWidth(627)) != 0; })) << "no window of the program's on the root";
  const Window frame = XCreateSimpleWindow(m_dpy, m_root, 0, 0, 700, 400, 0, 0, 0);
  const Window inner = XCreateSimpleWindow(m_dpy, frame, 0, 0, 700, 400, 0, 0, 0);
  XMapWindow(m_dpy, frame);
  XMapWindow(m_dpy, inner);
  XReparentWindow(m_dpy, w, inner, 10, 10);
  XUnmapWindow(m_dpy, w);
  XSync(m_dpy, False);
  ASSERT_TRUE(until([&] { return !viewable(w); }));

  int status = -1;
  std::string said;
  ASSERT_NO_FATAL_FAILURE(secondStart(status, said));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_NE(said.find(", brought to the front"), std::string::npos) << said;
  EXPECT_TRUE(until([&] { return viewable(w); })) << "the first copy's window was not mapped";
  // The program ends before the frames go, which would take its window along.
  stop(m_app);
  m_app = -1;
  XDestroyWindow(m_dpy, frame);
  XSync(m_dpy, False);
}

// The window's place on the screens of the test commands: the usual one on
// a screen that holds it there; centred on one that holds it elsewhere;
// at the top-left corner of one that cannot hold it. The first page line
// gives that place.
TEST_F(WithoutAWindowManager, TheWindowIsPlacedOnTheFirstMonitor) {
  struct Case {
    int screenWidth, screenHeight;
    int x, y; // the content's top-left corner
  };
  const Case cases[] = {{1280, 800, 100, 122}, {640, 480, 6, 72}, {320, 200, 0, 0}};
  const Rect all = screen();
  const Case* c = nullptr;
  for (const Case& k : cases)
    if (k.screenWidth == all.w && k.screenHeight == all.h) c = &k;
  ASSERT_NE(c, nullptr) << "no case for a screen of " << all.w << "x" << all.h;
  start({"--controller=outdated"});
  std::string line;
  ASSERT_TRUE(nextLine(line));
  Window w = 0;
  ASSERT_TRUE(until([&] { return (w = namedTopLevel("Brevik Arc Updater")) != 0; })) << "no window";
  Rect now = onScreen(w);
  EXPECT_EQ(now.x, c->x);
  EXPECT_EQ(now.y, c->y);
  EXPECT_EQ(now.w, 627);
  EXPECT_EQ(now.h, 335);
  Rect reported;
  ASSERT_TRUE(reportedWindow(line, reported)) << line;
  EXPECT_EQ(reported.x, now.x) << line;
  EXPECT_EQ(reported.y, now.y) << line;
}

// A first copy on another desktop: openbox does not switch desktops for
// it but marks its window as wanting attention, and the second start says
// that, not that it brought the window to the front.
TEST_F(Openbox, ASecondStartSaysTheFirstCopyWasOnlyMarkedForAttentionOnAnotherDesktop) {
  start({"--controller=outdated"});
  ASSERT_TRUE(page(2));
  Window w = wizard();
  ASSERT_NE(w, 0u);
  auto ask = [&](Window target, const char* message, long value) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = target;
    ev.xclient.message_type = atom(message);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = value;
    ev.xclient.data.l[1] = 2; // a pager asks
    XSendEvent(m_dpy, m_root, False, SubstructureNotifyMask | SubstructureRedirectMask, &ev);
    XSync(m_dpy, False);
  };
  auto desktopOf = [&](Window c) {
    std::vector<long> d = longs(m_dpy, c, "_NET_WM_DESKTOP");
    return d.empty() ? -1L : d[0];
  };
  auto current = [&] {
    std::vector<long> d = longs(m_dpy, m_root, "_NET_CURRENT_DESKTOP");
    return d.empty() ? -1L : d[0];
  };
  std::vector<long> count = longs(m_dpy, m_root, "_NET_NUMBER_OF_DESKTOPS");
  if (count.empty() || count[0] < 2) ask(m_root, "_NET_NUMBER_OF_DESKTOPS", 2);
  ASSERT_TRUE(until([&] {
    std::vector<long> n = longs(m_dpy, m_root, "_NET_NUMBER_OF_DESKTOPS");
    return !n.empty() && n[0] >= 2;
  })) << "openbox has one desktop only";
  const long home = current();
  const long away = home == 0 ? 1 : 0;
  ask(w, "_NET_WM_DESKTOP", away);
  ASSERT_TRUE(until([&] {
    XWindowAttributes a{};
    return desktopOf(w) == away && XGetWindowAttributes(m_dpy, w, &a) && a.map_state != IsViewable;
  })) << "the window did not go to the other desktop";
  ASSERT_FALSE(has(longs(m_dpy, w, "_NET_WM_STATE"), static_cast<long>(atom("_NET_WM_STATE_DEMANDS_ATTENTION"))));

  int status = -1;
  std::string said;
  ASSERT_NO_FATAL_FAILURE(secondStart(status, said));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_TRUE(has(longs(m_dpy, w, "_NET_WM_STATE"), static_cast<long>(atom("_NET_WM_STATE_DEMANDS_ATTENTION"))))
      << "openbox did not mark the window";
  EXPECT_EQ(current(), home) << "openbox switched desktops";
  EXPECT_NE(said.find("already running as process " + std::to_string(m_app) +
                      ", not brought to the front: the window manager marked its window for attention"),
            std::string::npos)
      << said;
  EXPECT_EQ(said.find(", brought to the front"), std::string::npos) << said;
}

// Two monitors on a 3200 x 1080 screen, set before the window manager
// starts: the primary one, 1280 x 800, to the right of the other and 280
// pixels lower (the first monitor's automatic one goes).
class OpenboxMonitors : public Openbox {
protected:
  static constexpr Rect kPrimary{1920, 280, 1280, 800}, kLeft{0, 0, 1920, 1080};
  void SetUp() override {
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr) << "no X display (the test command gives one)";
    const bool sized = DisplayWidth(d, DefaultScreen(d)) == 3200 && DisplayHeight(d, DefaultScreen(d)) == 1080;
    if (sized) setMonitors(d);
    XCloseDisplay(d);
    ASSERT_TRUE(sized) << "the test command gives a 3200x1080 screen";
    Openbox::SetUp();
  }
  void TearDown() override {
    if (m_dpy)
      for (const char* name : {"QZ-PRIMARY", "QZ-LEFT"}) XRRDeleteMonitor(m_dpy, m_root, atom(name));
    Openbox::TearDown();
  }
  static void setMonitors(Display* d) {
    Window root = DefaultRootWindow(d);
    XRRScreenResources* res = XRRGetScreenResources(d, root);
    if (!res || res->noutput == 0) {
      if (res) XRRFreeScreenResources(res);
      return;
    }
    for (const Rect& r : {kPrimary, kLeft}) {
      const bool primary = r.x == kPrimary.x;
      XRRMonitorInfo* m = XRRAllocateMonitor(d, primary ? 1 : 0);
      m->name = XInternAtom(d, primary ? "QZ-PRIMARY" : "QZ-LEFT", False);
      m->primary = primary;
      m->x = r.x, m->y = r.y, m->width = r.w, m->height = r.h, m->mwidth = r.w / 4, m->mheight = r.h / 4;
      if (primary) m->outputs[0] = res->outputs[0];
      XRRSetMonitor(d, root, m);
      XRRFreeMonitors(m);
    }
    XRRFreeScreenResources(res);
    XSync(d, False);
  }
  // The client's centre.
  static std::pair<int, int> centre(const Rect& r) { return {r.x + r.w / 2, r.y + r.h / 2}; }
  // The question over the wizard: the close request asks it, Return answers
  // it (No: the update goes on). Checks that it is centred over the wizard
  // (across only when the wizard is wholly on the monitor) and on the
  // monitor: its centre within a few pixels of the wizard's, the client on
  // the monitor but for the frame's extents; a screenshot of both.
  void questionOver(Window w, const Rect& monitor, const char* shotName) {
    const Rect owner = onScreen(w);
    XImage* before = XGetImage(m_dpy, m_root, owner.x, owner.y, static_cast<unsigned>(owner.w),
                               static_cast<unsigned>(owner.h), AllPlanes, ZPixmap);
    ASSERT_NE(before, nullptr);
    closeThroughTheWindowManager(w);
    Window dialog = question(w);
    if (!dialog) XDestroyImage(before);
    ASSERT_NE(dialog, 0u) << "no quit question";
    const Rect q = onScreen(dialog);
    // Painted once most of what it covers of the wizard has changed.
    until([&] {
      XImage* now = XGetImage(m_dpy, m_root, q.x, q.y, static_cast<unsigned>(q.w), static_cast<unsigned>(q.h),
                              AllPlanes, ZPixmap);
      if (!now) return false;
      long changed = 0, seen = 0;
      for (int y = 0; y < q.h; y += 4)
        for (int x = 0; x < q.w; x += 4) {
          const int bx = q.x + x - owner.x, by = q.y + y - owner.y;
          if (bx < 0 || by < 0 || bx >= owner.w || by >= owner.h) continue;
          ++seen;
          changed += XGetPixel(now, x, y) != XGetPixel(before, bx, by);
        }
      XDestroyImage(now);
      return seen > 0 && changed * 4 > seen;
    });
    XDestroyImage(before);
    std::vector<long> e = longs(m_dpy, dialog, "_NET_FRAME_EXTENTS"); // left, right, top, bottom
    const int slackX = 3 + (e.size() == 4 ? int(e[0]) : 0), slackY = 3 + (e.size() == 4 ? int(e[2]) : 0);
    const auto [qx, qy] = centre(q);
    const auto [wx, wy] = centre(owner);
    const Rect near{monitor.x, monitor.y, monitor.w + slackX, monitor.h + slackY};
    EXPECT_TRUE(q.inside(near)) << q.x << "," << q.y << " " << q.w << "x" << q.h << " not on the monitor at "
                                << monitor.x << "," << monitor.y;
    if (owner.inside(monitor)) {
      EXPECT_LE(std::abs(qx - wx), 3) << "the question's centre " << qx << "," << qy << ", the wizard's " << wx
                                           << "," << wy;
    } else {
      EXPECT_GE(q.x + q.w, monitor.x + monitor.w - slackX) << "not pushed back just onto the monitor";
    }
    EXPECT_LE(std::abs(qy - wy), 3) << "the question's centre " << qx << "," << qy << ", the wizard's " << wx
                                         << "," << wy;
    Rect f = frameOf(w), d = frameOf(dialog);
    Rect both{std::min(f.x, d.x), std::min(f.y, d.y), 0, 0};
    both.w = std::max(f.x + f.w, d.x + d.w) - both.x, both.h = std::max(f.y + f.h, d.y + d.h) - both.y;
    shot(both, shotName);
    shot(screen(), (std::string(shotName) + "-screen").c_str());
    EXPECT_TRUE(focusOn(dialog)) << "the question does not have the keyboard focus";
    tap(XK_Return);
    EXPECT_TRUE(until([&] {
      std::vector<Window> now = stacking();
      return std::find(now.begin(), now.end(), dialog) == now.end();
    })) << "the question was not answered";
  }
};

// The wizard opens on the primary monitor, and the page line gives the place
// the server has (a click at its UPDATE button's centre starts the update).
// The question comes over the wizard on the primary monitor; with the
// wizard moved onto the other monitor, hanging over its edge, the question
// comes over it there, pushed back onto that monitor.
TEST_F(OpenboxMonitors, TheWizardOpensOnThePrimaryMonitorAndTheQuestionComesOverIt) {
  start({"--controller=outdated", "--fault=stay-busy", "--time-scale=1"});
  std::string line;
  ASSERT_TRUE(page(2, &line));
  Window w = wizard();
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(framed(w)) << "not framed";
  const Rect now = onScreen(w);
  EXPECT_TRUE(frameOf(w).inside(kPrimary)) << "the wizard at " << now.x << "," << now.y;
  Rect reported;
  ASSERT_TRUE(reportedWindow(line, reported)) << line;
  EXPECT_EQ(reported.x, now.x) << line;
  EXPECT_EQ(reported.y, now.y) << line;
  int x = 0, y = 0, bw = 0, bh = 0;
  std::size_t at = line.find(" action=");
  ASSERT_NE(at, std::string::npos) << line;
  ASSERT_EQ(std::sscanf(line.c_str() + at + 8, "%d,%d,%d,%d", &x, &y, &bw, &bh), 4) << line;
  XTestFakeMotionEvent(m_dpy, -1, x + bw / 2, y + bh / 2, 0);
  XTestFakeButtonEvent(m_dpy, 1, True, 0);
  XTestFakeButtonEvent(m_dpy, 1, False, 0);
  XSync(m_dpy, False);
  ASSERT_TRUE(page(3)) << "the click at the reported UPDATE button missed";
  ASSERT_NO_FATAL_FAILURE(questionOver(w, kPrimary, "openbox-monitors-primary"));
  // Moved as a pager moves it: onto the left monitor, its centre 200
  // pixels from that monitor's right edge.
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = atom("_NET_MOVERESIZE_WINDOW");
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = (1 << 8) | (1 << 9) | (2 << 12); // x and y given, from a pager
  ev.xclient.data.l[1] = kLeft.w - 200 - 627 / 2, ev.xclient.data.l[2] = 500;
  XSendEvent(m_dpy, m_root, False, SubstructureNotifyMask | SubstructureRedirectMask, &ev);
  XSync(m_dpy, False);
  ASSERT_TRUE(until([&] {
    const Rect r = onScreen(w);
    return r.x + r.w / 2 < kLeft.w && r.y > 400;
  })) << "the window manager did not move the wizard";
  ASSERT_NO_FATAL_FAILURE(questionOver(w, kLeft, "openbox-monitors-left"));
  // A termination signal does not end the program in the middle of an
  // update, so the fixture's SIGTERM would only wait out its limit.
  kill(m_app, SIGKILL);
}

// Without a window manager the wizard takes the focus when it shows (keys
// reach it wherever the pointer is), and every window of the program shows
// the arrow cursor, not the root window's.
TEST_F(WithoutAWindowManager, TheWizardTakesTheFocusAndEveryWindowShowsTheArrow) {
  // The root window shows the server's X cursor (a window manager that ran
  // before may have left its arrow there); the arrow as the server draws it
  // is on a window of the test's.
  const Cursor rootCursor = XCreateFontCursor(m_dpy, XC_X_cursor);
  XDefineCursor(m_dpy, m_root, rootCursor);
  const Window arrowWindow = XCreateSimpleWindow(m_dpy, m_root, screen().w - 120, screen().h - 120, 100, 100, 0, 0, 0);
  const Cursor arrow = XCreateFontCursor(m_dpy, XC_left_ptr);
  XDefineCursor(m_dpy, arrowWindow, arrow);
  XMapWindow(m_dpy, arrowWindow);
  XSync(m_dpy, False);
  auto cursorImage = [&] {
    std::vector<unsigned long> pixels;
    if (XFixesCursorImage* img = XFixesGetCursorImage(m_dpy)) {
      pixels.assign(img->pixels, img->pixels + img->width * img->height);
      pixels.push_back(img->width);
      XFree(img);
    }
    return pixels;
  };
  pointerTo(screen().w - 70, screen().h - 70);
  std::vector<unsigned long> theArrow;
  ASSERT_TRUE(until([&] { return !(theArrow = cursorImage()).empty(); }));
  pointerTo(5, 5);
  ASSERT_TRUE(until([&] { return cursorImage() != theArrow; })) << "the root window's cursor is the arrow";

  start({"--controller=outdated", "--fault=stay-busy", "--time-scale=1"});
  std::string line;
  ASSERT_TRUE(page(2, &line));
  Window w = 0;
  ASSERT_TRUE(until([&] { return (w = namedTopLevel("Brevik Arc Updater")) != 0; })) << "no window";
  const Rect c = onScreen(w);
  pointerTo(c.x + 20, c.y + 20);
  EXPECT_TRUE(until([&] { return cursorImage() == theArrow; })) << "not the arrow over the wizard";
  EXPECT_TRUE(focusOn(w)) << "the wizard did not take the focus";
  ASSERT_NO_FATAL_FAILURE(pressUpdate(line, w));
  ASSERT_TRUE(page(3));
  // Control-Q with the pointer off the program's windows opens the question.
  pointerTo(5, 5);
  controlQ();
  Window dialog = 0;
  ASSERT_TRUE(until([&] { return (dialog = topLevelOfWidth(440, w)) != 0; }))
      << "Control-Q with the pointer off the window opened no question";
  const Rect q = onScreen(dialog);
  pointerTo(q.x + 10, q.y + 10);
  EXPECT_TRUE(until([&] { return cursorImage() == theArrow; })) << "not the arrow over the question";
  XDestroyWindow(m_dpy, arrowWindow);
  XFreeCursor(m_dpy, arrow);
  XUndefineCursor(m_dpy, m_root);
  XFreeCursor(m_dpy, rootCursor);
  XSync(m_dpy, False);
  kill(m_app, SIGKILL);
}

} // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: updater_openbox_tests PROGRAM [gtest options]\n");
    return 2;
  }
  s_program = argv[1];
  const RuntimeFolder runtime("qz-openbox");
  std::error_code ec;
  if (runtime.path().empty() || !std::filesystem::create_directory(runtime.path() / "lock", ec)) {
    std::perror("updater_openbox_tests: a runtime folder under /tmp");
    return 1;
  }
  s_runtime = runtime.path();
  s_lockFolder = (s_runtime / "lock").string();
  // The program's runtime and settings folders too (openbox has its own).
  setenv("XDG_RUNTIME_DIR", s_runtime.c_str(), 1);
  setenv("XDG_CONFIG_HOME", s_runtime.c_str(), 1);
  // The program's windows come and go while the test looks at them: a
  // request on a window gone meanwhile fails, and the test goes on.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  return RUN_ALL_TESTS();
}
