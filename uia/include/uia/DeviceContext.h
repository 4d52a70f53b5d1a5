#pragma once
// The paint target of a platform window: while a paint event runs it holds
// the native graphics context, into which a software-rendered picture is
// drawn.

#include "coregraphics/CGContext.h"

namespace QZ::UIA {

class Picture;

class DeviceContext {
public:
  DeviceContext(int width, int height);
  virtual ~DeviceContext();
  DeviceContext(const DeviceContext&) = delete;
  DeviceContext& operator=(const DeviceContext&) = delete;

  // Saves the context's state, then: no antialiasing, no interpolation, the
  // display colour space for fill and stroke, line width 0.1, normal blend.
  void attachOSHandle(coregraphics::CGContextRef context);
  // Restores the state and forgets the context.
  void detachOSHandle();
  coregraphics::CGContextRef getOSHandle() const { return m_context; }

  // Draws the whole picture at the top-left corner, one pixel to 1 / scale
  // points; alpha: blend by the picture's alpha, else opaque. The picture's
  // pixels are read in place.
  void updateFromPicture(const Picture& picture, bool alpha);

  int getWidth() const { return m_width; }
  int getHeight() const { return m_height; }
  float getBackingScale() const { return m_backingScale; }
  void setBackingScale(float scale) { m_backingScale = scale; }

private:
  coregraphics::CGContextRef m_context = nullptr;
  int m_width, m_height;
  struct Holder {
    coregraphics::CGContextRef context = nullptr;
    coregraphics::CGColorSpaceRef colorSpace = nullptr; // retained
  } m_holder;
  float m_backingScale = 1.0f;
};

namespace DETAIL {

// The process-wide display colour space.
struct QuartzStatics {
  QuartzStatics();
  ~QuartzStatics();
  coregraphics::CGColorSpaceRef colorSpace = nullptr;
  static QuartzStatics& instance();
};

// A CGImage over a picture's pixels (no copy) for the life of this object.
class CGImageProvider {
public:
  // The picture's pixels are straight (not premultiplied) B, G, R, A: an
  // image with alpha is labelled as such even when a premultiplied image is
  // asked for, so that translucent pixels are not drawn too bright.
  CGImageProvider(const Picture& picture, bool premultiplied);
  ~CGImageProvider();
  CGImageProvider(const CGImageProvider&) = delete;
  CGImageProvider& operator=(const CGImageProvider&) = delete;
  coregraphics::CGImageRef image() const { return m_image; }
  int width() const { return m_width; }
  int height() const { return m_height; }

private:
  int m_width, m_height;
  coregraphics::CGDataProviderRef m_provider = nullptr;
  coregraphics::CGImageRef m_image = nullptr;
};

} // namespace DETAIL
} // namespace QZ::UIA
