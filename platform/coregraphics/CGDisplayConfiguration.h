#pragma once
// CoreGraphics stand-in: display reconfiguration callbacks and pointer
// warping. The window-server driver reports screen changes and performs the
// warps.

#include "coregraphics/CGGeometry.h"

#include <cstdint>
#include <functional>

namespace coregraphics {

using CGDirectDisplayID = std::uint32_t;
using CGDisplayChangeSummaryFlags = std::uint32_t;
using CGError = std::int32_t;
inline constexpr CGError kCGErrorSuccess = 0;
inline constexpr CGError kCGErrorIllegalArgument = 1001;

enum : CGDisplayChangeSummaryFlags {
  kCGDisplayBeginConfigurationFlag = 1 << 0,
  kCGDisplayMovedFlag = 1 << 1,
  kCGDisplaySetMainFlag = 1 << 2,
  kCGDisplaySetModeFlag = 1 << 3,
  kCGDisplayAddFlag = 1 << 4,
  kCGDisplayRemoveFlag = 1 << 5,
  kCGDisplayEnabledFlag = 1 << 8,
  kCGDisplayDisabledFlag = 1 << 9,
  kCGDisplayMirrorFlag = 1 << 10,
  kCGDisplayUnMirrorFlag = 1 << 11,
  kCGDisplayDesktopShapeChangedFlag = 1 << 12,
};

using CGDisplayReconfigurationCallBack = void (*)(CGDirectDisplayID display, CGDisplayChangeSummaryFlags flags,
                                                  void* userInfo);

// A callback registered twice with the same user info is called once.
CGError CGDisplayRegisterReconfigurationCallback(CGDisplayReconfigurationCallBack callback, void* userInfo);
CGError CGDisplayRemoveReconfigurationCallback(CGDisplayReconfigurationCallBack callback, void* userInfo);

// Moves the pointer to a point of the global display space (origin at the
// top-left corner of the main display, y downward) without a motion delta.
CGError CGWarpMouseCursorPosition(CGPoint newCursorPosition);

namespace DETAIL {
// The drivers: tell the callbacks about a change of one display.
void CGDisplayReconfigured(CGDirectDisplayID display, CGDisplayChangeSummaryFlags flags);
// How many callbacks are registered (tests).
int CGDisplayReconfigurationCallbackCount();
// The window server's warp; none: warps do nothing.
void CGSetWarpHandler(std::function<void(CGPoint)> handler);
} // namespace DETAIL

} // namespace coregraphics
