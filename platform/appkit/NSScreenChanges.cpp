/*
 * Passes screen changes on to CoreGraphics, and pointer warps from CoreGraphics to the window
 * server through a handler that a static object installs at start-up.
 */
#include "appkit/NSScreenChanges.h"

#include "appkit/NSEvent.h"
#include "appkit/NSScreen.h"
#include "appkit/NSWindowServer.h"

namespace appkit {

namespace cg = coregraphics;

namespace {
// Pointer warps go to the window server, converted from the global display
// space (top-left origin) to Cocoa's.
struct WarpHandler {
  WarpHandler() {
    cg::DETAIL::CGSetWarpHandler([](cg::CGPoint p) {
      if (!DETAIL::hasWindowServer()) return;
      NSScreen* first = NSScreen::mainScreen();
      double top = first ? first->frame().origin.y + first->frame().size.height : 0;
      // With a first screen 1080 high at origin 0, a warp to y = 100 becomes 1080 - 100 = 980.
      NSPoint cocoa = NSMakePoint(p.x, top - p.y);
      DETAIL::windowServer().warpPointer(cocoa);
      DETAIL::setMouseLocation(cocoa);
    });
  }
} s_warpHandler;
} // namespace

void NSScreenDidChange(cg::CGDisplayChangeSummaryFlags flags) {
  // Refreshed first, so that the reconfiguration callbacks already find the new screens.
  NSScreen::refreshScreens();
  cg::DETAIL::CGDisplayReconfigured(1, cg::kCGDisplayBeginConfigurationFlag);
  cg::DETAIL::CGDisplayReconfigured(1, flags);
}

void NSHeadlessChangeScreens(std::vector<NSRect> screens, cg::CGDisplayChangeSummaryFlags flags) {
  NSWindowServerUseHeadless(std::move(screens));
  NSScreenDidChange(flags);
}

} // namespace appkit
