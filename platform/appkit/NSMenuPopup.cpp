#include "appkit/NSMenu.h"

namespace appkit {

BOOL NSMenu::popUpMenuPositioningItem_atLocation_inView(NSMenuItem*, NSPoint, NSView*) { return NO; }

namespace DETAIL {
NSWindow* currentMenuPopup() { return nullptr; }
void popUpMainMenu(NSPoint) {}
} // namespace DETAIL

} // namespace appkit
