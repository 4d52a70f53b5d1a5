#pragma once
// AppKit stand-in: the window-server driver behind the windows, chosen once
// at start-up. The X11 driver shows every window as an X window; the
// headless driver keeps memory surfaces only and takes its input from
// events injected through the application's sendEvent:. The headless driver
// is chosen explicitly: by a test (NSWindowServerUseHeadless) or by the
// setting QZ_DISPLAY=headless; otherwise the X11 driver opens the display,
// and a process that cannot open it says so in one line and exits with 1.

#include "appkit/AppKitDefines.h"

#include <cstddef>
#include <memory>
#include <sys/types.h>
#include <string>
#include <vector>

namespace appkit {

class NSWindow;

namespace DETAIL {

// What bringing a process's windows forward came to.
enum class Activation {
  eNoWindow,           // no window of the process's was found
  eBroughtForward,     // shown and raised, and active under a window manager
  eMarkedForAttention, // the window manager marked it as wanting attention instead
  eAsked,              // the window manager was asked and did neither in time
};

class WindowServer {
public:
  virtual ~WindowServer() = default;
  virtual bool isHeadless() const = 0;
  // The screens' frames in Cocoa coordinates, the first screen first.
  virtual std::vector<NSRect> screenFrames() = 0;
  virtual void windowCreated(NSWindow*) {}
  virtual void windowClosed(NSWindow*) {}
  virtual void frameChanged(NSWindow*) {}
  virtual void titleChanged(NSWindow*) {}
  // The window's role (NSWindow::DETAIL_role) and the window it belongs to
  // (null for none).
  virtual void roleChanged(NSWindow*, NSWindow* /*owner*/) {}
  virtual void visibilityChanged(NSWindow*) {} // shown, hidden, miniaturised
  // Whether a window that is visible is on the screen where its frame says
  // (the server may show it later than it was ordered front).
  virtual bool isShowing(const NSWindow*) { return true; }
  virtual void focus(NSWindow*) {}
  // The backing store's rectangle (pixels, origin at the top-left corner of
  // the content) is ready to be shown.
  virtual void flush(NSWindow*, NSRect pixels) = 0;
  virtual void cursorChanged() {} // the current cursor or its hiding
  virtual void warpPointer(NSPoint) {}
  // Waits until the server has done what was asked (tests).
  virtual void sync() {}
  // Hiding the application: whether the driver iconifies its windows (the
  // desktop's taskbar brings them back) instead of ordering them out, which
  // leaves no way back without a Dock.
  virtual bool hidesByIconifying() const { return false; }
  virtual void iconify(NSWindow*) {}
  // Shows and raises the top-level windows of another process of this
  // user's (a second start of a program brings the first forward). With
  // `awaitAnswer`, waits briefly for what a window manager made of it;
  // without, eAsked under a window manager.
  virtual Activation activateProcess(pid_t, bool /*awaitAnswer*/ = false) { return Activation::eNoWindow; }
};

// The click count of presses: a press of the button pressed last, within
// the double-click interval and a few pixels of it, counts one more; any
// other press counts 1. Drivers give the count; the layers above use it.
class ClickCounter {
public:
  static constexpr double kInterval = 0.5; // seconds
  static constexpr int kSlop = 4;          // pixels either way
  NSInteger press(unsigned button, double seconds, int x, int y);

private:
  unsigned m_button = 0;
  double m_time = 0;
  int m_x = 0, m_y = 0;
  NSInteger m_count = 0;
};

// The driver, chosen at the first call.
WindowServer& windowServer();
bool hasWindowServer();
// Tests: forget the chosen driver (no window may exist), so that the next
// windowServer() chooses again.
void forgetWindowServer();
// The X11 driver over the display named by DISPLAY, or null with the reason.
std::unique_ptr<WindowServer> openX11WindowServer(std::string& error);

} // namespace DETAIL

// The headless driver's record of what the windows showed.
class NSHeadlessWindowServer : public DETAIL::WindowServer {
public:
  explicit NSHeadlessWindowServer(std::vector<NSRect> screens);
  bool isHeadless() const override { return true; }
  std::vector<NSRect> screenFrames() override { return m_screens; }
  void setScreenFrames(std::vector<NSRect> screens) { m_screens = std::move(screens); }
  void flush(NSWindow*, NSRect pixels) override;
  void focus(NSWindow* w) override { m_focused = w; }
  void warpPointer(NSPoint p) override { m_warps.push_back(p); }

  int flushCount() const { return m_flushes; }
  NSRect lastFlushed() const { return m_lastFlushed; }
  NSWindow* lastFlushedWindow() const { return m_lastWindow; }
  NSWindow* focused() const { return m_focused; }
  const std::vector<NSPoint>& warps() const { return m_warps; }
  // The pixel at (x, y) of the window's backing store, top-left origin, as
  // 0xAARRGGBB.
  static std::uint32_t pixel(NSWindow* window, int x, int y);

private:
  std::vector<NSRect> m_screens;
  int m_flushes = 0;
  NSRect m_lastFlushed;
  NSWindow* m_lastWindow = nullptr;
  NSWindow* m_focused = nullptr;
  std::vector<NSPoint> m_warps;
};

// Tests: use the headless driver with these screens (default: one screen
// of 1920 x 1080) from now on; answers it. Replaces any driver chosen before
// only while no window exists.
NSHeadlessWindowServer* NSWindowServerUseHeadless(std::vector<NSRect> screens = {NSMakeRect(0, 0, 1920, 1080)});
// Uses the X11 driver (kept when already in use); null (with the reason)
// when the display cannot be opened.
DETAIL::WindowServer* NSWindowServerUseX11(std::string& error);
// The X window that shows the window, 0 without one (tests).
unsigned long NSWindowX11WindowId(NSWindow* window);
// The first screen's top-left corner in the X root window's coordinates,
// (0, 0) without the X11 driver: added to a point of the screen space
// (origin at the first screen's top-left corner, y downward), it gives the
// point the X server has (tools that click through XTest).
NSPoint NSScreenX11Origin();
// The window takes its place from the X server now (its content's origin in
// the root window's coordinates), for a report of where it is; nothing
// without the X11 driver.
void NSWindowX11TakePlaceFromServer(NSWindow* window);
// The X errors traced once for each request and code are traced again
// (tests that run more than once in a process).
void NSWindowServerForgetTracedX11ErrorsForTesting();
// How many ranges the X errors' book of requests answered for events holds
// (tests: it stays small however long events come).
std::size_t NSWindowServerX11AnsweredRequestsForTesting();

} // namespace appkit
