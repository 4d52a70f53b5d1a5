// The standard cursors, the current cursor and pointer warping.

#include <uia/Cursor.h>
#include <uia/Picture.h>

#include "macos/src/Window/DeviceContext_UIA_MACOS.h"

#include "appkit/NSCursor.h"
#include "appkit/NSGraphics.h"
#include "coregraphics/CGDisplayConfiguration.h"

namespace QZ::UIA {

using namespace appkit;

// Fills s_hStdCursors so that a cursor's number is its index in the table. Most slots borrow
// AppKit's shared cursors; slot 12 is created here, owned by the array and given up in
// destroyDefaultCursors.
void CursorManager::registerDefaultCursors() {
  NSCursor* crosshair = NSCursor::crosshairCursor();
  // Number 12 is invisible: a fully transparent picture.
  Picture blank;
  blank.setAlphaChannel(true);
  NSCursor* invisible = nullptr;
  // Should the picture fail to get its size, slot 12 stays null, and setSystemCursor shows the
  // arrow for a null cursor.
  if (blank.setSize(16, 16)) {
    blank.clear(0);
    NSImage* image = DETAIL::createNSImageFromPicture(blank, true);
    invisible = (new NSCursor)->initWithImage_hotSpot(image, NSMakePoint(0, 0));
    // createNSImageFromPicture handed over a reference, which is dropped once the cursor is built.
    image->release();
  }
  NSCursor* table[kStdCursorCount] = {
      NSCursor::arrowCursor(),          crosshair,
      NSCursor::openHandCursor(),       NSCursor::IBeamCursor(),
      NSCursor::operationNotAllowedCursor(), crosshair,
      crosshair,                        NSCursor::resizeUpDownCursor(),
      crosshair,                        NSCursor::resizeLeftRightCursor(),
      NSCursor::resizeUpCursor(),       NSCursor::arrowCursor(),
      invisible,                        NSCursor::pointingHandCursor(),
      NSCursor::closedHandCursor(),     NSCursor::dragCopyCursor(),
      NSCursor::dragLinkCursor(),
  };
  for (int i = 0; i < kStdCursorCount; ++i) s_hStdCursors[static_cast<size_t>(i)] = table[i];
}

void CursorManager::destroyDefaultCursors() {
  // Slot 12 came from new; the others are AppKit's shared objects and must not be released.
  // Clearing the array makes a second call harmless.
  if (auto* c = static_cast<NSCursor*>(s_hStdCursors[12])) c->release();
  s_hStdCursors.fill(nullptr);
}

void CursorManager::setSystemCursor(void* cursor) {
  auto* c = static_cast<NSCursor*>(cursor);
  (c ? c : NSCursor::arrowCursor())->set();
}

void CursorManager::resetSystemCursor() { NSCursor::arrowCursor()->set(); }

// The point goes on unconverted as global display coordinates, whose origin is the top left of the
// main display with y growing downwards.
void Cursor::setCursorPos(const GP::Point& p) {
  coregraphics::CGWarpMouseCursorPosition(coregraphics::CGPoint{static_cast<double>(p.x), static_cast<double>(p.y)});
}

} // namespace QZ::UIA
