#pragma once
// AppKit stand-in: cursors. set makes a cursor the current one; hide and
// unhide nest (the cursor shows again when every hide has its unhide). The
// window server shows the current cursor unless hidden.

#include "appkit/AppKitDefines.h"

namespace appkit {

class NSImage;

class NSCursor : public NSObject {
public:
  // The standard shapes, by their Cocoa names; shape() tells them apart.
  enum Shape {
    eArrow,
    eIBeam,
    eCrosshair,
    ePointingHand,
    eResizeLeftRight,
    eResizeUpDown,
    eClosedHand,
    eOpenHand,
    eOperationNotAllowed,
    eResizeUp,
    eDragCopy,
    eDragLink,
    eImage
  };
  static NSCursor* arrowCursor();
  static NSCursor* IBeamCursor();
  static NSCursor* crosshairCursor();
  static NSCursor* pointingHandCursor();
  static NSCursor* resizeLeftRightCursor();
  static NSCursor* resizeUpDownCursor();
  static NSCursor* closedHandCursor();
  static NSCursor* openHandCursor();
  static NSCursor* operationNotAllowedCursor();
  static NSCursor* resizeUpCursor();
  static NSCursor* dragCopyCursor();
  static NSCursor* dragLinkCursor();
  NSCursor* initWithImage_hotSpot(NSImage* image, NSPoint hotSpot);

  static NSCursor* currentCursor();
  void set();
  static void hide();
  static void unhide();
  // How many hides wait for their unhide (0: the cursor shows).
  static int hideCount();

  Shape shape() const { return m_shape; }
  NSImage* image() const { return m_image; }
  NSPoint hotSpot() const { return m_hotSpot; }
  void dealloc() override;

  NSCursor() = default;
  explicit NSCursor(Shape shape) : m_shape(shape) {}

private:
  Shape m_shape = eArrow;
  NSImage* m_image = nullptr; // retained
  NSPoint m_hotSpot;
};

} // namespace appkit
