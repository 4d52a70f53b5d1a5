/*
 * Draws rectangles and images into a 32-bit pixel buffer in software. A drawing call maps its
 * user-space rectangle through the current transformation, pixelSpan cuts the result down to whole
 * pixels inside the clip and the surface, and row finds the memory row for an upward device y,
 * where pixels are copied, blended or zeroed. The settings sit in one GState, which saving copies
 * onto a stack and restoring puts back. The reference count is atomic, but drawing and state
 * changes take no lock, so threads sharing a context must take turns.
 */
#include "coregraphics/CGContext.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

namespace coregraphics {

namespace {

struct GState {
  CGAffineTransform ctm;
  // Kept in device space, so later changes to ctm do not move a clip that is already set.
  CGRect clip; // device space
  bool antialias = true;
  CGInterpolationQuality quality = kCGInterpolationDefault;
  CGColorSpaceRef fillSpace = nullptr, strokeSpace = nullptr; // retained
  CGFloat lineWidth = 1;
  CGBlendMode blend = kCGBlendModeNormal;
  std::uint8_t fill[4] = {0, 0, 0, 255}; // premultiplied B, G, R, A
};

// Copying a GState copies bare pointers, so a copy that is kept needs references of its own, taken
// here and given back by releaseSpaces.
void retainSpaces(GState& g) {
  CGColorSpaceRetain(g.fillSpace);
  CGColorSpaceRetain(g.strokeSpace);
}
void releaseSpaces(GState& g) {
  CGColorSpaceRelease(g.fillSpace);
  CGColorSpaceRelease(g.strokeSpace);
}

// Source over destination, both premultiplied.
inline void blendPixel(std::uint8_t* d, const std::uint8_t s[4], bool skipAlpha) {
  unsigned a = s[3];
  if (a == 255) {
    d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255;
    return;
  }
  if (a == 0) return;
  unsigned k = 255 - a;
  // Adding 127 rounds the division to nearest. With s 128, alpha 128 and d 255, k is 127 and the
  // result is 128 + 32512 / 255 = 255. The sum fits a byte only because premultiplied colour never
  // exceeds its alpha.
  for (int i = 0; i < 3; ++i) d[i] = static_cast<std::uint8_t>(s[i] + (d[i] * k + 127) / 255);
  d[3] = skipAlpha ? 255 : static_cast<std::uint8_t>(a + (d[3] * k + 127) / 255);
}

} // namespace

struct CGContext {
  std::atomic<long> refs{1};
  std::uint8_t* data;
  // Empty when the caller supplied the memory; that memory must then outlive the context.
  // Otherwise data points into this vector, which must not be resized.
  std::vector<std::uint8_t> own;
  std::size_t width, height, bytesPerRow;
  CGBitmapInfo info;
  CGColorSpaceRef space;
  GState g;
  std::vector<GState> stack;

  // Whole device pixels [x0, x1) x [y0, y1) (device y, upward) whose centres
  // lie inside both the rectangle and the clip.
  bool pixelSpan(const CGRect& device, long& x0, long& x1, long& y0, long& y1) const {
    // Pixel x has its centre at x + 0.5. A centre on the lower edge counts and one on the upper
    // edge does not, so rectangles that share an edge never draw the same pixel twice. An extent
    // from 0.5 to 2.5 gives x0 = 0 and x1 = 2, that is pixels 0 and 1; one from 0.6 to 1.4
    // contains no centre and gives an empty span.
    CGRect r = CGRectIntersection(CGRectStandardize(device), g.clip);
    if (CGRectIsEmpty(r)) return false;
    x0 = std::max(0L, static_cast<long>(std::ceil(CGRectGetMinX(r) - 0.5)));
    y0 = std::max(0L, static_cast<long>(std::ceil(CGRectGetMinY(r) - 0.5)));
    x1 = std::min(static_cast<long>(width), static_cast<long>(std::ceil(CGRectGetMaxX(r) - 0.5)));
    y1 = std::min(static_cast<long>(height), static_cast<long>(std::ceil(CGRectGetMaxY(r) - 0.5)));
    return x0 < x1 && y0 < y1;
  }
  // Memory runs from the top down: with height 4, device y 3 is the first row and 0 the last. The
  // argument must lie in [0, height), as pixelSpan ensures.
  std::uint8_t* row(long deviceY) { return data + (height - 1 - static_cast<std::size_t>(deviceY)) * bytesPerRow; }
  bool skipAlpha() const { return (info & kCGBitmapAlphaInfoMask) == kCGImageAlphaNoneSkipFirst; }
};

CGRect CGRectApplyAffineTransform(const CGRect& r, const CGAffineTransform& t) {
  // Two opposite corners are enough while the transformation only scales and moves. A negative
  // scale swaps them, which the final standardizing undoes.
  CGPoint p0 = CGPointApplyAffineTransform({CGRectGetMinX(r), CGRectGetMinY(r)}, t);
  CGPoint p1 = CGPointApplyAffineTransform({CGRectGetMaxX(r), CGRectGetMaxY(r)}, t);
  return CGRectStandardize(CGRectMake(p0.x, p0.y, p1.x - p0.x, p1.y - p0.y));
}

CGContextRef CGBitmapContextCreate(void* data, std::size_t width, std::size_t height, std::size_t bitsPerComponent,
                                   std::size_t bytesPerRow, CGColorSpaceRef space, CGBitmapInfo info) {
  CGBitmapInfo alpha = info & kCGBitmapAlphaInfoMask;
  if (bitsPerComponent != 8 || (info & kCGBitmapByteOrderMask) != kCGBitmapByteOrder32Little ||
      (alpha != kCGImageAlphaPremultipliedFirst && alpha != kCGImageAlphaNoneSkipFirst) || width == 0 || height == 0)
    return nullptr;
  // Zero asks for tightly packed rows. A larger stride leaves padding after each row, which
  // drawing does not touch.
  if (bytesPerRow == 0) bytesPerRow = width * 4;
  if (bytesPerRow < width * 4) return nullptr;
  auto* c = new CGContext;
  if (!data) {
    c->own.assign(bytesPerRow * height, 0);
    data = c->own.data();
  }
  c->data = static_cast<std::uint8_t*>(data);
  c->width = width;
  c->height = height;
  c->bytesPerRow = bytesPerRow;
  c->info = info;
  c->space = CGColorSpaceRetain(space);
  c->g.clip = CGRectMake(0, 0, static_cast<CGFloat>(width), static_cast<CGFloat>(height));
  return c;
}

CGContextRef CGContextRetain(CGContextRef c) {
  if (c) c->refs.fetch_add(1, std::memory_order_relaxed);
  return c;
}

void CGContextRelease(CGContextRef c) {
  if (!c || c->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  // Saved states that were never restored still hold their own references.
  for (GState& g : c->stack) releaseSpaces(g);
  releaseSpaces(c->g);
  CGColorSpaceRelease(c->space);
  delete c;
}

std::uint8_t* CGBitmapContextGetData(CGContextRef c) { return c ? c->data : nullptr; }
std::size_t CGBitmapContextGetWidth(CGContextRef c) { return c ? c->width : 0; }
std::size_t CGBitmapContextGetHeight(CGContextRef c) { return c ? c->height : 0; }
std::size_t CGBitmapContextGetBytesPerRow(CGContextRef c) { return c ? c->bytesPerRow : 0; }
CGBitmapInfo CGBitmapContextGetBitmapInfo(CGContextRef c) { return c ? c->info : 0; }

namespace {
// Pairs with the new[] in CGBitmapContextCreateImage.
void releaseCopy(void*, const void* data, std::size_t) { delete[] static_cast<const std::uint8_t*>(data); }
} // namespace

CGImageRef CGBitmapContextCreateImage(CGContextRef c) {
  if (!c) return nullptr;
  // Copies whole rows with their padding, so the image can use the context's stride. Later drawing
  // does not change the image.
  std::size_t size = c->bytesPerRow * c->height;
  auto* copy = new std::uint8_t[size];
  std::memcpy(copy, c->data, size);
  CGDataProviderRef p = CGDataProviderCreateWithData(nullptr, copy, size, &releaseCopy);
  CGImageRef image = CGImageCreate(c->width, c->height, 8, 32, c->bytesPerRow, c->space, c->info, p, nullptr, false,
                                   kCGRenderingIntentDefault);
  CGDataProviderRelease(p);
  return image;
}

void CGContextSaveGState(CGContextRef c) {
  if (!c) return;
  c->stack.push_back(c->g);
  // The push duplicated the pointers; from here the saved and the current state each own a
  // reference.
  retainSpaces(c->stack.back());
}

void CGContextRestoreGState(CGContextRef c) {
  if (!c || c->stack.empty()) return;
  // The saved entry's references pass to the current state, so nothing is retained here and
  // pop_back discards only plain pointers. A restore without a matching save does nothing.
  releaseSpaces(c->g);
  c->g = c->stack.back();
  c->stack.pop_back();
}

void CGContextTranslateCTM(CGContextRef c, CGFloat tx, CGFloat ty) {
  if (!c) return;
  CGAffineTransform& t = c->g.ctm;
  // The offset is in user units and goes through the present scale: at scale 2, moving by 10 adds
  // 20 to tx.
  t.tx += t.a * tx + t.c * ty;
  t.ty += t.b * tx + t.d * ty;
}

void CGContextScaleCTM(CGContextRef c, CGFloat sx, CGFloat sy) {
  if (!c) return;
  CGAffineTransform& t = c->g.ctm;
  // The user origin stays where it is, so tx and ty are left alone. Translating by (0, 100) and
  // then scaling by (1, -1) makes user y run downward: y 10 lands on device y 90.
  t.a *= sx, t.b *= sx, t.c *= sy, t.d *= sy;
}

CGAffineTransform CGContextGetCTM(CGContextRef c) { return c ? c->g.ctm : CGAffineTransform{}; }

void CGContextClipToRect(CGContextRef c, CGRect rect) {
  if (!c) return;
  // The clip can only shrink; a larger one comes back only through CGContextRestoreGState.
  c->g.clip = CGRectIntersection(c->g.clip, CGRectApplyAffineTransform(rect, c->g.ctm));
  if (CGRectIsNull(c->g.clip)) c->g.clip = CGRectZero;
}

CGRect CGContextGetClipBoundingBox(CGContextRef c) {
  if (!c || CGRectIsEmpty(c->g.clip)) return CGRectNull;
  const CGAffineTransform& t = c->g.ctm;
  // Maps the clip back through the inverse transformation, which does not exist once a scale of 0
  // was applied. For scale 2 and tx 10, the inverse has scale 0.5 and tx -5, so device x 10
  // becomes user x 0.
  CGFloat det = t.a * t.d - t.b * t.c;
  if (det == 0) return CGRectNull;
  CGAffineTransform inv{
      t.d / det, -t.b / det, -t.c / det, t.a / det, (t.c * t.ty - t.d * t.tx) / det, (t.b * t.tx - t.a * t.ty) / det};
  return CGRectApplyAffineTransform(c->g.clip, inv);
}

void CGContextSetShouldAntialias(CGContextRef c, bool antialias) {
  if (c) c->g.antialias = antialias;
}
void CGContextSetInterpolationQuality(CGContextRef c, CGInterpolationQuality q) {
  if (c) c->g.quality = q;
}
CGInterpolationQuality CGContextGetInterpolationQuality(CGContextRef c) {
  return c ? c->g.quality : kCGInterpolationDefault;
}
void CGContextSetFillColorSpace(CGContextRef c, CGColorSpaceRef space) {
  if (!c) return;
  // Retaining first keeps the space alive when it is the one already set and this state holds its
  // last reference.
  CGColorSpaceRetain(space);
  CGColorSpaceRelease(c->g.fillSpace);
  c->g.fillSpace = space;
}
void CGContextSetStrokeColorSpace(CGContextRef c, CGColorSpaceRef space) {
  if (!c) return;
  CGColorSpaceRetain(space);
  CGColorSpaceRelease(c->g.strokeSpace);
  c->g.strokeSpace = space;
}
void CGContextSetLineWidth(CGContextRef c, CGFloat width) {
  if (c) c->g.lineWidth = width;
}
void CGContextSetBlendMode(CGContextRef c, CGBlendMode mode) {
  if (c) c->g.blend = mode;
}

void CGContextSetRGBFillColor(CGContextRef c, CGFloat r, CGFloat g, CGFloat b, CGFloat a) {
  if (!c) return;
  auto q = [](CGFloat v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
  CGFloat al = std::clamp(a, 0.0, 1.0);
  // Stored premultiplied in memory order, ready for blendPixel. Pure red at alpha 0.5 becomes 0,
  // 0, 128, 128.
  c->g.fill[0] = q(b * al), c->g.fill[1] = q(g * al), c->g.fill[2] = q(r * al), c->g.fill[3] = q(al);
}

void CGContextFillRect(CGContextRef c, CGRect rect) {
  long x0, x1, y0, y1;
  if (!c || !c->pixelSpan(CGRectApplyAffineTransform(rect, c->g.ctm), x0, x1, y0, y1)) return;
  // Copy mode replaces the pixels, alpha included, where normal mode blends.
  bool copy = c->g.blend == kCGBlendModeCopy;
  for (long y = y0; y < y1; ++y) {
    std::uint8_t* p = c->row(y) + x0 * 4;
    for (long x = x0; x < x1; ++x, p += 4) {
      if (copy)
        std::memcpy(p, c->g.fill, 4);
      else
        blendPixel(p, c->g.fill, c->skipAlpha());
    }
  }
}

// Zeroes the four bytes of each pixel whatever the blend mode and fill colour, yet still respects
// the clip.
void CGContextClearRect(CGContextRef c, CGRect rect) {
  long x0, x1, y0, y1;
  if (!c || !c->pixelSpan(CGRectApplyAffineTransform(rect, c->g.ctm), x0, x1, y0, y1)) return;
  for (long y = y0; y < y1; ++y) std::memset(c->row(y) + x0 * 4, 0, static_cast<std::size_t>(x1 - x0) * 4);
}

// Each device pixel takes the one source pixel under its centre; the interpolation quality is not
// consulted.
void CGContextDrawImage(CGContextRef c, CGRect rect, CGImageRef image) {
  if (!c || !image || CGRectIsEmpty(rect)) return;
  const CGAffineTransform& t = c->g.ctm;
  CGRect dev = CGRectApplyAffineTransform(rect, t);
  long x0, x1, y0, y1;
  if (!c->pixelSpan(dev, x0, x1, y0, y1)) return;
  const std::size_t iw = CGImageGetWidth(image), ih = CGImageGetHeight(image), bpr = CGImageGetBytesPerRow(image);
  const std::uint8_t* src = CGImageGetBytes(image);
  DETAIL::PixelReader reader(CGImageGetBitmapInfo(image));
  // The image's first row lies at the rectangle's top in user space; the
  // transformation decides where that is on the device, and whether the
  // columns run mirrored.
  const bool rowsDown = t.d > 0; // first row at the device's larger y
  const bool colsRight = t.a > 0;
  // Measured from the unclipped rectangle, so that clipping hides part of the picture without
  // shifting or rescaling it.
  const double dx0 = CGRectGetMinX(dev), dy0 = CGRectGetMinY(dev);
  const double sx = static_cast<double>(iw) / CGRectGetWidth(dev), sy = static_cast<double>(ih) / CGRectGetHeight(dev);
  std::vector<std::size_t> column(static_cast<std::size_t>(x1 - x0));
  for (long x = x0; x < x1; ++x) {
    // Source byte offsets are worked out once per column and reused for every row. A 2-pixel image
    // drawn 4 wide has sx 0.5, so u is 0.25, 0.75, 1.25, 1.75 and the columns are 0, 0, 1, 1. The
    // clamp keeps rounding errors inside the image.
    double u = (x + 0.5 - dx0) * sx;
    auto i = static_cast<std::size_t>(std::clamp(u, 0.0, static_cast<double>(iw - 1)));
    column[static_cast<std::size_t>(x - x0)] = (colsRight ? i : iw - 1 - i) * 4;
  }
  const bool opaque = reader.a < 0 && c->g.blend == kCGBlendModeNormal;
  const bool plain = opaque && reader.b == 0 && reader.g == 1 && reader.r == 2;
  // Only the horizontal scale must be 1, since each device row picks its source row separately.
  // Columns are then consecutive, and one copy starting at column[0] covers the span.
  const bool identity = plain && sx == 1.0 && colsRight;
  const bool skip = c->skipAlpha();
  for (long y = y0; y < y1; ++y) {
    double v = (y + 0.5 - dy0) * sy;
    auto j = static_cast<std::size_t>(std::clamp(v, 0.0, static_cast<double>(ih - 1)));
    // Device y grows upward while image rows run downward. With 3 rows and rowsDown set, the
    // lowest device row has j 0 and reads source row 2.
    std::size_t srcRow = rowsDown ? ih - 1 - j : j;
    const std::uint8_t* s = src + srcRow * bpr;
    std::uint8_t* d = c->row(y) + x0 * 4;
    if (identity) {
      // One to one, B G R x bytes: copy the row and set the alpha bytes.
      std::memcpy(d, s + column[0], static_cast<std::size_t>(x1 - x0) * 4);
      for (long x = x0; x < x1; ++x, d += 4) d[3] = 255;
      continue;
    }
    for (std::size_t k = 0; k < column.size(); ++k, d += 4) {
      std::uint8_t px[4];
      reader.read(s + column[k], px);
      if (opaque || c->g.blend == kCGBlendModeCopy)
        std::memcpy(d, px, 4);
      else
        blendPixel(d, px, skip);
    }
  }
}

namespace DETAIL {
CGContextStateView CGContextGetStateView(CGContextRef c) {
  // The colour spaces in the view are borrowed, not retained.
  if (!c) return {};
  return {c->g.antialias, c->g.lineWidth,   c->g.blend,
          c->g.fillSpace, c->g.strokeSpace, static_cast<int>(c->stack.size())};
}
} // namespace DETAIL

} // namespace coregraphics
