#pragma once
// AppKit stand-in: screen changes. The drivers (and tests, through the
// headless driver) report that the screens changed; the screen list is read
// again and CoreGraphics' reconfiguration callbacks hear of it, first with
// the begin-configuration flag, then with the change's flags.

#include "appkit/AppKitDefines.h"
#include "coregraphics/CGDisplayConfiguration.h"

#include <vector>

namespace appkit {

void NSScreenDidChange(coregraphics::CGDisplayChangeSummaryFlags flags);
// Tests: the headless driver's screens become these, reported as a change.
void NSHeadlessChangeScreens(std::vector<NSRect> screens, coregraphics::CGDisplayChangeSummaryFlags flags);

} // namespace appkit
