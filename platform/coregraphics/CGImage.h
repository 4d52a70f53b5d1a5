#pragma once
// CoreGraphics stand-in: data providers and 32-bit images over them.
//
// An image reads its provider's bytes where they are (no copy); the bytes
// must stay unchanged while the image is drawn.

#include "coregraphics/CGColorSpace.h"
#include "coregraphics/CGGeometry.h"

#include <cstddef>
#include <cstdint>

namespace coregraphics {

using CGBitmapInfo = std::uint32_t;
enum : CGBitmapInfo {
  kCGImageAlphaNone = 0,
  kCGImageAlphaPremultipliedLast = 1,
  kCGImageAlphaPremultipliedFirst = 2,
  kCGImageAlphaLast = 3,
  kCGImageAlphaFirst = 4,
  kCGImageAlphaNoneSkipLast = 5,
  kCGImageAlphaNoneSkipFirst = 6,
  kCGBitmapAlphaInfoMask = 0x1F,
  kCGBitmapByteOrderDefault = 0,
  kCGBitmapByteOrder32Little = 0x2000,
  kCGBitmapByteOrder32Big = 0x4000,
  kCGBitmapByteOrderMask = 0x7000,
};

enum CGColorRenderingIntent { kCGRenderingIntentDefault = 0 };

struct CGDataProvider;
struct CGImage;
using CGDataProviderRef = CGDataProvider*;
using CGImageRef = CGImage*;
using CGDataProviderReleaseDataCallback = void (*)(void* info, const void* data, std::size_t size);

CGDataProviderRef CGDataProviderCreateWithData(void* info, const void* data, std::size_t size,
                                               CGDataProviderReleaseDataCallback release);
CGDataProviderRef CGDataProviderRetain(CGDataProviderRef provider);
void CGDataProviderRelease(CGDataProviderRef provider);

// Null unless the image is 8 bits per component and 32 bits per pixel, the
// rows fit the provider's bytes and the bitmap info is a 32-bit form.
CGImageRef CGImageCreate(std::size_t width, std::size_t height, std::size_t bitsPerComponent, std::size_t bitsPerPixel,
                         std::size_t bytesPerRow, CGColorSpaceRef space, CGBitmapInfo bitmapInfo,
                         CGDataProviderRef provider, const CGFloat* decode, bool shouldInterpolate,
                         CGColorRenderingIntent intent);
CGImageRef CGImageRetain(CGImageRef image);
void CGImageRelease(CGImageRef image);
std::size_t CGImageGetWidth(CGImageRef image);
std::size_t CGImageGetHeight(CGImageRef image);
std::size_t CGImageGetBytesPerRow(CGImageRef image);
CGBitmapInfo CGImageGetBitmapInfo(CGImageRef image);
CGColorSpaceRef CGImageGetColorSpace(CGImageRef image);
const std::uint8_t* CGImageGetBytes(CGImageRef image); // the provider's bytes

// Live providers and images, for leak checks in tests.
long CGImageLiveCount();

namespace DETAIL {
// One pixel of a 32-bit image as premultiplied B, G, R, A.
struct PixelReader {
  explicit PixelReader(CGBitmapInfo info);
  void read(const std::uint8_t* p, std::uint8_t out[4]) const;
  int a, r, g, b; // byte offsets, a < 0: no alpha
  bool premultiplied;
};
} // namespace DETAIL

} // namespace coregraphics
