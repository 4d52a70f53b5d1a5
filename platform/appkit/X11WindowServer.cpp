// The X11 driver: one X window per NSWindow, shaped as its content
// rectangle. The core keeps Cocoa coordinates; the first screen's height
// turns them into X's top-down ones. The connection's descriptor is a source
// of the main run loop in the common modes; requests are flushed before the
// loop sleeps. Pixels go to the server with MIT-SHM when the server has it
// (and QZ_X11_NO_SHM is not set), else with XPutImage.

#include "appkit/NSAlertX11Face.h"
#include "appkit/NSApplication.h"
#include "appkit/NSCursor.h"
#include "appkit/NSScreen.h"
#include "appkit/NSMenu.h"
#include "appkit/NSWindowServer.h"
#include "appkit/X11Displays.h"
#include "appkit/X11Keyboard.h"
#include "coregraphics/CGContext.h"
#include "coregraphics/CGRemoteOperation.h"
#include "corefoundation/CFFileDescriptor.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace appkit::DETAIL {

namespace cf = corefoundation;
namespace cg = coregraphics;

namespace {

bool s_xError = false;
int ignoreErrors(Display*, XErrorEvent*) {
  s_xError = true;
  return 0;
}

// Xlib's own report of a lost connection; the program says it in its words.
int quietIOError(Display*) { return 0; }

} // namespace

struct XWin {
  Window id = 0;
  GC gc = nullptr;
  int width = 0, height = 0; // content size the server was told
  int x = 0, y = 0;
  bool mapped = false;
  XImage* shmImage = nullptr;
  XShmSegmentInfo shm{};
  // The last press, for click counts.
  Time lastPressTime = 0;
  unsigned lastPressButton = 0;
  int lastPressX = 0, lastPressY = 0;
  NSInteger clickCount = 0;
};

namespace {

class X11WindowServer final : public WindowServer {
public:
  explicit X11WindowServer(Display* d) : m_dpy(d) {
    XSetErrorHandler(&ignoreErrors);
    // A lost connection does not end the process (Xlib would call exit()
    // with an update being written): the application is told and decides.
    XSetIOErrorHandler(&quietIOError);
    XSetIOErrorExitHandler(d, &X11WindowServer::connectionLost, this);
    m_screen = DefaultScreen(d);
    m_root = RootWindow(d, m_screen);
    m_visual = DefaultVisual(d, m_screen);
    m_depth = DefaultDepth(d, m_screen);
    m_wmProtocols = XInternAtom(d, "WM_PROTOCOLS", False);
    m_wmDelete = XInternAtom(d, "WM_DELETE_WINDOW", False);
    m_netWmName = XInternAtom(d, "_NET_WM_NAME", False);
    m_utf8 = XInternAtom(d, "UTF8_STRING", False);
    m_netWmPid = XInternAtom(d, "_NET_WM_PID", False);
    m_netActiveWindow = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    int major, minor;
    Bool pixmaps;
    m_useShm = std::getenv("QZ_X11_NO_SHM") == nullptr && XShmQueryVersion(d, &major, &minor, &pixmaps);

    cf::CFFileDescriptorContext ctx{0, this, nullptr, nullptr, nullptr};
    m_fd = cf::CFFileDescriptorCreate(nullptr, ConnectionNumber(d), false, &X11WindowServer::readable, &ctx);
    cf::CFFileDescriptorEnableCallBacks(m_fd, cf::kCFFileDescriptorReadCallBack);
    m_fdSource = cf::CFFileDescriptorCreateRunLoopSource(nullptr, m_fd, 0);
    cf::CFRunLoopAddSource(cf::CFRunLoopGetMain(), m_fdSource, cf::kCFRunLoopCommonModes);
    // Events Xlib has already read sit in its queue, where the descriptor
    // does not show them: a source takes them, signalled before each sleep.
    cf::CFRunLoopSourceContext sctx{};
    sctx.info = this;
    sctx.perform = [](void* info) { static_cast<X11WindowServer*>(info)->processEvents(); };
    m_queued = cf::CFRunLoopSourceCreate(nullptr, 1, &sctx);
    cf::CFRunLoopAddSource(cf::CFRunLoopGetMain(), m_queued, cf::kCFRunLoopCommonModes);
    m_beforeWaiting = cf::CFRunLoopObserverCreateWithHandler(nullptr, cf::kCFRunLoopBeforeWaiting, true, 0,
                                                             [this](cf::CFRunLoopObserverRef, cf::CFRunLoopActivity) {
                                                               if (m_lost) return;
                                                               XFlush(m_dpy);
                                                               if (XEventsQueued(m_dpy, QueuedAlready) > 0) {
                                                                 cf::CFRunLoopSourceSignal(m_queued);
                                                                 cf::CFRunLoopWakeUp(cf::CFRunLoopGetMain());
                                                               }
                                                             });
    cf::CFRunLoopAddObserver(cf::CFRunLoopGetMain(), m_beforeWaiting, cf::kCFRunLoopCommonModes);

    // The invisible cursor for hidden cursors.
    char none[8] = {};
    Pixmap blank = XCreateBitmapFromData(d, m_root, none, 8, 8);
    XColor black{};
    m_invisible = XCreatePixmapCursor(d, blank, blank, &black, &black, 0, 0);
    XFreePixmap(d, blank);
    m_keyboard = X11Keyboard::create(d);
    m_displays = std::make_unique<X11Displays>(d, m_screen);
    m_alertFace = std::make_unique<NSAlertX11Face>();
    m_previousFace = NSAlertSetFace(m_alertFace.get());
  }

  ~X11WindowServer() override {
    NSAlertSetFace(m_previousFace);
    cf::CFRunLoopObserverInvalidate(m_beforeWaiting);
    cf::CFRelease(m_beforeWaiting);
    cf::CFRunLoopSourceInvalidate(m_queued);
    cf::CFRelease(m_queued);
    cf::CFRunLoopSourceInvalidate(m_fdSource);
    cf::CFRelease(m_fdSource);
    cf::CFFileDescriptorInvalidate(m_fd);
    cf::CFRelease(m_fd);
    XCloseDisplay(m_dpy);
  }

  bool isHeadless() const override { return false; }

  std::vector<NSRect> screenFrames() override { return m_displays->frames(); }

  // Top edge of the first screen in Cocoa coordinates.
  double top() const { return static_cast<float>(DisplayHeight(m_dpy, m_screen)); }

  void contentInX(NSWindow* w, int& x, int& y, int& width, int& height) const {
    NSRect c = w->contentRectForFrameRect(w->frame());
    x = static_cast<int>(std::lround(c.origin.x));
    y = static_cast<int>(std::lround(top() - c.origin.y - c.size.height));
    width = std::max(1, static_cast<int>(std::lround(c.size.width)));
    height = std::max(1, static_cast<int>(std::lround(c.size.height)));
  }

  void windowCreated(NSWindow* w) override {
    auto* r = new XWin;
    w->DETAIL_native = r;
    contentInX(w, r->x, r->y, r->width, r->height);
    XSetWindowAttributes a{};
    a.background_pixmap = None;
    a.bit_gravity = NorthWestGravity;
    a.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | EnterWindowMask |
                   LeaveWindowMask | FocusChangeMask | StructureNotifyMask | KeyPressMask | KeyReleaseMask;
    r->id =
        XCreateWindow(m_dpy, m_root, r->x, r->y, static_cast<unsigned>(r->width), static_cast<unsigned>(r->height), 0,
                      CopyFromParent, InputOutput, CopyFromParent, CWBackPixmap | CWBitGravity | CWEventMask, &a);
    r->gc = XCreateGC(m_dpy, r->id, 0, nullptr);
    XSetWMProtocols(m_dpy, r->id, &m_wmDelete, 1);
    const long pid = getpid();
    XChangeProperty(m_dpy, r->id, m_netWmPid, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    setHints(w, r);
    titleChanged(w);
    m_windows.push_back(w);
  }

  void setHints(NSWindow* w, XWin* r) {
    XSizeHints* h = XAllocSizeHints();
    h->flags = USPosition | PPosition | USSize | PSize;
    h->x = r->x, h->y = r->y, h->width = r->width, h->height = r->height;
    if (!(w->styleMask() & NSWindowStyleMaskResizable)) {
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
    dropShm(r);
    XFreeGC(m_dpy, r->gc);
    XDestroyWindow(m_dpy, r->id);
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
      XMapRaised(m_dpy, r->id);
      r->mapped = true;
    } else if (w->isMiniaturized()) {
      XIconifyWindow(m_dpy, r->id, m_screen);
    } else {
      XUnmapWindow(m_dpy, r->id);
      r->mapped = false;
    }
    XFlush(m_dpy);
  }

  // Hiding iconifies: a window manager's taskbar brings the windows back,
  // and without one they stay where they are.
  bool hidesByIconifying() const override { return true; }
  void iconify(NSWindow* w) override {
    XWin* r = rec(w);
    if (!r) return;
    XIconifyWindow(m_dpy, r->id, m_screen);
    XFlush(m_dpy);
  }

  // The other process's top-level windows (children of the root, or of a
  // window manager's frames) carry its _NET_WM_PID: each is mapped, raised
  // and, under a window manager, activated.
  bool activateProcess(pid_t pid) override {
    std::vector<Window> found;
    Window rootOut, parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(m_dpy, m_root, &rootOut, &parent, &children, &count)) return false;
    std::vector<Window> top(children, children + count);
    if (children) XFree(children);
    for (Window frame : top) {
      std::vector<Window> candidates{frame};
      Window* inner = nullptr;
      unsigned n = 0;
      if (XQueryTree(m_dpy, frame, &rootOut, &parent, &inner, &n)) {
        candidates.insert(candidates.end(), inner, inner + n);
        if (inner) XFree(inner);
      }
      for (Window c : candidates)
        if (ownerOf(c) == pid) found.push_back(c);
    }
    for (Window c : found) {
      XMapRaised(m_dpy, c);
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = c;
      e.xclient.message_type = m_netActiveWindow;
      e.xclient.format = 32;
      e.xclient.data.l[0] = 2; // a request on the user's behalf, as a pager's
      e.xclient.data.l[1] = CurrentTime;
      XSendEvent(m_dpy, m_root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    }
    XSync(m_dpy, False);
    return !found.empty();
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

  void focus(NSWindow* w) override {
    XWin* r = rec(w);
    if (!r || !r->mapped) return;
    XWindowAttributes a;
    if (XGetWindowAttributes(m_dpy, r->id, &a) && a.map_state == IsViewable)
      XSetInputFocus(m_dpy, r->id, RevertToParent, CurrentTime);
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
    s_xError = false;
    bool ok = r->shm.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(m_dpy, &r->shm);
    XSync(m_dpy, False);
    shmctl(r->shm.shmid, IPC_RMID, nullptr); // gone once both sides detach
    if (!ok || s_xError) {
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
    XWin* r = rec(w);
    cg::CGContextRef c = w->backingStore();
    if (!r || !c || m_lost) return; // nothing is drawn once the display is gone
    int sw = static_cast<int>(cg::CGBitmapContextGetWidth(c)), sh = static_cast<int>(cg::CGBitmapContextGetHeight(c));
    int x0 = std::max(0, static_cast<int>(std::floor(px.origin.x)));
    int y0 = std::max(0, static_cast<int>(std::floor(px.origin.y)));
    int x1 = std::min(sw, static_cast<int>(std::ceil(px.origin.x + px.size.width)));
    int y1 = std::min(sh, static_cast<int>(std::ceil(px.origin.y + px.size.height)));
    if (x0 >= x1 || y0 >= y1) return;
    std::uint8_t* data = cg::CGBitmapContextGetData(c);
    std::size_t bpr = cg::CGBitmapContextGetBytesPerRow(c);
    if (m_useShm && m_depth >= 24 && (r->shmImage || makeShm(r, sw, sh)) && r->shmImage->width == sw &&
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

  void cursorChanged() override {
    // Image cursors are the program's invisible cursor; the standard ones
    // come from the cursor font.
    Cursor cursor = m_invisible;
    NSCursor::Shape shape = NSCursor::currentCursor()->shape();
    if (NSCursor::hideCount() == 0 && shape != NSCursor::eImage) cursor = fontCursor(shape);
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
    int x = static_cast<int>(p.x), y = static_cast<int>(top() - p.y);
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

  void pointerAt(int rootX, int rootY) {
    if (m_havePointer) coregraphics::DETAIL::CGAddMouseDelta(rootX - m_pointerX, rootY - m_pointerY);
    m_havePointer = true;
    m_pointerX = rootX, m_pointerY = rootY;
    DETAIL::setMouseLocation({static_cast<double>(rootX), top() - rootY});
  }

  void processEvents() {
    if (m_lost) return;
    NSApplication* app = NSApplication::sharedApplication();
    while (XPending(m_dpy) > 0) {
      XEvent ev;
      XNextEvent(m_dpy, &ev);
      if (m_keyboard && m_keyboard->filter(ev)) continue;
      if (m_displays->filter(ev)) continue;
      NSWindow* w = windowOf(ev.xany.window);
      if (!w) continue;
      foundation::NSAutoreleasePool pool;
      w->retain();
      handle(app, w, ev);
      w->release();
    }
  }

  void handle(NSApplication* app, NSWindow* w, XEvent& ev) {
    XWin* r = rec(w);
    switch (ev.type) {
    case Expose: {
      // The backing store still holds the pixels: show them again.
      NSRect px = NSMakeRect(ev.xexpose.x, ev.xexpose.y, ev.xexpose.width, ev.xexpose.height);
      if (w->DETAIL_hasDirty()) w->displayIfNeeded();
      flush(w, px);
      break;
    }
    case ConfigureNotify: {
      int x = ev.xconfigure.x, y = ev.xconfigure.y;
      if (!ev.xconfigure.send_event) {
        Window child;
        XTranslateCoordinates(m_dpy, r->id, m_root, 0, 0, &x, &y, &child);
      }
      int width = ev.xconfigure.width, height = ev.xconfigure.height;
      if (x == r->x && y == r->y && width == r->width && height == r->height) break;
      r->x = x, r->y = y;
      if (width != r->width || height != r->height) dropShm(r);
      r->width = width, r->height = height;
      w->DETAIL_serverMovedContent(NSMakeRect(x, top() - y - height, width, height));
      break;
    }
    case MapNotify:
      // Focus asked for before the window could take it.
      if (app->keyWindow() == w) focus(w);
      break;
    case ClientMessage:
      if (ev.xclient.message_type == m_wmProtocols && static_cast<Atom>(ev.xclient.data.l[0]) == m_wmDelete)
        w->performClose(nullptr);
      break;
    case FocusIn:
      if (ev.xfocus.detail == NotifyPointer) break;
      app->activateIgnoringOtherApps(YES);
      w->makeKeyWindow();
      w->makeMainWindow();
      break;
    case FocusOut:
      if (ev.xfocus.detail == NotifyPointer || ev.xfocus.mode == NotifyGrab) break;
      if (app->keyWindow() == w) app->DETAIL_setKeyWindow(nullptr);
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
      if (down) {
        bool again = b == r->lastPressButton && ev.xbutton.time - r->lastPressTime < 500 &&
                     std::abs(ev.xbutton.x - r->lastPressX) < 5 && std::abs(ev.xbutton.y - r->lastPressY) < 5;
        r->clickCount = again ? r->clickCount + 1 : 1;
        r->lastPressButton = b, r->lastPressTime = ev.xbutton.time;
        r->lastPressX = ev.xbutton.x, r->lastPressY = ev.xbutton.y;
      }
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
          if (e->type() == NSEventTypeKeyDown) DETAIL::popUpMainMenu(NSEvent::mouseLocation());
          continue;
        }
        app->sendEvent(e);
      }
      break;
    default: break;
    }
  }

private:
  Display* m_dpy;
  int m_screen;
  Window m_root;
  Visual* m_visual;
  int m_depth;
  Atom m_wmProtocols, m_wmDelete, m_netWmName, m_utf8;
  bool m_useShm = false;
  cf::CFFileDescriptorRef m_fd;
  cf::CFRunLoopSourceRef m_fdSource;
  cf::CFRunLoopSourceRef m_queued;
  cf::CFRunLoopObserverRef m_beforeWaiting;
  std::vector<NSWindow*> m_windows;
  bool m_lost = false; // the connection is gone
  Atom m_netWmPid = None;
  Atom m_netActiveWindow = None;
  Cursor m_invisible;
  std::map<unsigned, Cursor> m_fontCursors;
  bool m_havePointer = false;
  int m_pointerX = 0, m_pointerY = 0;
  std::unique_ptr<X11Keyboard> m_keyboard;
  std::unique_ptr<X11Displays> m_displays;
  std::unique_ptr<NSAlertX11Face> m_alertFace;
  NSAlertFace* m_previousFace = nullptr;
};

} // namespace

std::unique_ptr<WindowServer> openX11WindowServer(std::string& error) {
  const char* name = std::getenv("DISPLAY");
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    error = std::string("cannot open display ") + (name && *name ? name : "(DISPLAY is not set)");
    return nullptr;
  }
  return std::make_unique<X11WindowServer>(d);
}

} // namespace appkit::DETAIL

namespace appkit {
unsigned long NSWindowX11WindowId(NSWindow* window) {
  if (!DETAIL::hasWindowServer() || DETAIL::windowServer().isHeadless() || !window || !window->DETAIL_native) return 0;
  return static_cast<DETAIL::XWin*>(window->DETAIL_native)->id;
}
} // namespace appkit
