// The X11 driver: one X window per NSWindow, shaped as its content
// rectangle. The core keeps Cocoa coordinates; the first screen's left and
// bottom edges turn them into X's top-down ones. The connection's descriptor is a source
// of the main run loop in the common modes; requests are flushed before the
// loop sleeps. Pixels go to the server with MIT-SHM when the server has it
// (and QZ_X11_NO_SHM is not set), else with XPutImage. The backing store's
// B, G, R, x pixels go as they are to a 24-bit TrueColor visual (the default
// one, else one of the screen's with its own colormap), else are converted
// to the default visual's masks; a display with no TrueColor visual is
// refused.
//
// For window managers every top-level window carries WM_CLASS (from the
// bundle), WM_CLIENT_MACHINE and _NET_WM_PID and answers _NET_WM_PING;
// dialogs are transient for their owner, typed as dialogs and modal (and
// kept above it with the keyboard: X11ModalStacking); popups are
// override-redirect; a map that a window manager loses is asked again
// (X11MapRetry). A window's place is the server's, in root coordinates; one
// that is not resizable keeps its size whatever the server reports.

#include "appkit/NSAlertX11Face.h"
#include "appkit/NSApplication.h"
#include "appkit/NSCursor.h"
#include "appkit/NSScreen.h"
#include "appkit/NSMenu.h"
#include "appkit/NSWindowServer.h"
#include "appkit/X11Activation.h"
#include "appkit/X11Displays.h"
#include "appkit/X11EventQueue.h"
#include "appkit/X11Keyboard.h"
#include "appkit/X11MapRetry.h"
#include "appkit/X11ModalStacking.h"
#include "appkit/X11WindowManager.h"
#include "corefoundation/CFBundle.h"
#include "coregraphics/CGContext.h"
#include "coregraphics/CGRemoteOperation.h"
#include "corefoundation/CFFileDescriptor.h"
#include "libsystem/StandardLines.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <vector>

namespace appkit::DETAIL {

namespace cf = corefoundation;
namespace cg = coregraphics;

namespace {

// X's limit on a window's width and height.
constexpr int kMaxWindowSide = 32767;

// Errors of a request that expects them (an XErrorTrap around it) are the
// trap's; the others are traced, once for each request and error code.
struct XErrorTrap;
XErrorTrap* s_trap = nullptr;
std::set<std::uint32_t> s_traced;

struct XErrorTrap {
  explicit XErrorTrap(Display* d) : dpy(d), previous(s_trap) {
    XSync(d, False);
    s_trap = this;
  }
  ~XErrorTrap() { s_trap = previous; }
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;
  // Whether a request made since the trap was set failed.
  bool failed() {
    XSync(dpy, False);
    return error != 0;
  }
  Display* dpy;
  XErrorTrap* previous;
  int error = 0;
};

void traceXError(Display* d, int code, int request, int minor) {
  std::uint32_t key = (std::uint32_t(request) << 16) | (std::uint32_t(minor) << 8) | std::uint32_t(code);
  if (!s_traced.insert(key).second) return;
  char text[128] = {};
  XGetErrorText(d, code, text, sizeof text);
  libsystem::printErrorLine("%s: X error %d (%s) on request %d.%d (further ones of this kind are not shown)",
                            program_invocation_short_name, code, text, request, minor);
}

// A window of the program's that another client destroys fails the requests
// that the events queued before its DestroyNotify bring (its map, its
// exposure) and its painting: they answer a window the server no longer
// has. Such errors (BadWindow, BadDrawable) wait until the stream tells: the
// DestroyNotify comes before them, so it is handled or queued by the time
// they are looked at (X11WindowServer::settleErrors), and the errors of
// requests made while an event of the window was handled, the window was
// painted or closed are the destruction's, quiet; the others (a title set,
// say) are traced then.
struct DeferredXError {
  XID id;
  unsigned long serial;
  int code, request, minor;
};
struct HandledRequests {
  std::vector<XID> ids;      // the windows whose events, painting or close brought them
  unsigned long first, last; // the requests' serials
};
std::vector<DeferredXError> s_deferred;
std::vector<HandledRequests> s_handled;
std::set<XID> s_destroyedByOthers;
// The windows the program destroyed (X11WindowServer::windowClosed) whose
// DestroyNotify has not come yet, with the serial of that destroy. Another
// client may have destroyed one just before: a DestroyNotify sent before
// the server processed the program's destroy is that client's, and the
// close's requests failed on a window already gone.
std::map<XID, unsigned long> s_closing;

// Requests made for the window's state: into the book, joined with the
// range before when the two meet (no request of the program's own between
// them), so that events that keep coming (a flood of pings) keep it at one.
void answered(XID id, unsigned long first, unsigned long last) {
  if (!s_handled.empty() && first <= s_handled.back().last + 1) {
    HandledRequests& h = s_handled.back();
    h.first = std::min(h.first, first);
    h.last = std::max(h.last, last);
    if (std::find(h.ids.begin(), h.ids.end(), id) == h.ids.end()) h.ids.push_back(id);
    return;
  }
  s_handled.push_back({{id}, first, last});
}

int onXError(Display* d, XErrorEvent* e) {
  if (s_trap) {
    if (!s_trap->error) s_trap->error = e->error_code;
    return 0;
  }
  if (e->error_code == BadWindow || e->error_code == BadDrawable) {
    s_deferred.push_back({e->resourceid, e->serial, e->error_code, e->request_code, e->minor_code});
    return 0;
  }
  traceXError(d, e->error_code, e->request_code, e->minor_code);
  return 0;
}

// Xlib's own report of a lost connection; the program says it in its words.
int quietIOError(Display*) { return 0; }

// WM_CLASS: the program's name as instance, the bundle's CFBundleName (when
// the program runs from a bundle's Contents/MacOS) as class.
std::pair<std::string, std::string> windowClass() {
  std::string instance = program_invocation_short_name, klass = instance;
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    std::string path(exe, static_cast<std::size_t>(n));
    std::size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "" : path.substr(0, slash);
    const std::string tail = "/Contents/MacOS";
    if (dir.size() > tail.size() && dir.compare(dir.size() - tail.size(), tail.size(), tail) == 0) {
      std::ifstream in(dir.substr(0, dir.size() - tail.size()) + "/Contents/Info.plist");
      std::stringstream text;
      text << in.rdbuf();
      std::map<std::string, std::string> info;
      if (corefoundation::DETAIL::readInfoPlist(text.str(), info)) {
        auto it = info.find("CFBundleName");
        if (it != info.end() && !it->second.empty()) klass = it->second;
      }
    }
  }
  return {instance, klass};
}

} // namespace

struct XWin {
  Window id = 0;
  GC gc = nullptr;
  int width = 0, height = 0; // content size the server was told
  int x = 0, y = 0;
  bool mapped = false;
  bool shown = false;   // shown once: placed on a monitor
  bool showing = false; // mapped, at the place the server reported then
  bool awaitingView = false; // mapped in a frame the window manager has not shown yet
  XImage* shmImage = nullptr;
  XShmSegmentInfo shm{};
  ClickCounter clicks;
  NSInteger clickCount = 0; // of the last press, for its release
  bool fixedSize = false;   // the window is not resizable
  // A window that is not resizable, larger on the server than its content
  // while a window manager keeps it maximised or full screen: the server's
  // size (the content stays at the top-left corner, the rest is filled
  // with the window's background).
  int serverWidth = 0, serverHeight = 0;
  // The maximised and full-screen states (one bit each) the window manager
  // was asked to take back since they came.
  unsigned askedBack = 0;
  bool grabbing = false;    // a popup holding the pointer and the keyboard
  int grabTries = 0;        // refused grabs of the popup tried again
  bool grabRetrying = false;
  bool frameAtPlace = false; // the frame's corner, not the client's, at the place asked for
};

namespace {

class X11WindowServer final : public WindowServer {
public:
  X11WindowServer(Display* d, const XVisualInfo& visual, bool direct)
      : m_dpy(d), m_events(std::make_unique<X11EventQueue>(d, &onXError)) {
    XSetErrorHandler(&onXError);
    // A lost connection does not end the process (Xlib would call exit()
    // with an update being written): the application is told and decides.
    XSetIOErrorHandler(&quietIOError);
    XSetIOErrorExitHandler(d, &X11WindowServer::connectionLost, this);
    m_screen = DefaultScreen(d);
    m_root = RootWindow(d, m_screen);
    m_visual = visual.visual;
    m_depth = visual.depth;
    m_direct = direct;
    m_colormap = visual.visual == DefaultVisual(d, m_screen) ? CopyFromParent
                                                              : XCreateColormap(d, m_root, visual.visual, AllocNone);
    // Each channel's 8-bit value as its field holds it: scaled to the
    // field's range and rounded to its nearest level, whatever its width
    // (2 or 3 bits at 8-bit colour, 5 or 6 at 16-bit, 10 at 30-bit).
    for (int i = 0; i < 3; ++i) {
      unsigned long mask = i == 0 ? visual.red_mask : i == 1 ? visual.green_mask : visual.blue_mask;
      int shift = mask ? std::countr_zero(mask) : 0;
      unsigned long top = mask ? mask >> shift : 0;
      for (unsigned long v = 0; v < 256; ++v) m_channel[i][v] = ((v * top + 127) / 255) << shift;
    }
    m_wmProtocols = XInternAtom(d, "WM_PROTOCOLS", False);
    m_wmDelete = XInternAtom(d, "WM_DELETE_WINDOW", False);
    m_netWmPing = XInternAtom(d, "_NET_WM_PING", False);
    m_events->answerOnlyTheLatestPing(m_wmProtocols, m_netWmPing);
    m_netWmName = XInternAtom(d, "_NET_WM_NAME", False);
    m_utf8 = XInternAtom(d, "UTF8_STRING", False);
    m_netWmPid = XInternAtom(d, "_NET_WM_PID", False);
    m_netWmType = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
    m_netWmTypeNormal = XInternAtom(d, "_NET_WM_WINDOW_TYPE_NORMAL", False);
    m_netWmTypeDialog = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DIALOG", False);
    m_netWmTypePopup = XInternAtom(d, "_NET_WM_WINDOW_TYPE_POPUP_MENU", False);
    m_netWmState = XInternAtom(d, "_NET_WM_STATE", False);
    m_netWmStateModal = XInternAtom(d, "_NET_WM_STATE_MODAL", False);
    m_netWmStateFullscreen = XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False);
    m_netWmStateMaximizedVert = XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_VERT", False);
    m_netWmStateMaximizedHorz = XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
    m_motifHints = XInternAtom(d, "_MOTIF_WM_HINTS", False);
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0) m_host = host;
    m_class = windowClass();
    int major, minor;
    Bool pixmaps;
    // Asked for quietly first: Xlib itself prints a line on stderr when an
    // extension it is asked to use is missing.
    int opcode, event, error;
    m_useShm = std::getenv("QZ_X11_NO_SHM") == nullptr && XQueryExtension(d, "MIT-SHM", &opcode, &event, &error) &&
               XShmQueryVersion(d, &major, &minor, &pixmaps);

    cf::CFFileDescriptorContext ctx{0, this, nullptr, nullptr, nullptr};
    m_fd = cf::CFFileDescriptorCreate(nullptr, ConnectionNumber(d), false, &X11WindowServer::readable, &ctx);
    cf::CFFileDescriptorEnableCallBacks(m_fd, cf::kCFFileDescriptorReadCallBack);
    m_fdSource = cf::CFFileDescriptorCreateRunLoopSource(nullptr, m_fd, 0);
    cf::CFRunLoopAddSource(cf::CFRunLoopGetMain(), m_fdSource, cf::kCFRunLoopCommonModes);
    // Events already read (by a batch, or by a round trip that read them on
    // its way to the reply) sit in the queue, where the descriptor does not
    // show them: a source takes them, signalled before each sleep.
    cf::CFRunLoopSourceContext sctx{};
    sctx.info = this;
    sctx.perform = [](void* info) { static_cast<X11WindowServer*>(info)->processEvents(); };
    m_queued = cf::CFRunLoopSourceCreate(nullptr, 1, &sctx);
    cf::CFRunLoopAddSource(cf::CFRunLoopGetMain(), m_queued, cf::kCFRunLoopCommonModes);
    m_beforeWaiting = cf::CFRunLoopObserverCreateWithHandler(nullptr, cf::kCFRunLoopBeforeWaiting, true, 0,
                                                             [this](cf::CFRunLoopObserverRef, cf::CFRunLoopActivity) {
                                                               if (m_lost) return;
                                                               XFlush(m_dpy);
                                                               settleErrors();
                                                               signalPending();
                                                             });
    cf::CFRunLoopAddObserver(cf::CFRunLoopGetMain(), m_beforeWaiting, cf::kCFRunLoopCommonModes);
    // And after the turn's end hooks made before this one, which run after
    // the observers, just before the loop sleeps: a round trip there (an
    // object the pool's drain frees, an observer added after this driver's)
    // reads events too.
    live().push_back(this);
    static bool hooked = false;
    if (!hooked) {
      hooked = true;
      cf::DETAIL::addRunHooks({nullptr, [](bool) {
                                 for (X11WindowServer* s : live()) s->signalPending();
                               },
                               nullptr});
    }

    // The invisible cursor for hidden cursors.
    char none[8] = {};
    Pixmap blank = XCreateBitmapFromData(d, m_root, none, 8, 8);
    XColor black{};
    m_invisible = XCreatePixmapCursor(d, blank, blank, &black, &black, 0, 0);
    XFreePixmap(d, blank);
    m_keyboard = X11Keyboard::create(d);
    m_displays = std::make_unique<X11Displays>(d, m_screen);
    m_alertFace = std::make_unique<NSAlertX11Face>();
    m_modal = std::make_unique<X11ModalStacking>(d, m_root, *m_events);
    m_mapRetry = std::make_unique<X11MapRetry>(
        d, m_root,
        [this](const std::function<void()>& requests) {
          XErrorTrap trap(m_dpy); // the window may go meanwhile
          requests();
          return trap.failed();
        },
        [this] { return m_lost; });
    m_previousFace = NSAlertSetFace(m_alertFace.get());
  }

  ~X11WindowServer() override {
    std::erase(live(), this);
    NSAlertSetFace(m_previousFace);
    cf::CFRunLoopObserverInvalidate(m_beforeWaiting);
    cf::CFRelease(m_beforeWaiting);
    cf::CFRunLoopSourceInvalidate(m_queued);
    cf::CFRelease(m_queued);
    cf::CFRunLoopSourceInvalidate(m_fdSource);
    cf::CFRelease(m_fdSource);
    cf::CFFileDescriptorInvalidate(m_fd);
    cf::CFRelease(m_fd);
    if (m_colormap != CopyFromParent) XFreeColormap(m_dpy, m_colormap);
    XCloseDisplay(m_dpy);
  }

  bool isHeadless() const override { return false; }

  std::vector<NSRect> screenFrames() override { return m_displays->frames(); }

  // The first screen's left and bottom edges in X coordinates: Cocoa's
  // x = 0 and y = 0.
  double left() const { return m_displays->firstLeft(); }
  double top() const { return m_displays->firstBottom(); }
  NSPoint firstTopLeft() const { return {m_displays->firstLeft(), m_displays->firstTop()}; }

  static int side(double v) { return static_cast<int>(std::clamp<double>(std::lround(v), 1, kMaxWindowSide)); }

  void contentInX(NSWindow* w, int& x, int& y, int& width, int& height) const {
    NSRect c = w->contentRectForFrameRect(w->frame());
    x = static_cast<int>(std::lround(left() + c.origin.x));
    y = static_cast<int>(std::lround(top() - c.origin.y - c.size.height));
    width = side(c.size.width);
    height = side(c.size.height);
  }

  void windowCreated(NSWindow* w) override {
    auto* r = new XWin;
    w->DETAIL_native = r;
    contentInX(w, r->x, r->y, r->width, r->height);
    XSetWindowAttributes a{};
    a.background_pixmap = None;
    a.border_pixel = 0;
    a.colormap = m_colormap;
    a.bit_gravity = NorthWestGravity;
    a.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | EnterWindowMask |
                   LeaveWindowMask | FocusChangeMask | StructureNotifyMask | KeyPressMask | KeyReleaseMask |
                   PropertyChangeMask | VisibilityChangeMask;
    unsigned long mask = CWBackPixmap | CWBitGravity | CWEventMask;
    if (m_colormap != CopyFromParent) mask |= CWColormap | CWBorderPixel;
    r->id = XCreateWindow(m_dpy, m_root, r->x, r->y, static_cast<unsigned>(r->width), static_cast<unsigned>(r->height),
                          0, m_depth, InputOutput, m_visual, mask, &a);
    r->gc = XCreateGC(m_dpy, r->id, 0, nullptr);
    Atom protocols[] = {m_wmDelete, m_netWmPing};
    XSetWMProtocols(m_dpy, r->id, protocols, 2);
    // What desktops group, name and manage windows by.
    std::string instance = m_class.first, klass = m_class.second;
    XClassHint hint{instance.data(), klass.data()};
    XSetClassHint(m_dpy, r->id, &hint);
    if (!m_host.empty()) {
      XTextProperty host{reinterpret_cast<unsigned char*>(m_host.data()), XA_STRING, 8, m_host.size()};
      XSetWMClientMachine(m_dpy, r->id, &host);
    }
    long pid = static_cast<long>(getpid());
    XChangeProperty(m_dpy, r->id, m_netWmPid, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&pid),
                    1);
    setType(r, m_netWmTypeNormal);
    // The window takes the keyboard the window manager gives it (ICCCM's
    // passive input): without the hint twm leaves the keyboard to whatever
    // window the pointer is over.
    XWMHints input{};
    input.flags = InputHint;
    input.input = True;
    XSetWMHints(m_dpy, r->id, &input);
    setHints(w, r);
    titleChanged(w);
    // The program's cursor (the arrow at first) on each of its windows, also
    // where no window manager gives its frames one.
    XDefineCursor(m_dpy, r->id, currentCursor());
    m_windows.push_back(w);
  }

  void setType(XWin* r, Atom type) {
    XChangeProperty(m_dpy, r->id, m_netWmType, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&type),
                    1);
  }

  void roleChanged(NSWindow* w, NSWindow* owner) override {
    XWin* r = rec(w);
    if (!r) return;
    XWin* o = rec(owner);
    using Role = NSWindow::DETAIL_Role;
    XSetWindowAttributes a{};
    a.override_redirect = w->DETAIL_role() == Role::ePopup ? True : False;
    XChangeWindowAttributes(m_dpy, r->id, CWOverrideRedirect, &a);
    if (o) XSetTransientForHint(m_dpy, r->id, o->id);
    else XDeleteProperty(m_dpy, r->id, XA_WM_TRANSIENT_FOR);
    m_modal->roleChanged(r->id, w->DETAIL_role() == Role::eModalDialog && o ? o->id : 0);
    switch (w->DETAIL_role()) {
    case Role::eModalDialog: {
      setType(r, m_netWmTypeDialog);
      XChangeProperty(m_dpy, r->id, m_netWmState, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&m_netWmStateModal), 1);
      // Moved and closed only, as far as a window manager honours
      // _MOTIF_WM_HINTS (openbox takes the decorations, not the functions;
      // the fixed size is what keeps it from maximising): functions and
      // decorations given; move and close; border, title and window menu.
      long motif[5] = {1 | 2, 4 | 32, 2 | 8 | 16, 0, 0};
      XChangeProperty(m_dpy, r->id, m_motifHints, m_motifHints, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(motif), 5);
      break;
    }
    case Role::ePopup:
      setType(r, m_netWmTypePopup);
      XDeleteProperty(m_dpy, r->id, m_netWmState);
      break;
    case Role::eNormal:
      setType(r, m_netWmTypeNormal);
      XDeleteProperty(m_dpy, r->id, m_netWmState);
      XDeleteProperty(m_dpy, r->id, m_motifHints);
      break;
    }
  }

  // The places and sizes are the program's own (PPosition, PSize), and a
  // place is where the client window goes: a window manager puts its frame
  // around it (StaticGravity). A window placed at a monitor's corner because
  // it is larger than the monitor has its frame there instead.
  void setHints(NSWindow* w, XWin* r) {
    XSizeHints* h = XAllocSizeHints();
    h->flags = PPosition | PSize | PWinGravity;
    h->x = r->x, h->y = r->y, h->width = r->width, h->height = r->height;
    h->win_gravity = r->frameAtPlace ? NorthWestGravity : StaticGravity;
    r->fixedSize = !(w->styleMask() & NSWindowStyleMaskResizable);
    if (r->fixedSize) {
      h->flags |= PMinSize | PMaxSize;
      h->min_width = h->max_width = r->width;
      h->min_height = h->max_height = r->height;
    }
    XSetWMNormalHints(m_dpy, r->id, h);
    XFree(h);
  }

  static XWin* rec(NSWindow* w) { return w ? static_cast<XWin*>(w->DETAIL_native) : nullptr; }

  void windowClosed(NSWindow* w) override {
    XWin* r = rec(w);
    if (!r) return;
    // The close answers the window's state as an event does: another client
    // may have destroyed the window just before (s_closing).
    const unsigned long first = NextRequest(m_dpy);
    ungrab(r);
    dropShm(r);
    modalHiding(r);
    m_modal->closed(r->id);
    m_mapRetry->withdrawn(r->id);
    XFreeGC(m_dpy, r->gc);
    XDestroyWindow(m_dpy, r->id);
    answered(r->id, first, NextRequest(m_dpy) - 1);
    if (!s_destroyedByOthers.count(r->id)) s_closing[r->id] = NextRequest(m_dpy) - 1;
    XFlush(m_dpy);
    delete r;
    w->DETAIL_native = nullptr;
    m_windows.erase(std::remove(m_windows.begin(), m_windows.end(), w), m_windows.end());
  }

  void frameChanged(NSWindow* w) override {
    XWin* r = rec(w);
    if (!r) return;
    int x, y, width, height;
    contentInX(w, x, y, width, height);
    if (x == r->x && y == r->y && width == r->width && height == r->height) return;
    bool resized = width != r->width || height != r->height;
    r->x = x, r->y = y, r->width = width, r->height = height;
    if (resized) dropShm(r);
    setHints(w, r);
    XMoveResizeWindow(m_dpy, r->id, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
  }

  void titleChanged(NSWindow* w) override {
    XWin* r = rec(w);
    if (!r) return;
    const std::string& t = w->titleText();
    XStoreName(m_dpy, r->id, t.c_str());
    XChangeProperty(m_dpy, r->id, m_netWmName, m_utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(t.data()), static_cast<int>(t.size()));
  }

  void visibilityChanged(NSWindow* w) override {
    XWin* r = rec(w);
    if (!r) return;
    if (w->isVisible() && !w->isMiniaturized()) {
      if (!r->shown) {
        r->shown = true;
        if (w->DETAIL_role() == NSWindow::DETAIL_Role::eNormal) placeOnAMonitor(w, r);
      }
      XMapRaised(m_dpy, r->id);
      // A window manager may lose the map: it is asked again (a popup is
      // the server's own to map).
      if (!r->mapped && w->DETAIL_role() != NSWindow::DETAIL_Role::ePopup) m_mapRetry->mapped(r->id);
      r->mapped = true;
      if (w->DETAIL_role() == NSWindow::DETAIL_Role::ePopup) grab(r);
    } else if (w->isMiniaturized()) {
      ungrab(r);
      m_mapRetry->withdrawn(r->id);
      XIconifyWindow(m_dpy, r->id, m_screen);
    } else {
      ungrab(r);
      modalHiding(r);
      m_mapRetry->withdrawn(r->id);
      XUnmapWindow(m_dpy, r->id);
      r->mapped = false;
      r->showing = false;
    }
    XFlush(m_dpy);
  }

  // A window shown for the first time whose content is not wholly on one
  // monitor (the default place on a small screen) goes onto the first one:
  // centred when it fits there, else at its top-left corner, so that as
  // much of it as the monitor can show is on the screen (there the window
  // manager's frame goes to the corner, the client inside it).
  void placeOnAMonitor(NSWindow* w, XWin* r) {
    std::vector<NSRect> monitors = m_displays->frames();
    auto inX = [this](const NSRect& m) {
      return std::array<int, 4>{static_cast<int>(std::lround(left() + m.origin.x)),
                                static_cast<int>(std::lround(top() - m.origin.y - m.size.height)),
                                static_cast<int>(std::lround(m.size.width)), static_cast<int>(std::lround(m.size.height))};
    };
    for (const NSRect& m : monitors) {
      auto [mx, my, mw, mh] = inX(m);
      if (r->x >= mx && r->y >= my && r->x + r->width <= mx + mw && r->y + r->height <= my + mh) return;
    }
    if (monitors.empty()) return;
    auto [mx, my, mw, mh] = inX(monitors.front());
    const bool fits = r->width <= mw && r->height <= mh;
    int x = fits ? mx + (mw - r->width) / 2 : mx;
    int y = fits ? my + (mh - r->height) / 2 : my;
    r->frameAtPlace = !fits;
    NSRect content = NSMakeRect(x - left(), top() - y - r->height, r->width, r->height);
    w->setFrameOrigin(w->frameRectForContentRect(content).origin);
    setHints(w, r);
  }

  // A popup takes the pointer and the keyboard while it is up, so that a
  // press anywhere, on another client's window or on the root window too,
  // reaches it (outside the popup, at a point outside its rectangle) and
  // closes it. Owner events: the application's own windows still get their
  // events. An override-redirect window is viewable once mapped; a grab
  // refused now (another client holds one: a drag, a window manager's move)
  // is tried again at MapNotify and then every 50 ms for two seconds, after
  // which the popup closes, as no outside click could ever reach it.
  static constexpr int kGrabRetries = 40;
  static constexpr double kGrabRetrySeconds = 0.05;
  void grab(XWin* r, NSWindow* w = nullptr) {
    if (r->grabbing) return;
    unsigned mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask | EnterWindowMask | LeaveWindowMask;
    bool taken = XGrabPointer(m_dpy, r->id, True, mask, GrabModeAsync, GrabModeAsync, None, None, CurrentTime) ==
                 GrabSuccess;
    if (taken && XGrabKeyboard(m_dpy, r->id, True, GrabModeAsync, GrabModeAsync, CurrentTime) != GrabSuccess) {
      XUngrabPointer(m_dpy, CurrentTime);
      taken = false;
    }
    if (taken) {
      r->grabbing = true;
      r->grabTries = 0;
      return;
    }
    if (w && !r->grabRetrying) retryGrab(r, w);
  }
  void retryGrab(XWin* r, NSWindow* w) {
    r->grabRetrying = true;
    const NSInteger number = w->windowNumber();
    // In the common modes: the popup's tracking runs in one of them.
    cf::CFRunLoopTimerRef timer = cf::CFRunLoopTimerCreateWithHandler(
        nullptr, cf::CFAbsoluteTimeGetCurrent() + kGrabRetrySeconds, 0, 0, 0, [this, number](cf::CFRunLoopTimerRef) {
          NSApplication* app = NSAppOrNull();
          NSWindow* popup = app ? app->windowWithWindowNumber(number) : nullptr;
          XWin* p = rec(popup);
          if (!p) return;
          p->grabRetrying = false;
          if (m_lost || p->grabbing || !popup->isVisible() || popup->DETAIL_role() != NSWindow::DETAIL_Role::ePopup)
            return;
          grab(p);
          XFlush(m_dpy);
          if (p->grabbing) return;
          if (++p->grabTries < kGrabRetries) {
            retryGrab(p, popup);
            return;
          }
          p->grabTries = 0;
          if (DETAIL::currentMenuPopup() == popup)
            DETAIL::dismissMenuPopups(false);
          else
            popup->close();
        });
    cf::CFRunLoopAddTimer(cf::CFRunLoopGetMain(), timer, cf::kCFRunLoopCommonModes);
    cf::CFRelease(timer);
  }
  void ungrab(XWin* r) {
    if (!r->grabbing) return;
    r->grabbing = false;
    XUngrabKeyboard(m_dpy, CurrentTime);
    XUngrabPointer(m_dpy, CurrentTime);
  }

  // Hiding iconifies: a window manager's taskbar brings the windows back,
  // and without one they stay where they are.
  bool hidesByIconifying() const override { return true; }
  bool isShowing(const NSWindow* w) override {
    auto* r = static_cast<const XWin*>(w->DETAIL_native);
    return r && r->showing;
  }
  void iconify(NSWindow* w) override {
    XWin* r = rec(w);
    if (!r) return;
    XIconifyWindow(m_dpy, r->id, m_screen);
    XFlush(m_dpy);
  }

  // The other process's top-level windows are brought forward: those the
  // window manager lists (_NET_CLIENT_LIST), else the client windows found
  // in the window tree at any depth. Only windows of this host
  // (WM_CLIENT_MACHINE) whose _NET_WM_PID is the process's count: a pid
  // names a process on one host only. Each is mapped, raised and, under a
  // window manager, activated; popups (override-redirect) are left alone.
  DETAIL::Activation activateProcess(pid_t pid, bool awaitAnswer) override {
    if (pid <= 0 || m_host.empty()) return DETAIL::Activation::eNoWindow;
    XErrorTrap trap(m_dpy); // a window may go meanwhile
    // A window manager that has ended may leave its list behind: the list
    // counts only while its supporting window still names itself.
    const bool managed = DETAIL::x11WindowManagerNamesItself(m_dpy, m_root);
    std::vector<Window> candidates;
    if (managed) candidates = windowsOf(m_root, XInternAtom(m_dpy, "_NET_CLIENT_LIST", False), XA_WINDOW);
    if (candidates.empty()) candidates = clientWindows();
    std::vector<Window> found;
    for (Window c : candidates) {
      XWindowAttributes a;
      if (ownerOf(c) == pid && machineOf(c) == m_host && XGetWindowAttributes(m_dpy, c, &a) && !a.override_redirect)
        found.push_back(c);
    }
    // A modal window is raised after its parent, so that it stays above.
    found = X11ModalStacking::ownersFirst(m_dpy, found);
    DETAIL::X11ActivationWatch watch(m_dpy, m_root, found);
    for (Window c : found) {
      XMapRaised(m_dpy, c);
      // A request on the user's behalf, as a pager's.
      DETAIL::x11AskActivation(m_dpy, m_root, c, DETAIL::X11ActivationSource::ePager, CurrentTime);
    }
    XSync(m_dpy, False);
    DETAIL::Activation result = DETAIL::Activation::eNoWindow;
    if (!found.empty())
      result = !managed ? DETAIL::Activation::eBroughtForward
                        : awaitAnswer ? watch.await() : DETAIL::Activation::eAsked;
    trap.failed();
    return result;
  }

  // A property that lists windows.
  std::vector<Window> windowsOf(Window w, Atom property, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<Window> out;
    if (XGetWindowProperty(m_dpy, w, property, 0, 65536, False, type, &actual, &format, &items, &after, &data) ==
            Success &&
        data && actual == type && format == 32)
      for (unsigned long i = 0; i < items; ++i) out.push_back(static_cast<Window>(reinterpret_cast<long*>(data)[i]));
    if (data) XFree(data);
    return out;
  }

  // Without a window manager's list: the windows below the root, through
  // any frames, that carry a client's properties (WM_STATE, or _NET_WM_PID
  // where no window manager has set WM_STATE); a client's own children are
  // not looked into.
  std::vector<Window> clientWindows() {
    const Atom wmState = XInternAtom(m_dpy, "WM_STATE", False);
    std::vector<Window> out, pending{m_root};
    while (!pending.empty()) {
      const Window w = pending.back();
      pending.pop_back();
      Window rootOut, parent, *children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(m_dpy, w, &rootOut, &parent, &children, &count)) continue;
      for (unsigned i = 0; i < count; ++i) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        const bool managed = XGetWindowProperty(m_dpy, children[i], wmState, 0, 0, False, AnyPropertyType, &type,
                                                &format, &items, &after, &data) == Success &&
                             type != None;
        if (data) XFree(data);
        if (managed || ownerOf(children[i]) > 0)
          out.push_back(children[i]);
        else
          pending.push_back(children[i]);
      }
      if (children) XFree(children);
    }
    return out;
  }

  // The host a window's client runs on (WM_CLIENT_MACHINE), empty when none.
  std::string machineOf(Window w) {
    XTextProperty text{};
    std::string host;
    if (XGetWMClientMachine(m_dpy, w, &text) && text.value && text.format == 8)
      host.assign(reinterpret_cast<char*>(text.value), text.nitems);
    if (text.value) XFree(text.value);
    return host;
  }

  pid_t ownerOf(Window w) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    pid_t pid = -1;
    if (XGetWindowProperty(m_dpy, w, m_netWmPid, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) ==
            Success &&
        data && type == XA_CARDINAL && format == 32 && items == 1)
      pid = static_cast<pid_t>(*reinterpret_cast<long*>(data));
    if (data) XFree(data);
    return pid;
  }

  // A modal window goes: the keyboard it has goes back to its parent.
  void modalHiding(XWin* r) {
    if (!m_modal->isModal(r->id)) return;
    XErrorTrap trap(m_dpy); // the parent may go meanwhile
    m_modal->hiding(r->id);
    trap.failed();
  }

  // A window that a modal window blocks was raised or took the focus.
  void raiseModalOver(XWin* r) {
    if (!m_modal->isParent(r->id)) return;
    XErrorTrap trap(m_dpy); // the modal window may go meanwhile
    m_modal->parentRaised(r->id);
    trap.failed();
  }

  // A popup is never given the server's focus: its grab brings it the keys,
  // and the focus stays on the window behind. A focus of its own would
  // revert to the root window when the popup goes, the window manager would
  // pass it around from there, and a key typed meanwhile would be lost.
  void focus(NSWindow* w) override {
    XWin* r = rec(w);
    if (!r || !r->mapped || m_followingFocus || w->DETAIL_role() == NSWindow::DETAIL_Role::ePopup) return;
    XWindowAttributes a;
    // A window manager may unmap the window meanwhile: the focus then stays.
    XErrorTrap trap(m_dpy);
    if (XGetWindowAttributes(m_dpy, r->id, &a) && a.map_state == IsViewable)
      XSetInputFocus(m_dpy, r->id, RevertToParent, CurrentTime);
    trap.failed();
  }

  void dropShm(XWin* r) {
    if (!r->shmImage) return;
    XShmDetach(m_dpy, &r->shm);
    XSync(m_dpy, False);
    XDestroyImage(r->shmImage);
    shmdt(r->shm.shmaddr);
    r->shmImage = nullptr;
  }

  bool makeShm(XWin* r, int width, int height) {
    XImage* img = XShmCreateImage(m_dpy, m_visual, static_cast<unsigned>(m_depth), ZPixmap, nullptr, &r->shm,
                                  static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (!img) return false;
    r->shm.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(img->bytes_per_line) * height, IPC_CREAT | 0600);
    if (r->shm.shmid < 0) {
      XDestroyImage(img);
      return false;
    }
    r->shm.shmaddr = img->data = static_cast<char*>(shmat(r->shm.shmid, nullptr, 0));
    r->shm.readOnly = False;
    // A server on another machine refuses the segment with an error.
    XErrorTrap trap(m_dpy);
    bool ok = r->shm.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(m_dpy, &r->shm);
    ok = !trap.failed() && ok;
    shmctl(r->shm.shmid, IPC_RMID, nullptr); // gone once both sides detach
    if (!ok) {
      if (r->shm.shmaddr != reinterpret_cast<char*>(-1)) shmdt(r->shm.shmaddr);
      img->data = nullptr;
      XDestroyImage(img);
      m_useShm = false; // a server that refuses once refuses always
      return false;
    }
    r->shmImage = img;
    return true;
  }

  void flush(NSWindow* w, NSRect px) override {
    // Events the painting's round trip read wait in the queue, where the
    // descriptor does not show them; the display pass paints after the
    // loop has looked for them, just before it sleeps: their source is
    // signalled.
    struct Read {
      X11WindowServer* server;
      ~Read() { server->signalPending(); }
    } read{this};
    XWin* r = rec(w);
    cg::CGContextRef c = w->backingStore();
    if (!r || !c || m_lost) return; // nothing is drawn once the display is gone
    // Painting answers the window's state as an event does (s_handled).
    struct Painting {
      Display* dpy;
      XID id;
      unsigned long first;
      ~Painting() {
        if (NextRequest(dpy) > first) answered(id, first, NextRequest(dpy) - 1);
      }
    } painting{m_dpy, r->id, NextRequest(m_dpy)};
    int sw = static_cast<int>(cg::CGBitmapContextGetWidth(c)), sh = static_cast<int>(cg::CGBitmapContextGetHeight(c));
    int x0 = std::max(0, static_cast<int>(std::floor(px.origin.x)));
    int y0 = std::max(0, static_cast<int>(std::floor(px.origin.y)));
    int x1 = std::min(sw, static_cast<int>(std::ceil(px.origin.x + px.size.width)));
    int y1 = std::min(sh, static_cast<int>(std::ceil(px.origin.y + px.size.height)));
    if (x0 >= x1 || y0 >= y1) return;
    std::uint8_t* data = cg::CGBitmapContextGetData(c);
    std::size_t bpr = cg::CGBitmapContextGetBytesPerRow(c);
    if (!m_direct) {
      putConverted(r, data, bpr, x0, y0, x1, y1);
      return;
    }
    if (m_useShm && (r->shmImage || makeShm(r, sw, sh)) && r->shmImage->width == sw &&
        r->shmImage->height == sh) {
      for (int y = y0; y < y1; ++y)
        std::memcpy(r->shmImage->data + static_cast<std::size_t>(y) * r->shmImage->bytes_per_line + x0 * 4,
                    data + static_cast<std::size_t>(y) * bpr + x0 * 4, static_cast<std::size_t>(x1 - x0) * 4);
      XShmPutImage(m_dpy, r->id, r->gc, r->shmImage, x0, y0, x0, y0, static_cast<unsigned>(x1 - x0),
                   static_cast<unsigned>(y1 - y0), False);
      // The segment is written again by the next pass: wait for the server.
      XSync(m_dpy, False);
      return;
    }
    // The backing store's B, G, R, x bytes are a 24-bit TrueColor ZPixmap of
    // a little-endian machine: the image borrows them.
    XImage* img =
        XCreateImage(m_dpy, m_visual, static_cast<unsigned>(m_depth), ZPixmap, 0, reinterpret_cast<char*>(data),
                     static_cast<unsigned>(sw), static_cast<unsigned>(sh), 32, static_cast<int>(bpr));
    if (!img) return;
    img->byte_order = LSBFirst;
    XPutImage(m_dpy, r->id, r->gc, img, x0, y0, x0, y0, static_cast<unsigned>(x1 - x0), static_cast<unsigned>(y1 - y0));
    img->data = nullptr;
    XDestroyImage(img);
    XFlush(m_dpy);
  }

  // The part of the rectangle (pixels of the X window) outside the
  // backing store, where a window manager keeps a window of a fixed size
  // larger than its content: the window's background, never what the
  // screen showed there before.
  void fillOutside(NSWindow* w, XWin* r, NSRect px) {
    cg::CGContextRef c = w->backingStore();
    if (!c || m_lost) return;
    const int sw = static_cast<int>(cg::CGBitmapContextGetWidth(c)),
              sh = static_cast<int>(cg::CGBitmapContextGetHeight(c));
    const int x0 = static_cast<int>(std::floor(px.origin.x)), y0 = static_cast<int>(std::floor(px.origin.y));
    const int x1 = static_cast<int>(std::ceil(px.origin.x + px.size.width)),
              y1 = static_cast<int>(std::ceil(px.origin.y + px.size.height));
    if (x1 <= sw && y1 <= sh) return;
    NSColor* bg = w->backgroundColor() ? w->backgroundColor() : NSColor::windowBackgroundColor();
    auto level = [](CGFloat v) { return static_cast<unsigned>(std::lround(std::clamp<CGFloat>(v, 0, 1) * 255)); };
    XSetForeground(m_dpy, r->gc,
                   m_channel[0][level(bg->redComponent())] | m_channel[1][level(bg->greenComponent())] |
                       m_channel[2][level(bg->blueComponent())]);
    // Right of the backing store, then below it.
    if (x1 > sw) {
      const int from = std::max(x0, sw);
      XFillRectangle(m_dpy, r->id, r->gc, from, y0, static_cast<unsigned>(x1 - from), static_cast<unsigned>(y1 - y0));
    }
    if (y1 > sh) {
      const int from = std::max(y0, sh), to = std::min(x1, sw);
      if (to > x0)
        XFillRectangle(m_dpy, r->id, r->gc, x0, from, static_cast<unsigned>(to - x0), static_cast<unsigned>(y1 - from));
    }
    XFlush(m_dpy);
  }

  // The rectangle in the visual's own pixel format (an 8-, 16- or 30-bit
  // display).
  void putConverted(XWin* r, const std::uint8_t* data, std::size_t bpr, int x0, int y0, int x1, int y1) {
    unsigned w = static_cast<unsigned>(x1 - x0), h = static_cast<unsigned>(y1 - y0);
    XImage* img = XCreateImage(m_dpy, m_visual, static_cast<unsigned>(m_depth), ZPixmap, 0, nullptr, w, h, 32, 0);
    if (!img) return;
    m_converted.assign(static_cast<std::size_t>(img->bytes_per_line) * h, 0);
    img->data = reinterpret_cast<char*>(m_converted.data());
    for (unsigned y = 0; y < h; ++y) {
      const std::uint8_t* p = data + static_cast<std::size_t>(y0 + static_cast<int>(y)) * bpr + x0 * 4;
      for (unsigned x = 0; x < w; ++x, p += 4) {
        // B, G, R: each channel in its field.
        XPutPixel(img, static_cast<int>(x), static_cast<int>(y), m_channel[0][p[2]] | m_channel[1][p[1]] | m_channel[2][p[0]]);
      }
    }
    XPutImage(m_dpy, r->id, r->gc, img, 0, 0, x0, y0, w, h);
    img->data = nullptr;
    XDestroyImage(img);
    XFlush(m_dpy);
  }

  // Image cursors are the program's invisible cursor; the standard ones
  // come from the cursor font.
  Cursor currentCursor() {
    NSCursor::Shape shape = NSCursor::currentCursor()->shape();
    return NSCursor::hideCount() == 0 && shape != NSCursor::eImage ? fontCursor(shape) : m_invisible;
  }

  void cursorChanged() override {
    Cursor cursor = currentCursor();
    for (NSWindow* w : m_windows)
      if (XWin* r = rec(w)) XDefineCursor(m_dpy, r->id, cursor);
    XFlush(m_dpy);
  }

  Cursor fontCursor(NSCursor::Shape shape) {
    unsigned glyph = XC_left_ptr;
    switch (shape) {
    case NSCursor::eIBeam: glyph = XC_xterm; break;
    case NSCursor::eCrosshair: glyph = XC_crosshair; break;
    case NSCursor::ePointingHand: glyph = XC_hand2; break;
    case NSCursor::eResizeLeftRight: glyph = XC_sb_h_double_arrow; break;
    case NSCursor::eResizeUpDown: glyph = XC_sb_v_double_arrow; break;
    case NSCursor::eClosedHand: glyph = XC_fleur; break;
    case NSCursor::eOpenHand: glyph = XC_hand1; break;
    case NSCursor::eOperationNotAllowed: glyph = XC_X_cursor; break;
    case NSCursor::eResizeUp: glyph = XC_top_side; break;
    case NSCursor::eDragCopy: glyph = XC_plus; break;
    case NSCursor::eDragLink: glyph = XC_exchange; break;
    default: break;
    }
    auto it = m_fontCursors.find(glyph);
    if (it != m_fontCursors.end()) return it->second;
    Cursor c = XCreateFontCursor(m_dpy, glyph);
    m_fontCursors[glyph] = c;
    return c;
  }

  void warpPointer(NSPoint p) override {
    int x = static_cast<int>(left() + p.x), y = static_cast<int>(top() - p.y);
    XWarpPointer(m_dpy, None, m_root, 0, 0, 0, 0, x, y);
    // A warp moves the pointer without a motion delta.
    m_havePointer = true;
    m_pointerX = x, m_pointerY = y;
    XFlush(m_dpy);
  }

  void sync() override {
    XSync(m_dpy, False);
    processEvents();
  }

  // Input ------------------------------------------------------------------------------

  static void readable(cf::CFFileDescriptorRef f, cf::CFOptionFlags, void* info) {
    auto* self = static_cast<X11WindowServer*>(info);
    // Watched again before the events are handled: an event may start a
    // nested run (a modal alert, a menu popup) that needs the next ones.
    cf::CFFileDescriptorEnableCallBacks(f, cf::kCFFileDescriptorReadCallBack);
    self->processEvents();
    // A closed connection stays readable: it is watched no more.
    if (self->m_lost) cf::CFFileDescriptorDisableCallBacks(f, cf::kCFFileDescriptorReadCallBack);
  }

  // Called inside the Xlib call that met the closed connection; Xlib makes
  // every later call on the display return at once. The application hears
  // of it from the main run loop.
  static void connectionLost(Display*, void* info) {
    auto* self = static_cast<X11WindowServer*>(info);
    if (self->m_lost) return;
    self->m_lost = true;
    cf::CFRunLoopPerformBlock(cf::CFRunLoopGetMain(), cf::kCFRunLoopCommonModes,
                              [] { NSApplication::sharedApplication()->DETAIL_displayWasLost(); });
    cf::CFRunLoopWakeUp(cf::CFRunLoopGetMain());
  }

  NSWindow* windowOf(Window id) const {
    for (NSWindow* w : m_windows)
      if (XWin* r = rec(w); r && r->id == id) return w;
    return nullptr;
  }

  // A point of the X window in Cocoa window coordinates.
  static NSPoint inWindow(NSWindow* w, int x, int y) {
    NSRect c = w->contentRectForFrameRect(w->frame());
    return {static_cast<double>(x), c.size.height - y};
  }

  bool windowManagerRuns() { return DETAIL::x11WindowManagerRuns(m_dpy, m_root); }

  // Where F10's menu opens: at the pointer when it is over the main window
  // (the key window's when there is none), else at the window's top-left
  // corner, below its title.
  NSPoint menuPlace(NSApplication* app, NSWindow* keyed) {
    NSWindow* main = app->mainWindow() ? app->mainWindow() : keyed;
    XWin* r = rec(main);
    if (!r) return NSEvent::mouseLocation();
    Window rootOut, child;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned state = 0;
    int x = r->x, y = r->y;
    Window through;
    XTranslateCoordinates(m_dpy, r->id, m_root, 0, 0, &x, &y, &through);
    if (XQueryPointer(m_dpy, m_root, &rootOut, &child, &rx, &ry, &wx, &wy, &state) && rx >= x && ry >= y &&
        rx < x + r->width && ry < y + r->height)
      return {rx - left(), top() - ry};
    return {x - left(), top() - y};
  }

  void pointerAt(int rootX, int rootY) {
    if (m_havePointer) coregraphics::DETAIL::CGAddMouseDelta(rootX - m_pointerX, rootY - m_pointerY);
    m_havePointer = true;
    m_pointerX = rootX, m_pointerY = rootY;
    DETAIL::setMouseLocation({rootX - left(), top() - rootY});
  }

  // The events there are now, and at most a few dozen of them, each read
  // from the socket once at most (X11EventQueue): the run loop gets its
  // turn between batches, so that a client that sends without end (or
  // events that bring more) never keeps a nested run from returning when it
  // is stopped, nor the loop's other sources (a signal's) from being heard.
  static constexpr int kEventsPerTurn = 64;
  void processEvents() {
    if (m_lost) return;
    NSApplication* app = NSApplication::sharedApplication();
    for (int n = 0; n < kEventsPerTurn && !m_lost; ++n) {
      XEvent ev;
      if (!m_events->next(ev, true)) break;
      if (ev.type == DestroyNotify) closedWindowEnded(ev);
      if (m_keyboard && m_keyboard->filter(ev)) continue;
      if (m_displays->filter(ev)) continue;
      NSWindow* w = windowOf(ev.xany.window);
      if (!w) continue;
      foundation::NSAutoreleasePool pool;
      w->retain();
      const unsigned long first = NextRequest(m_dpy);
      handle(app, w, ev);
      if (NextRequest(m_dpy) > first) answered(ev.xany.window, first, NextRequest(m_dpy) - 1);
      w->release();
    }
    // A connection that failed while it was read: Xlib has not met it yet.
    if (!m_lost && m_events->broken()) connectionLost(m_dpy, this);
    // What the batch asked of the server (answers to pings among them) goes
    // out now, not with the next event, which may be long in coming.
    if (!m_lost) XFlush(m_dpy);
    settleErrors();
    signalPending();
  }

  // The events already read are taken from the run loop, in a turn of
  // their own.
  void signalPending() {
    if (m_lost || !m_events->pending()) return;
    cf::CFRunLoopSourceSignal(m_queued);
    cf::CFRunLoopWakeUp(cf::CFRunLoopGetMain());
  }

  // The errors that waited for the stream (s_deferred): quiet when their
  // window's DestroyNotify has come, traced otherwise.
  void settleErrors() {
    if (m_lost) return;
    std::vector<DeferredXError> errors;
    errors.swap(s_deferred);
    for (const DeferredXError& e : errors) {
      if (!s_destroyedByOthers.count(e.id) && destroyQueued(e.id)) s_destroyedByOthers.insert(e.id);
      const bool handling = std::any_of(s_handled.begin(), s_handled.end(), [&](const HandledRequests& h) {
        return e.serial >= h.first && e.serial <= h.last && std::find(h.ids.begin(), h.ids.end(), e.id) != h.ids.end();
      });
      if (!handling || !s_destroyedByOthers.count(e.id)) traceXError(m_dpy, e.code, e.request, e.minor);
    }
    // The errors of requests a reply has shown processed have all come. So
    // have those an event has shown processed, as far as they matter: a
    // request that failed because another client had destroyed its window
    // came after that window's DestroyNotify, which came before the event,
    // so it is handled or queued; a window with none was there.
    const unsigned long replied = LastKnownRequestProcessed(m_dpy), shown = m_events->processed();
    std::map<XID, bool> ended;
    auto hasEnded = [&](XID id) {
      auto [it, added] = ended.try_emplace(id, false);
      if (added) it->second = s_destroyedByOthers.count(id) || destroyQueued(id);
      return it->second;
    };
    std::erase_if(s_handled, [&](const HandledRequests& h) {
      return h.last <= replied || (h.last <= shown && std::none_of(h.ids.begin(), h.ids.end(), hasEnded));
    });
  }
  // Whether the events read hold the window's DestroyNotify (left there),
  // sent before the program's own destroy of it, if any.
  bool destroyQueued(XID id) {
    auto closing = s_closing.find(id);
    const unsigned long before = closing == s_closing.end() ? ~0ul : closing->second;
    return m_events->find(
        [&](const XEvent& e) { return e.type == DestroyNotify && e.xdestroywindow.window == id && e.xany.serial < before; },
        nullptr);
  }
  // The DestroyNotify of a window the program closed: another client's when
  // the server sent it before it processed the program's destroy.
  static void closedWindowEnded(const XEvent& ev) {
    auto it = s_closing.find(ev.xdestroywindow.window);
    if (it == s_closing.end()) return;
    if (ev.xany.serial < it->second) s_destroyedByOthers.insert(it->first);
    s_closing.erase(it);
  }

  // Where the window is now that it shows: a window manager has framed it
  // meanwhile, and its report of the move may still be on its way.
  void shownWhereItIs(NSWindow* w, XWin* r) {
    placeFromServer(w, r);
    r->showing = true;
  }

  // The window's place as the server has it now: its content's origin
  // translated to the root window (a window manager may move its frame
  // without a word to the client, or tell it late).
  void placeFromServer(NSWindow* w, XWin* r) {
    int x = r->x, y = r->y;
    Window child;
    if (m_lost || !XTranslateCoordinates(m_dpy, r->id, m_root, 0, 0, &x, &y, &child)) return;
    if (x == r->x && y == r->y) return;
    r->x = x, r->y = y;
    w->DETAIL_serverMovedContent(NSMakeRect(x - left(), top() - y - r->height, r->width, r->height));
  }
  void placeFromServer(NSWindow* w) {
    XWin* r = rec(w);
    if (!r || m_lost) return;
    {
      XErrorTrap trap(m_dpy); // another client may destroy the window meanwhile
      placeFromServer(w, r);
      trap.failed();
    }
    // The round trips read events that the descriptor does not show; a
    // report runs as the loop is about to sleep: their source is signalled.
    signalPending();
  }

  void handle(NSApplication* app, NSWindow* w, XEvent& ev) {
    XWin* r = rec(w);
    m_modal->saw(ev);
    m_mapRetry->saw(ev);
    switch (ev.type) {
    case Expose: {
      // The backing store still holds the pixels: show them again.
      if (r->awaitingView) {
        r->awaitingView = false;
        shownWhereItIs(w, r);
      }
      NSRect px = NSMakeRect(ev.xexpose.x, ev.xexpose.y, ev.xexpose.width, ev.xexpose.height);
      if (w->DETAIL_hasDirty()) w->displayIfNeeded();
      flush(w, px);
      fillOutside(w, r, px);
      break;
    }
    case ConfigureNotify: {
      // The place is the server's: a real notice of a framed window is
      // relative to the frame, and a window manager's own (in root
      // coordinates, of the border's outer corner) may be older than a move
      // the server has made since.
      int x = r->x, y = r->y;
      Window child;
      XTranslateCoordinates(m_dpy, r->id, m_root, 0, 0, &x, &y, &child);
      int width = std::clamp(ev.xconfigure.width, 1, kMaxWindowSide),
          height = std::clamp(ev.xconfigure.height, 1, kMaxWindowSide);
      if (r->fixedSize) {
        // A window that is not resizable keeps its content's size. Without
        // a window manager the server is told again (another client resized
        // it). A window manager that gives it another size anyway (a
        // maximise, a full screen) is never resized against: that would be
        // a fight without end. The size is the server's until the window
        // manager gives the window's own back, the content at the corner.
        const bool other = width != r->width || height != r->height;
        if (other && !windowManagerRuns()) {
          XResizeWindow(m_dpy, r->id, static_cast<unsigned>(r->width), static_cast<unsigned>(r->height));
        } else if (width != r->serverWidth || height != r->serverHeight) {
          r->serverWidth = width, r->serverHeight = height;
          if (other) fillOutside(w, r, NSMakeRect(0, 0, width, height));
        }
        width = r->width, height = r->height;
      }
      if (x == r->x && y == r->y && width == r->width && height == r->height) break;
      r->x = x, r->y = y;
      if (width != r->width || height != r->height) dropShm(r);
      r->width = width, r->height = height;
      w->DETAIL_serverMovedContent(NSMakeRect(x - left(), top() - y - height, width, height));
      break;
    }
    case MapNotify: {
      // A window mapped in a frame that is not mapped yet is not where it
      // will show: the window manager may still move the frame (fluxbox
      // does, by a pixel or so). It shows, and has its place, at its first
      // exposure, which comes once it is viewable.
      XWindowAttributes a{};
      r->awaitingView = XGetWindowAttributes(m_dpy, r->id, &a) && a.map_state == IsUnviewable;
      if (!r->awaitingView) shownWhereItIs(w, r);
      if (w->DETAIL_role() == NSWindow::DETAIL_Role::ePopup && w->isVisible()) grab(r, w);
      // Focus asked for before the window could take it. With no window
      // manager to give it, a main window takes the focus as it shows.
      if (app->keyWindow() == w) {
        focus(w);
      } else if (w->DETAIL_role() == NSWindow::DETAIL_Role::eNormal && w->isVisible() && !windowManagerRuns()) {
        w->makeKeyWindow();
        w->makeMainWindow();
      }
      break;
    }
    case UnmapNotify: r->showing = r->awaitingView = false; break;
    case DestroyNotify: {
      // Another client destroyed the window (the program's own leave the
      // list before the server's report comes): it closes as if the program
      // had closed it, and the requests on the window that is gone fail
      // quietly meanwhile.
      if (ev.xdestroywindow.window != r->id) break;
      s_destroyedByOthers.insert(r->id);
      XErrorTrap trap(m_dpy);
      w->close();
      trap.failed();
      break;
    }
    case PropertyNotify: {
      // A window that keeps its size is never shown maximised or full
      // screen: the window manager is asked to take each such state back,
      // once each time it comes (a window manager that keeps it is not
      // asked again and again; one that sets the states one by one is
      // asked for each).
      if (ev.xproperty.atom != m_netWmState || !r->fixedSize) break;
      std::vector<Window> states;
      if (ev.xproperty.state == PropertyNewValue) states = windowsOf(r->id, m_netWmState, XA_ATOM);
      const Atom kinds[] = {m_netWmStateFullscreen, m_netWmStateMaximizedVert, m_netWmStateMaximizedHorz};
      std::vector<long> larger;
      unsigned present = 0;
      for (unsigned i = 0; i < 3; ++i) {
        if (std::find(states.begin(), states.end(), kinds[i]) == states.end()) continue;
        present |= 1u << i;
        if (!(r->askedBack & (1u << i))) larger.push_back(static_cast<long>(kinds[i]));
      }
      r->askedBack = present;
      if (larger.empty()) break;
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = r->id;
      e.xclient.message_type = m_netWmState;
      e.xclient.format = 32;
      e.xclient.data.l[0] = 0; // remove
      e.xclient.data.l[1] = larger[0];
      e.xclient.data.l[2] = larger.size() > 1 ? larger[1] : 0;
      e.xclient.data.l[3] = 1; // an application's request
      XSendEvent(m_dpy, m_root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
      if (larger.size() > 2) {
        e.xclient.data.l[1] = larger[2], e.xclient.data.l[2] = 0;
        XSendEvent(m_dpy, m_root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
      }
      break;
    }
    case ClientMessage:
      if (ev.xclient.message_type != m_wmProtocols) break;
      if (static_cast<Atom>(ev.xclient.data.l[0]) == m_wmDelete) {
        w->performClose(nullptr);
      } else if (static_cast<Atom>(ev.xclient.data.l[0]) == m_netWmPing) {
        // Alive: the ping goes back to the root window.
        XEvent pong = ev;
        pong.xclient.window = m_root;
        XSendEvent(m_dpy, m_root, False, SubstructureNotifyMask | SubstructureRedirectMask, &pong);
      }
      break;
    // The key window follows the server's focus, and only its ordinary
    // changes: those a grab brings (its start, its end, and every change
    // while it lasts) move nothing, and what the focus change makes key asks
    // for no focus of its own (the server has given it already). A request
    // in answer to a focus change, with a grab or another client changing it
    // meanwhile, would pass the focus to and fro for ever.
    case FocusIn:
      if (ev.xfocus.detail == NotifyPointer || ev.xfocus.mode != NotifyNormal) break;
      app->activateIgnoringOtherApps(YES);
      m_followingFocus = true;
      w->makeKeyWindow();
      w->makeMainWindow();
      m_followingFocus = false;
      // Except for a window a modal window blocks: the modal window takes
      // the keyboard back, a bounded number of times without input.
      raiseModalOver(r);
      break;
    case FocusOut:
      if (ev.xfocus.detail == NotifyPointer || ev.xfocus.mode != NotifyNormal) break;
      if (app->keyWindow() == w) app->DETAIL_setKeyWindow(nullptr);
      break;
    // Come above the modal window that blocks it (a raise through its
    // frame too).
    case VisibilityNotify:
      if (ev.xvisibility.state == VisibilityUnobscured) raiseModalOver(r);
      break;
    case ButtonPress:
    case ButtonRelease: {
      pointerAt(ev.xbutton.x_root, ev.xbutton.y_root);
      DETAIL::setCurrentModifierFlags(X11Keyboard::flagsOf(ev.xbutton.state));
      unsigned b = ev.xbutton.button;
      NSPoint p = inWindow(w, ev.xbutton.x, ev.xbutton.y);
      NSEventModifierFlags flags = X11Keyboard::flagsOf(ev.xbutton.state);
      if (b >= 4 && b <= 7) {
        if (ev.type == ButtonPress) {
          CGFloat dx = b == 6 ? 1 : b == 7 ? -1 : 0, dy = b == 4 ? 1 : b == 5 ? -1 : 0;
          app->sendEvent(NSEvent::scrollEvent(p, flags, w, dx, dy, false));
        }
        break;
      }
      bool down = ev.type == ButtonPress;
      if (down) r->clickCount = r->clicks.press(b, ev.xbutton.time / 1000.0, ev.xbutton.x, ev.xbutton.y);
      NSEventType t = b == 1   ? (down ? NSEventTypeLeftMouseDown : NSEventTypeLeftMouseUp)
                      : b == 3 ? (down ? NSEventTypeRightMouseDown : NSEventTypeRightMouseUp)
                               : (down ? NSEventTypeOtherMouseDown : NSEventTypeOtherMouseUp);
      app->sendEvent(NSEvent::mouseEventWithType(t, p, flags, w, r->clickCount));
      break;
    }
    case MotionNotify: {
      pointerAt(ev.xmotion.x_root, ev.xmotion.y_root);
      unsigned s = ev.xmotion.state;
      NSEventType t = (s & Button1Mask)   ? NSEventTypeLeftMouseDragged
                      : (s & Button3Mask) ? NSEventTypeRightMouseDragged
                      : (s & Button2Mask) ? NSEventTypeOtherMouseDragged
                                          : NSEventTypeMouseMoved;
      app->sendEvent(
          NSEvent::mouseEventWithType(t, inWindow(w, ev.xmotion.x, ev.xmotion.y), X11Keyboard::flagsOf(s), w, 0));
      break;
    }
    case EnterNotify:
    case LeaveNotify: {
      if (ev.xcrossing.mode != NotifyNormal) break;
      pointerAt(ev.xcrossing.x_root, ev.xcrossing.y_root);
      NSEventType t = ev.type == EnterNotify ? NSEventTypeMouseEntered : NSEventTypeMouseExited;
      app->sendEvent(NSEvent::enterExitEvent(t, inWindow(w, ev.xcrossing.x, ev.xcrossing.y), w, nullptr));
      break;
    }
    case KeyPress:
    case KeyRelease:
      if (!m_keyboard) break;
      for (NSEvent* e : m_keyboard->translate(ev.xkey, w)) {
        // F10 opens the main menu: Linux has no menu bar.
        if (X11Keyboard::opensMenu(e)) {
          if (e->type() == NSEventTypeKeyDown) DETAIL::popUpMainMenu(menuPlace(app, w));
          continue;
        }
        app->sendEvent(e);
      }
      break;
    default: break;
    }
  }

private:
  // The servers open, each the run loop's hook's (one made and closed while
  // another runs leaves that one's), for the process's life.
  static std::vector<X11WindowServer*>& live() {
    static auto* servers = new std::vector<X11WindowServer*>();
    return *servers;
  }
  Display* m_dpy;
  std::unique_ptr<X11EventQueue> m_events;
  int m_screen;
  Window m_root;
  Visual* m_visual;
  int m_depth;
  Colormap m_colormap;
  bool m_direct = true;          // the backing store's pixels are the visual's
  unsigned long m_channel[3][256] = {}; // red, green, blue: an 8-bit value in the visual's field
  std::vector<std::uint8_t> m_converted;
  Atom m_wmProtocols, m_wmDelete, m_netWmPing, m_netWmName, m_utf8, m_netWmPid;
  Atom m_netWmType, m_netWmTypeNormal, m_netWmTypeDialog, m_netWmTypePopup, m_netWmState, m_netWmStateModal;
  Atom m_motifHints, m_netWmStateFullscreen, m_netWmStateMaximizedVert, m_netWmStateMaximizedHorz;
  std::string m_host;
  std::pair<std::string, std::string> m_class;
  bool m_useShm = false;
  cf::CFFileDescriptorRef m_fd;
  cf::CFRunLoopSourceRef m_fdSource;
  cf::CFRunLoopSourceRef m_queued;
  cf::CFRunLoopObserverRef m_beforeWaiting;
  std::vector<NSWindow*> m_windows;
  bool m_lost = false; // the connection is gone
  bool m_followingFocus = false; // the key window follows a focus change of the server's
  Cursor m_invisible;
  std::map<unsigned, Cursor> m_fontCursors;
  bool m_havePointer = false;
  int m_pointerX = 0, m_pointerY = 0;
  std::unique_ptr<X11Keyboard> m_keyboard;
  std::unique_ptr<X11Displays> m_displays;
  std::unique_ptr<X11ModalStacking> m_modal;
  std::unique_ptr<X11MapRetry> m_mapRetry;
  std::unique_ptr<NSAlertX11Face> m_alertFace;
  NSAlertFace* m_previousFace = nullptr;
};

} // namespace

namespace {
// The visual the backing store's B, G, R, x bytes are: 24-bit TrueColor with
// red, green and blue in the low three bytes of a 32-bit pixel.
bool isDirect(Display* d, const XVisualInfo& v) {
  if (v.c_class != TrueColor || v.depth != 24 || v.red_mask != 0xFF0000 || v.green_mask != 0xFF00 ||
      v.blue_mask != 0xFF || ImageByteOrder(d) != LSBFirst)
    return false;
  int n = 0;
  XPixmapFormatValues* formats = XListPixmapFormats(d, &n);
  bool bpp32 = false;
  for (int i = 0; i < n; ++i)
    if (formats[i].depth == 24) bpp32 = formats[i].bits_per_pixel == 32;
  if (formats) XFree(formats);
  return bpp32;
}
} // namespace

std::unique_ptr<WindowServer> openX11WindowServer(std::string& error) {
  const char* name = std::getenv("DISPLAY");
  std::string shown = name && *name ? name : "(DISPLAY is not set)";
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    error = std::string(program_invocation_short_name) + ": cannot open display " + shown;
    return nullptr;
  }
  // The default visual when the pixels fit it, else a 24-bit TrueColor one
  // of the screen, else the default one when it is TrueColor (converted).
  int screen = DefaultScreen(d);
  XVisualInfo want{};
  want.visualid = XVisualIDFromVisual(DefaultVisual(d, screen));
  want.screen = screen;
  int n = 0;
  XVisualInfo* found = XGetVisualInfo(d, VisualIDMask | VisualScreenMask, &want, &n);
  XVisualInfo def = n > 0 ? found[0] : XVisualInfo{};
  if (found) XFree(found);
  XVisualInfo other{};
  if (n > 0 && isDirect(d, def)) return std::make_unique<X11WindowServer>(d, def, true);
  if (XMatchVisualInfo(d, screen, 24, TrueColor, &other) && isDirect(d, other))
    return std::make_unique<X11WindowServer>(d, other, true);
  if (n > 0 && def.c_class == TrueColor) return std::make_unique<X11WindowServer>(d, def, false);
  XCloseDisplay(d);
  error = std::string(program_invocation_short_name) + ": display " + shown +
          " has no TrueColor visual (24-bit colour or 16-bit high colour); this program cannot draw on it";
  return nullptr;
}

} // namespace appkit::DETAIL

namespace appkit {
unsigned long NSWindowX11WindowId(NSWindow* window) {
  if (!DETAIL::hasWindowServer() || DETAIL::windowServer().isHeadless() || !window || !window->DETAIL_native) return 0;
  return static_cast<DETAIL::XWin*>(window->DETAIL_native)->id;
}

void NSWindowServerForgetTracedX11ErrorsForTesting() { DETAIL::s_traced.clear(); }

std::size_t NSWindowServerX11AnsweredRequestsForTesting() { return DETAIL::s_handled.size(); }

void NSWindowX11TakePlaceFromServer(NSWindow* window) {
  if (!DETAIL::hasWindowServer() || DETAIL::windowServer().isHeadless() || !window || !window->DETAIL_native) return;
  static_cast<DETAIL::X11WindowServer&>(DETAIL::windowServer()).placeFromServer(window);
}

NSPoint NSScreenX11Origin() {
  if (!DETAIL::hasWindowServer() || DETAIL::windowServer().isHeadless()) return {0, 0};
  const auto& x11 = static_cast<const DETAIL::X11WindowServer&>(DETAIL::windowServer());
  return x11.firstTopLeft();
}
} // namespace appkit
