#pragma once
// AppKit stand-in: colours, the current graphics context, images that can be
// drawn into, and QuartzCore's layer as far as views use it.

#include "appkit/AppKitDefines.h"
#include "coregraphics/CGContext.h"

namespace appkit {

class NSColor : public NSObject {
public:
  static NSColor* clearColor();
  static NSColor* blackColor();
  static NSColor* whiteColor();
  static NSColor* windowBackgroundColor();
  static NSColor* colorWithRed_green_blue_alpha(CGFloat r, CGFloat g, CGFloat b, CGFloat a); // autoreleased
  CGFloat redComponent() const { return m_r; }
  CGFloat greenComponent() const { return m_g; }
  CGFloat blueComponent() const { return m_b; }
  CGFloat alphaComponent() const { return m_a; }
  // Fills the rectangle of the current context with this colour.
  void setFill() const;

private:
  NSColor(CGFloat r, CGFloat g, CGFloat b, CGFloat a) : m_r(r), m_g(g), m_b(b), m_a(a) {}
  CGFloat m_r, m_g, m_b, m_a;
};

// The context that drawRect: and lockFocus draw into.
class NSGraphicsContext : public NSObject {
public:
  static NSGraphicsContext* currentContext();
  // Replaces the current context (null: none) and answers the previous one.
  static NSGraphicsContext* setCurrentContext(NSGraphicsContext* context);
  static NSGraphicsContext* graphicsContextWithCGContext_flipped(coregraphics::CGContextRef cg,
                                                                 BOOL flipped); // autoreleased
  coregraphics::CGContextRef CGContext() const { return m_cg; }
  BOOL isFlipped() const { return m_flipped; }
  void saveGraphicsState() { coregraphics::CGContextSaveGState(m_cg); }
  void restoreGraphicsState() { coregraphics::CGContextRestoreGState(m_cg); }
  void dealloc() override;

private:
  NSGraphicsContext() = default;
  coregraphics::CGContextRef m_cg = nullptr; // retained
  BOOL m_flipped = NO;
};

// A picture of a size in points (one pixel per point) with its own surface;
// lockFocus makes the surface the current context until unlockFocus.
class NSImage : public NSObject {
public:
  NSImage() = default;
  NSImage* initWithSize(NSSize size);
  NSSize size() const { return m_size; }
  void lockFocus();
  void unlockFocus();
  // The pixels (premultiplied B, G, R, A, first row at the top), null for an
  // empty image.
  coregraphics::CGContextRef bitmapContext() const { return m_surface; }
  void dealloc() override;

private:
  NSSize m_size;
  coregraphics::CGContextRef m_surface = nullptr;
  NSGraphicsContext* m_previous = nullptr;
  NSGraphicsContext* m_focus = nullptr;
};

// The layer behind a view that wants one: nothing is composited here, the
// opaque flag is kept and otherwise has no effect.
class CALayer : public NSObject {
public:
  void setOpaque(BOOL opaque) { m_opaque = opaque; }
  BOOL isOpaque() const { return m_opaque; }

private:
  BOOL m_opaque = NO;
};

} // namespace appkit
