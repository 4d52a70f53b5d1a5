/*
 * Keeps reference-counted images over bytes that a provider supplies, and works out how to read
 * their pixels. An image holds a reference to its provider, so the caller may release its own once
 * the image is made; the bytes are given back when the last reference goes. PixelReader turns the
 * bitmap info into byte offsets once, and read then applies them to each pixel.
 */
#include "coregraphics/CGImage.h"

#include <atomic>

namespace coregraphics {

namespace {
// Counts providers and images together; both kinds add one on creation and take one off when
// freed.
std::atomic<long> s_live{0};
}

struct CGDataProvider {
  std::atomic<long> refs{1};
  void* info;
  const void* data;
  std::size_t size;
  CGDataProviderReleaseDataCallback release;
};

struct CGImage {
  std::atomic<long> refs{1};
  std::size_t width, height, bytesPerRow;
  CGBitmapInfo info;
  CGColorSpaceRef space;
  CGDataProviderRef provider;
};

CGDataProviderRef CGDataProviderCreateWithData(void* info, const void* data, std::size_t size,
                                               CGDataProviderReleaseDataCallback release) {
  s_live.fetch_add(1, std::memory_order_relaxed);
  return new CGDataProvider{{1}, info, data, size, release};
}

CGDataProviderRef CGDataProviderRetain(CGDataProviderRef p) {
  if (p) p->refs.fetch_add(1, std::memory_order_relaxed);
  return p;
}

void CGDataProviderRelease(CGDataProviderRef p) {
  // The caller that takes the count from 1 to 0 does the cleanup. Acquire-release ordering makes
  // what other threads did before dropping their references visible to it.
  if (!p || p->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  // A null callback leaves the bytes to whoever supplied them.
  if (p->release) p->release(p->info, p->data, p->size);
  delete p;
  s_live.fetch_sub(1, std::memory_order_relaxed);
}

CGImageRef CGImageCreate(std::size_t width, std::size_t height, std::size_t bitsPerComponent, std::size_t bitsPerPixel,
                         std::size_t bytesPerRow, CGColorSpaceRef space, CGBitmapInfo info, CGDataProviderRef provider,
                         const CGFloat*, bool, CGColorRenderingIntent) {
  if (!provider || bitsPerComponent != 8 || bitsPerPixel != 32 || width == 0 || height == 0) return nullptr;
  CGBitmapInfo alpha = info & kCGBitmapAlphaInfoMask;
  CGBitmapInfo order = info & kCGBitmapByteOrderMask;
  // The mask lets through values up to 31, so those above the last known form are refused here.
  if (alpha == kCGImageAlphaNone || alpha > kCGImageAlphaNoneSkipFirst) return nullptr;
  if (order != kCGBitmapByteOrderDefault && order != kCGBitmapByteOrder32Little && order != kCGBitmapByteOrder32Big)
    return nullptr;
  // The last row needs only its pixels, not its padding: 2 x 2 pixels with 12 bytes per row need
  // 12 + 8 = 20 bytes, not 24.
  if (bytesPerRow < width * 4 || (height - 1) * bytesPerRow + width * 4 > provider->size) return nullptr;
  s_live.fetch_add(1, std::memory_order_relaxed);
  return new CGImage{{1}, width, height, bytesPerRow, info, CGColorSpaceRetain(space), CGDataProviderRetain(provider)};
}

CGImageRef CGImageRetain(CGImageRef image) {
  if (image) image->refs.fetch_add(1, std::memory_order_relaxed);
  return image;
}

void CGImageRelease(CGImageRef image) {
  if (!image || image->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  CGColorSpaceRelease(image->space);
  // May run the provider's callback, so pointers from CGImageGetBytes must not outlive the
  // references that keep the provider alive.
  CGDataProviderRelease(image->provider);
  delete image;
  s_live.fetch_sub(1, std::memory_order_relaxed);
}

std::size_t CGImageGetWidth(CGImageRef image) { return image ? image->width : 0; }
std::size_t CGImageGetHeight(CGImageRef image) { return image ? image->height : 0; }
std::size_t CGImageGetBytesPerRow(CGImageRef image) { return image ? image->bytesPerRow : 0; }
CGBitmapInfo CGImageGetBitmapInfo(CGImageRef image) { return image ? image->info : 0; }
// The reference is borrowed: nothing is retained for the caller.
CGColorSpaceRef CGImageGetColorSpace(CGImageRef image) { return image ? image->space : nullptr; }
const std::uint8_t* CGImageGetBytes(CGImageRef image) {
  return image ? static_cast<const std::uint8_t*>(image->provider->data) : nullptr;
}

long CGImageLiveCount() { return s_live.load(std::memory_order_relaxed); }

namespace DETAIL {

PixelReader::PixelReader(CGBitmapInfo info) {
  CGBitmapInfo alpha = info & kCGBitmapAlphaInfoMask;
  bool little = (info & kCGBitmapByteOrderMask) == kCGBitmapByteOrder32Little;
  bool first =
      alpha == kCGImageAlphaPremultipliedFirst || alpha == kCGImageAlphaFirst || alpha == kCGImageAlphaNoneSkipFirst;
  // The word's components from its most significant byte: A R G B (first)
  // or R G B A (last); a little-endian word stores them the other way round.
  int word[4];
  if (first) {
    word[0] = 0, word[1] = 1, word[2] = 2, word[3] = 3; // a r g b
  } else {
    word[1] = 0, word[2] = 1, word[3] = 2, word[0] = 3;
  }
  // Mirrors a position within the word. For a little-endian alpha-first form, a, r, g, b become 3,
  // 2, 1, 0, so memory holds B, G, R, A. The default order is read like the big-endian one.
  auto at = [little](int i) { return little ? 3 - i : i; };
  a = at(word[0]);
  r = at(word[1]);
  g = at(word[2]);
  b = at(word[3]);
  if (alpha == kCGImageAlphaNoneSkipFirst || alpha == kCGImageAlphaNoneSkipLast) a = -1;
  premultiplied = alpha == kCGImageAlphaPremultipliedFirst || alpha == kCGImageAlphaPremultipliedLast;
}

void PixelReader::read(const std::uint8_t* p, std::uint8_t out[4]) const {
  if (a < 0) {
    out[0] = p[b], out[1] = p[g], out[2] = p[r], out[3] = 255;
    return;
  }
  unsigned al = p[a];
  // Premultiplied colours are already scaled, and an alpha of 255 would leave straight ones
  // unchanged.
  if (premultiplied || al == 255) {
    out[0] = p[b], out[1] = p[g], out[2] = p[r], out[3] = static_cast<std::uint8_t>(al);
    return;
  }
  // Adding 127 rounds to the nearest value: 255 at alpha 128 gives 32767 / 255 = 128.
  auto mul = [al](unsigned c) { return static_cast<std::uint8_t>((c * al + 127) / 255); };
  out[0] = mul(p[b]), out[1] = mul(p[g]), out[2] = mul(p[r]), out[3] = static_cast<std::uint8_t>(al);
}

} // namespace DETAIL

} // namespace coregraphics
