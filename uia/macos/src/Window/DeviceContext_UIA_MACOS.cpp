// The paint target of a platform window, the display colour space and
// CGImages over pictures' pixels.

#include "macos/src/Window/DeviceContext_UIA_MACOS.h"

#include <uia/Picture.h>

#include "appkit/NSGraphics.h"
#include "coregraphics/CGColorSpace.h"

#include <cmath>

namespace QZ::UIA {

using namespace appkit;
namespace cg = coregraphics;

// Paint target -------------------------------------------------------------------------------

namespace DETAIL {

// Falls back from the main display's space to device RGB, then to generic RGB. Whichever call
// succeeds returns an owned reference, which the destructor releases.
QuartzStatics::QuartzStatics() {
  colorSpace = cg::CGDisplayCopyColorSpace(cg::CGMainDisplayID());
  if (!colorSpace) colorSpace = cg::CGColorSpaceCreateDeviceRGB();
  if (!colorSpace) colorSpace = cg::CGColorSpaceCreateWithName(cg::kCGColorSpaceGenericRGB);
}
QuartzStatics::~QuartzStatics() { cg::CGColorSpaceRelease(colorSpace); }
QuartzStatics& QuartzStatics::instance() {
  // Built once, on the first call. The reference below forces that call during loading, and
  // DeviceContext retains the space for itself.
  static QuartzStatics statics;
  return statics;
}

namespace {
// Built while the program loads, as the display colour space is.
[[maybe_unused]] QuartzStatics& s_quartzStatics = QuartzStatics::instance();
} // namespace

// A row is width times four bytes: for width 10, (320 + 7) / 8 gives 40.
CGImageProvider::CGImageProvider(const Picture& p, bool) : m_width(p.getWidth()), m_height(p.getHeight()) {
  std::size_t bytesPerRow = (static_cast<std::size_t>(m_width) * 32 + 7) / 8;
  std::size_t size = static_cast<std::size_t>(m_height) * bytesPerRow;
  // With nothing to show both references stay null; image() then returns null, and the
  // destructor's releases accept null.
  if (m_width <= 0 || m_height <= 0 || !p.getData()) return;
  // No release callback is given: Quartz borrows the pixels, so the picture must outlive this
  // object and keep its buffer.
  m_provider = cg::CGDataProviderCreateWithData(nullptr, p.getData(), size, nullptr);
  // Alpha first in a little-endian 32-bit word puts the bytes in memory as B, G, R, A.
  cg::CGBitmapInfo info =
      cg::kCGBitmapByteOrder32Little | (p.hasAlphaChannel() ? cg::kCGImageAlphaFirst : cg::kCGImageAlphaNoneSkipFirst);
  m_image = cg::CGImageCreate(static_cast<std::size_t>(m_width), static_cast<std::size_t>(m_height), 8, 32, bytesPerRow,
                              QuartzStatics::instance().colorSpace, info, m_provider, nullptr, false,
                              cg::kCGRenderingIntentDefault);
}

CGImageProvider::~CGImageProvider() {
  cg::CGImageRelease(m_image);
  cg::CGDataProviderRelease(m_provider);
}

// The provider only borrows the picture's pixels. Drawing them under lockFocus copies them into
// the new image, which may therefore outlive the picture. A picture without pixels gives a blank
// image of its size, not null.
NSImage* createNSImageFromPicture(const Picture& picture, bool premultiplied) {
  foundation::NSAutoreleasePool pool;
  auto* image = (new NSImage)->initWithSize(NSMakeSize(picture.getWidth(), picture.getHeight()));
  CGImageProvider provider(picture, premultiplied);
  if (!provider.image()) return image;
  image->lockFocus();
  if (NSGraphicsContext* g = NSGraphicsContext::currentContext())
    cg::CGContextDrawImage(g->CGContext(), NSMakeRect(0, 0, picture.getWidth(), picture.getHeight()), provider.image());
  image->unlockFocus();
  return image;
}

} // namespace DETAIL

DeviceContext::DeviceContext(int width, int height) : m_width(width), m_height(height) {
  m_holder.colorSpace = cg::CGColorSpaceRetain(DETAIL::QuartzStatics::instance().colorSpace);
}

DeviceContext::~DeviceContext() { cg::CGColorSpaceRelease(static_cast<cg::CGColorSpaceRef>(m_holder.colorSpace)); }

// Saves the graphics state and sets the drawing defaults; detachOSHandle restores that state, so
// the two calls must be paired. A null handle just clears the stored contexts.
void DeviceContext::attachOSHandle(void* handle) {
  auto context = static_cast<cg::CGContextRef>(handle);
  auto space = static_cast<cg::CGColorSpaceRef>(m_holder.colorSpace);
  m_context = context;
  m_holder.context = context;
  if (!context) return;
  cg::CGContextSaveGState(context);
  // Without antialiasing and interpolation, picture pixels are drawn unblended with their
  // neighbours.
  cg::CGContextSetShouldAntialias(context, false);
  cg::CGContextSetInterpolationQuality(context, cg::kCGInterpolationNone);
  cg::CGContextSetFillColorSpace(context, space);
  cg::CGContextSetStrokeColorSpace(context, space);
  cg::CGContextSetLineWidth(context, 0.1);
  cg::CGContextSetBlendMode(context, cg::kCGBlendModeNormal);
}

void DeviceContext::detachOSHandle() {
  // Restoring also drops clips and transforms set since attaching, so the context goes back as it
  // came.
  if (m_context) cg::CGContextRestoreGState(static_cast<cg::CGContextRef>(m_context));
  m_context = nullptr;
  m_holder.context = nullptr;
}

// Draws the picture at the origin of the attached context, and does nothing when no context is
// attached or the picture has no pixels. The pixels are borrowed, so they must stay valid during
// the call.
void DeviceContext::updateFromPicture(const Picture& p, bool alpha) {
  if (!m_context || p.getWidth() <= 0 || p.getHeight() <= 0 || !p.getData()) return;
  auto context = static_cast<cg::CGContextRef>(m_context);
  std::size_t w = static_cast<std::size_t>(p.getWidth()), h = static_cast<std::size_t>(p.getHeight());
  cg::CGDataProviderRef provider = cg::CGDataProviderCreateWithData(nullptr, p.getData(), w * h * 4, nullptr);
  cg::CGImageRef image = cg::CGImageCreate(w, h, 8, 32, w * 4, static_cast<cg::CGColorSpaceRef>(m_holder.colorSpace),
                                           cg::kCGBitmapByteOrder32Little |
                                               (alpha ? cg::kCGImageAlphaFirst : cg::kCGImageAlphaNoneSkipFirst),
                                           provider, nullptr, false, cg::kCGRenderingIntentDefault);
  // Pixels become points, rounded to whole ones: 401 pixels at a scale of 2 are 200.5, drawn as
  // 201.
  double tw = std::round(p.getWidth() / m_backingScale), th = std::round(p.getHeight() / m_backingScale);
  cg::CGContextSaveGState(context);
  // Quartz puts an image's first row at the rectangle's largest y. The two steps map y to th - y,
  // which brings that row to y = 0. The saved state keeps the flip from later drawing.
  cg::CGContextTranslateCTM(context, 0, th);
  cg::CGContextScaleCTM(context, 1, -1);
  cg::CGContextDrawImage(context, cg::CGRectMake(0, 0, tw, th), image);
  cg::CGContextRestoreGState(context);
  cg::CGImageRelease(image);
  cg::CGDataProviderRelease(provider);
}

} // namespace QZ::UIA
