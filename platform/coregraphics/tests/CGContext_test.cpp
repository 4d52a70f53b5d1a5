#include "coregraphics/CGContext.h"
#include "coregraphics/CGRemoteOperation.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

using namespace coregraphics;

namespace {

constexpr CGBitmapInfo kSurface = kCGBitmapByteOrder32Little | kCGImageAlphaPremultipliedFirst;

// A surface of w x h whose pixels a test reads as 0xAARRGGBB, top row first.
class Surface : public ::testing::Test {
protected:
  void make(int w, int h) {
    m_space = CGColorSpaceCreateDeviceRGB();
    m_ctx = CGBitmapContextCreate(nullptr, w, h, 8, 0, m_space, kSurface);
    ASSERT_NE(m_ctx, nullptr);
  }
  void TearDown() override {
    CGContextRelease(m_ctx);
    CGColorSpaceRelease(m_space);
    EXPECT_EQ(CGImageLiveCount(), 0);
  }
  std::uint32_t at(int x, int y) const {
    const std::uint8_t* p = CGBitmapContextGetData(m_ctx) + y * CGBitmapContextGetBytesPerRow(m_ctx) + x * 4;
    return (std::uint32_t(p[3]) << 24) | (p[2] << 16) | (p[1] << 8) | p[0];
  }
  // An image over B, G, R, A bytes of w x h pixels given as 0xAARRGGBB.
  CGImageRef image(const std::vector<std::uint32_t>& argb, int w, int h, CGBitmapInfo info) {
    m_bytes.resize(argb.size() * 4);
    for (size_t i = 0; i < argb.size(); ++i)
      for (int k = 0; k < 4; ++k) m_bytes[i * 4 + k] = static_cast<std::uint8_t>(argb[i] >> (8 * k));
    CGDataProviderRef p = CGDataProviderCreateWithData(nullptr, m_bytes.data(), m_bytes.size(), nullptr);
    CGImageRef img = CGImageCreate(w, h, 8, 32, w * 4, m_space, info, p, nullptr, false, kCGRenderingIntentDefault);
    CGDataProviderRelease(p);
    return img;
  }
  CGColorSpaceRef m_space = nullptr;
  CGContextRef m_ctx = nullptr;
  std::vector<std::uint8_t> m_bytes;
};

TEST_F(Surface, TheImagesFirstRowLandsAtTheTopUnlessTheContextIsFlipped) {
  make(2, 2);
  CGImageRef img = image({0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFFFFFFFF}, 2, 2,
                         kCGBitmapByteOrder32Little | kCGImageAlphaNoneSkipFirst);
  CGContextDrawImage(m_ctx, CGRectMake(0, 0, 2, 2), img);
  EXPECT_EQ(at(0, 0), 0xFF0000FFu);
  EXPECT_EQ(at(1, 1), 0xFFFFFFFFu);
  // A flipped context (a flipped view) draws it upside down, which is why
  // the paint code flips once more.
  CGContextTranslateCTM(m_ctx, 0, 2);
  CGContextScaleCTM(m_ctx, 1, -1);
  CGContextDrawImage(m_ctx, CGRectMake(0, 0, 2, 2), img);
  EXPECT_EQ(at(0, 0), 0xFFFF0000u);
  EXPECT_EQ(at(0, 1), 0xFF0000FFu);
  CGImageRelease(img);
}

TEST_F(Surface, AlphaFormsAreComposedByWhatTheirBitmapInfoSays) {
  struct Case {
    CGBitmapInfo info;
    std::uint32_t pixel;
    std::uint32_t overWhite;
  };
  const Case cases[] = {
      // Skipped alpha: opaque whatever the byte holds.
      {kCGBitmapByteOrder32Little | kCGImageAlphaNoneSkipFirst, 0x00FF0000, 0xFFFF0000},
      // Straight alpha: half red over white is pink.
      {kCGBitmapByteOrder32Little | kCGImageAlphaFirst, 0x80FF0000, 0xFFFF7F7F},
      // Premultiplied: the same bytes mean a brighter red, clamped by the add.
      {kCGBitmapByteOrder32Little | kCGImageAlphaPremultipliedFirst, 0x80800000, 0xFFFF7F7F},
  };
  make(1, 1);
  for (const Case& c : cases) {
    CGContextSetRGBFillColor(m_ctx, 1, 1, 1, 1);
    CGContextFillRect(m_ctx, CGRectMake(0, 0, 1, 1));
    CGImageRef img = image({c.pixel}, 1, 1, c.info);
    ASSERT_NE(img, nullptr);
    CGContextDrawImage(m_ctx, CGRectMake(0, 0, 1, 1), img);
    EXPECT_EQ(at(0, 0), c.overWhite) << std::hex << c.info;
    CGImageRelease(img);
  }
}

TEST_F(Surface, ClippingKeepsDrawingInsideTheRectangleAndRestoreEndsIt) {
  make(4, 4);
  CGContextSaveGState(m_ctx);
  CGContextClipToRect(m_ctx, CGRectMake(1, 1, 2, 2));
  CGContextSetRGBFillColor(m_ctx, 0, 0, 1, 1);
  CGContextFillRect(m_ctx, CGRectMake(0, 0, 4, 4));
  CGContextRestoreGState(m_ctx);
  EXPECT_EQ(at(0, 0), 0u);
  EXPECT_EQ(at(1, 1), 0xFF0000FFu);
  EXPECT_EQ(at(2, 2), 0xFF0000FFu);
  EXPECT_EQ(at(3, 3), 0u);
  // The fill colour was part of the saved state too.
  CGContextFillRect(m_ctx, CGRectMake(0, 0, 4, 4));
  EXPECT_EQ(at(0, 0), 0xFF000000u);
  CGContextSetRGBFillColor(m_ctx, 0, 0, 1, 1);
  CGContextFillRect(m_ctx, CGRectMake(0, 0, 4, 4));
  EXPECT_EQ(at(0, 0), 0xFF0000FFu);
}

TEST_F(Surface, ScaledImagesSampleTheNearestPixel) {
  make(4, 2);
  CGImageRef img = image({0xFF000001, 0xFF000002}, 2, 1, kCGBitmapByteOrder32Little | kCGImageAlphaNoneSkipFirst);
  CGContextDrawImage(m_ctx, CGRectMake(0, 0, 4, 2), img);
  EXPECT_EQ(at(0, 0), 0xFF000001u);
  EXPECT_EQ(at(1, 1), 0xFF000001u);
  EXPECT_EQ(at(2, 0), 0xFF000002u);
  EXPECT_EQ(at(3, 1), 0xFF000002u);
  CGImageRelease(img);
}

TEST(CGImage, RefusesFormsItCannotRead) {
  std::array<std::uint8_t, 16> bytes{};
  CGDataProviderRef p = CGDataProviderCreateWithData(nullptr, bytes.data(), bytes.size(), nullptr);
  EXPECT_EQ(CGImageCreate(2, 2, 8, 24, 8, nullptr, kCGImageAlphaNoneSkipFirst, p, nullptr, false, {}), nullptr);
  EXPECT_EQ(CGImageCreate(2, 2, 8, 32, 8, nullptr, kCGImageAlphaNone, p, nullptr, false, {}), nullptr);
  // Rows that run past the provider's bytes.
  EXPECT_EQ(CGImageCreate(2, 3, 8, 32, 8, nullptr, kCGImageAlphaFirst, p, nullptr, false, {}), nullptr);
  CGDataProviderRelease(p);
  EXPECT_EQ(CGImageLiveCount(), 0);
}

TEST(CGGetLastMouseDelta, AnswersTheMotionSinceTheLastAskInWholePoints) {
  std::int32_t dx = 9, dy = 9;
  CGGetLastMouseDelta(&dx, &dy);
  DETAIL::CGAddMouseDelta(3.5, -2);
  DETAIL::CGAddMouseDelta(1, 0);
  CGGetLastMouseDelta(&dx, &dy);
  EXPECT_EQ(dx, 4);
  EXPECT_EQ(dy, -2);
  DETAIL::CGAddMouseDelta(0.5, 0);
  CGGetLastMouseDelta(&dx, &dy);
  EXPECT_EQ(dx, 1); // the half point kept from before
  EXPECT_EQ(dy, 0);
}

} // namespace
