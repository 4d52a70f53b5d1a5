/*
 * Holds the process's one window-server driver behind current() and decides which kind it is. The
 * first windowServer() call chooses from the environment, unless NSWindowServerUseHeadless or
 * NSWindowServerUseX11 has already installed a driver. Both of those refresh NSScreen after they
 * install a driver, so the new one must be in place by then. The rest is click counting and the
 * headless driver's record of flushes.
 */
#include "appkit/NSWindowServer.h"

#include "appkit/NSAlert.h"
#include "appkit/NSApplication.h"
#include "appkit/NSScreen.h"
#include "coregraphics/CGContext.h"
#include "libsystem/StandardLines.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace appkit {

namespace cg = coregraphics;

namespace {
// The driver lives until the process ends: it is not torn down at exit,
// after the run loop it is a source of may already be gone.
std::unique_ptr<DETAIL::WindowServer>& current() {
  static auto* server = new std::unique_ptr<DETAIL::WindowServer>;
  return *server;
}
} // namespace

namespace DETAIL {

NSInteger ClickCounter::press(unsigned button, double seconds, int x, int y) {
  // Each press is measured from the one before, not from the first: presses at 1.0, 1.4 and 1.8 s
  // on one spot count 1, 2, 3. The m_count test keeps the very first press from matching the
  // zeroed fields, and a time that runs backwards starts again at 1.
  bool again = m_count > 0 && button == m_button && seconds >= m_time && seconds - m_time <= kInterval &&
               std::abs(x - m_x) <= kSlop && std::abs(y - m_y) <= kSlop;
  m_count = again ? m_count + 1 : 1;
  m_button = button, m_time = seconds, m_x = x, m_y = y;
  return m_count;
}

bool hasWindowServer() { return current() != nullptr; }

void forgetWindowServer() { current().reset(); }

WindowServer& windowServer() {
  auto& s = current();
  if (s) return *s;
  const char* choice = std::getenv("QZ_DISPLAY");
  if (choice && std::strcmp(choice, "headless") == 0) {
    NSWindowServerUseHeadless();
    return *s;
  }
  std::string error;
  if (!NSWindowServerUseX11(error)) {
    libsystem::postErrorLine(error);
    std::exit(1);
  }
  return *s;
}

} // namespace DETAIL

NSHeadlessWindowServer::NSHeadlessWindowServer(std::vector<NSRect> screens) : m_screens(std::move(screens)) {}

void NSHeadlessWindowServer::flush(NSWindow* w, NSRect pixels) {
  ++m_flushes;
  m_lastFlushed = pixels;
  m_lastWindow = w;
}

std::uint32_t NSHeadlessWindowServer::pixel(NSWindow* window, int x, int y) {
  cg::CGContextRef c = window ? window->backingStore() : nullptr;
  if (!c || x < 0 || y < 0 || static_cast<std::size_t>(x) >= cg::CGBitmapContextGetWidth(c) ||
      static_cast<std::size_t>(y) >= cg::CGBitmapContextGetHeight(c))
    return 0;
  const std::uint8_t* p =
      cg::CGBitmapContextGetData(c) + static_cast<std::size_t>(y) * cg::CGBitmapContextGetBytesPerRow(c) + x * 4;
  // The bytes lie in memory as blue, green, red, alpha: 10 20 30 FF (hex) gives 0xFF302010.
  return (std::uint32_t(p[3]) << 24) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[1]) << 8) | p[0];
}

NSHeadlessWindowServer* NSWindowServerUseHeadless(std::vector<NSRect> screens) {
  auto& s = current();
  // A headless driver already in use is kept and only given new screens, so pointers to it stay
  // good, its counts carry on and open windows do not matter.
  if (auto* h = dynamic_cast<NSHeadlessWindowServer*>(s.get())) {
    h->setScreenFrames(std::move(screens));
    NSScreen::refreshScreens();
    return h;
  }
  NSApplication* app = NSAppOrNull();
  if (s && app && !app->windows().empty()) return nullptr;
  auto* h = new NSHeadlessWindowServer(std::move(screens));
  s.reset(h);
  NSScreen::refreshScreens();
  return h;
}

DETAIL::WindowServer* NSWindowServerUseX11(std::string& error) {
  if (current() && !current()->isHeadless()) return current().get();
  auto x = DETAIL::openX11WindowServer(error);
  // On failure the driver in use before, if there was one, stays installed.
  if (!x) return nullptr;
  current() = std::move(x);
  NSScreen::refreshScreens();
  return current().get();
}

} // namespace appkit
