#pragma once
// The backend's side of the paint target: the display colour space and
// CGImages over pictures' pixels.

#include <uia/DeviceContext.h>

#include "coregraphics/CGContext.h"

namespace appkit {
class NSImage;
}

namespace QZ::UIA {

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

// A native image of the picture's pixel size; the caller owns it.
appkit::NSImage* createNSImageFromPicture(const Picture& picture, bool premultiplied);

} // namespace DETAIL

} // namespace QZ::UIA
