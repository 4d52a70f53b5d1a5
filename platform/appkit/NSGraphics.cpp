/*
 * Supplies colours, a single process-wide current context and bitmap images that can be drawn
 * into. setFill writes to whichever context is current. lockFocus makes an image's surface current
 * and remembers the context it replaced, and unlockFocus puts that one back, so locks on several
 * images must be undone in reverse order.
 */
#include "appkit/NSGraphics.h"

namespace appkit {

namespace cg = coregraphics;

namespace {
// Not retained: whoever sets a context keeps it alive, and dealloc clears this pointer if the
// dying context is still current.
NSGraphicsContext* s_current = nullptr;
} // namespace

NSColor* NSColor::colorWithRed_green_blue_alpha(CGFloat r, CGFloat g, CGFloat b, CGFloat a) {
  auto* c = new NSColor(r, g, b, a);
  c->autorelease();
  return c;
}

// The shared colours live for the whole process.
NSColor* NSColor::clearColor() {
  static NSColor* c = new NSColor(0, 0, 0, 0);
  return c;
}
NSColor* NSColor::blackColor() {
  static NSColor* c = new NSColor(0, 0, 0, 1);
  return c;
}
NSColor* NSColor::whiteColor() {
  static NSColor* c = new NSColor(1, 1, 1, 1);
  return c;
}
NSColor* NSColor::windowBackgroundColor() {
  static NSColor* c = new NSColor(0.93, 0.93, 0.93, 1);
  return c;
}

void NSColor::setFill() const {
  if (NSGraphicsContext* g = NSGraphicsContext::currentContext())
    cg::CGContextSetRGBFillColor(g->CGContext(), m_r, m_g, m_b, m_a);
}

NSGraphicsContext* NSGraphicsContext::currentContext() { return s_current; }

NSGraphicsContext* NSGraphicsContext::setCurrentContext(NSGraphicsContext* context) {
  NSGraphicsContext* previous = s_current;
  s_current = context;
  return previous;
}

NSGraphicsContext* NSGraphicsContext::graphicsContextWithCGContext_flipped(cg::CGContextRef c, BOOL flipped) {
  auto* g = new NSGraphicsContext;
  g->m_cg = cg::CGContextRetain(c);
  g->m_flipped = flipped;
  g->autorelease();
  return g;
}

void NSGraphicsContext::dealloc() {
  if (s_current == this) s_current = nullptr;
  cg::CGContextRelease(m_cg);
  NSObject::dealloc();
}

NSImage* NSImage::initWithSize(NSSize size) {
  m_size = size;
  // Fractions are cut off: 10.9 by 5.2 gives a surface of 10 by 5 pixels, while size() still
  // answers the full values. A side below 1 becomes 0 and leaves the image without a surface.
  auto w = static_cast<std::size_t>(size.width), h = static_cast<std::size_t>(size.height);
  if (w && h) {
    cg::CGColorSpaceRef space = cg::CGColorSpaceCreateDeviceRGB();
    m_surface = cg::CGBitmapContextCreate(nullptr, w, h, 8, 0, space,
                                          cg::kCGBitmapByteOrder32Little | cg::kCGImageAlphaPremultipliedFirst);
    cg::CGColorSpaceRelease(space);
  }
  return this;
}

void NSImage::lockFocus() {
  // Locks on one image do not nest: a second lockFocus does nothing, and the first unlockFocus
  // ends the focus.
  if (!m_surface || m_focus) return;
  m_focus = NSGraphicsContext::graphicsContextWithCGContext_flipped(m_surface, NO);
  // The factory's result is autoreleased, so without this reference a pool drained during drawing
  // would free the context.
  m_focus->retain();
  m_previous = NSGraphicsContext::setCurrentContext(m_focus);
  cg::CGContextSaveGState(m_surface);
}

void NSImage::unlockFocus() {
  if (!m_focus) return;
  cg::CGContextRestoreGState(m_surface);
  NSGraphicsContext::setCurrentContext(m_previous);
  m_focus->release();
  m_focus = nullptr;
  m_previous = nullptr;
}

void NSImage::dealloc() {
  // Ends a focus still held. This has to come before the surface is released, because it restores
  // the graphics state on that surface.
  unlockFocus();
  cg::CGContextRelease(m_surface);
  NSObject::dealloc();
}

} // namespace appkit
