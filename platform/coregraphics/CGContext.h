#pragma once
// CoreGraphics stand-in: a drawing context over a 32-bit memory surface
// (premultiplied B, G, R, A bytes, bitmap info 0x2002, or the same with the
// alpha byte skipped, 0x2006).
//
// Device space has its origin at the surface's bottom-left corner, y upward;
// the surface's first row in memory is its top row. The transformation is a
// scale and a translation (no rotation); clipping is to one rectangle; a
// pixel is drawn when its centre lies inside the clip. Drawing composites
// source over destination.

#include "coregraphics/CGColorSpace.h"
#include "coregraphics/CGGeometry.h"
#include "coregraphics/CGImage.h"

#include <cstddef>
#include <cstdint>

namespace coregraphics {

struct CGContext;
using CGContextRef = CGContext*;

struct CGAffineTransform {
  CGFloat a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
};
inline CGPoint CGPointApplyAffineTransform(CGPoint p, const CGAffineTransform& t) {
  return {t.a * p.x + t.c * p.y + t.tx, t.b * p.x + t.d * p.y + t.ty};
}
CGRect CGRectApplyAffineTransform(const CGRect& r, const CGAffineTransform& t);

enum CGInterpolationQuality {
  kCGInterpolationDefault = 0,
  kCGInterpolationNone = 1,
  kCGInterpolationLow = 2,
  kCGInterpolationMedium = 4,
  kCGInterpolationHigh = 3
};
enum CGBlendMode { kCGBlendModeNormal = 0, kCGBlendModeCopy = 17 };

// data null: the context allocates zeroed memory of its own. Null for a
// format other than the two above.
CGContextRef CGBitmapContextCreate(void* data, std::size_t width, std::size_t height, std::size_t bitsPerComponent,
                                   std::size_t bytesPerRow, CGColorSpaceRef space, CGBitmapInfo bitmapInfo);
CGContextRef CGContextRetain(CGContextRef c);
void CGContextRelease(CGContextRef c);
std::uint8_t* CGBitmapContextGetData(CGContextRef c);
std::size_t CGBitmapContextGetWidth(CGContextRef c);
std::size_t CGBitmapContextGetHeight(CGContextRef c);
std::size_t CGBitmapContextGetBytesPerRow(CGContextRef c);
CGBitmapInfo CGBitmapContextGetBitmapInfo(CGContextRef c);
CGImageRef CGBitmapContextCreateImage(CGContextRef c); // a copy of the pixels

void CGContextSaveGState(CGContextRef c);
void CGContextRestoreGState(CGContextRef c);
void CGContextTranslateCTM(CGContextRef c, CGFloat tx, CGFloat ty);
void CGContextScaleCTM(CGContextRef c, CGFloat sx, CGFloat sy);
CGAffineTransform CGContextGetCTM(CGContextRef c);
void CGContextClipToRect(CGContextRef c, CGRect rect);
CGRect CGContextGetClipBoundingBox(CGContextRef c); // user space
void CGContextSetShouldAntialias(CGContextRef c, bool antialias);
void CGContextSetInterpolationQuality(CGContextRef c, CGInterpolationQuality quality);
CGInterpolationQuality CGContextGetInterpolationQuality(CGContextRef c);
void CGContextSetFillColorSpace(CGContextRef c, CGColorSpaceRef space);
void CGContextSetStrokeColorSpace(CGContextRef c, CGColorSpaceRef space);
void CGContextSetLineWidth(CGContextRef c, CGFloat width);
void CGContextSetBlendMode(CGContextRef c, CGBlendMode mode);
void CGContextSetRGBFillColor(CGContextRef c, CGFloat r, CGFloat g, CGFloat b, CGFloat a);
void CGContextFillRect(CGContextRef c, CGRect rect);
void CGContextClearRect(CGContextRef c, CGRect rect);
// Draws the image scaled into the rectangle; the image's first row goes to
// the rectangle's top (its larger y) in user space.
void CGContextDrawImage(CGContextRef c, CGRect rect, CGImageRef image);

namespace DETAIL {
// The graphics state that has no getter of its own, for tests.
struct CGContextStateView {
  bool antialias;
  CGFloat lineWidth;
  CGBlendMode blendMode;
  CGColorSpaceRef fillSpace, strokeSpace;
  int saveDepth;
};
CGContextStateView CGContextGetStateView(CGContextRef c);
} // namespace DETAIL

} // namespace coregraphics
