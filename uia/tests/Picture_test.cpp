// The picture raster: size, clipping and origin, drawing and blending,
// lines, scaling and the empty-area flags.

#include <uia/Picture.h>

#include "src/Picture/PixelOps_UIA.h"

#include <gp/Stream.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace {

using QZ::GP::Point;
using QZ::GP::Rect;
using QZ::UIA::Picture;
using QZ::UIA::PictureProperties;

// The ASSERT inside a helper returns only from the helper, so after a refused size the calling
// test still runs on. The forced size gives a buffer that fits exactly.
void filled(Picture& p, int w, int h, std::uint32_t argb) {
  ASSERT_TRUE(p.setSize(w, h, true));
  p.clear(argb);
}

// Buffer positions of the pixels that differ from `background`.
std::set<std::pair<int, int>> changed(const Picture& p, std::uint32_t background) {
  // Coordinates here count from the buffer's corner and ignore the origin. A test that moves the
  // origin has to subtract it before comparing with a clip rectangle.
  std::set<std::pair<int, int>> out;
  for (int y = 0; y < p.getHeight(); ++y)
    for (int x = 0; x < p.getWidth(); ++x)
      if (p.getPixel(x, y) != background) out.insert({x, y});
  return out;
}

TEST(Picture, SizeAndBuffer) {
  Picture p;
  EXPECT_EQ(p.getWidth(), 0);
  EXPECT_FALSE(p.isClipping());
  ASSERT_TRUE(p.setSize(10, 10));
  // Capacity is in bytes at four per pixel: 10 x 10 x 4 = 400, and later 5 x 5 x 4 = 100.
  EXPECT_EQ(p.getCapacity(), 400u);
  // A smaller size keeps the larger buffer unless forced.
  ASSERT_TRUE(p.setSize(5, 5));
  EXPECT_EQ(p.getCapacity(), 400u);
  ASSERT_TRUE(p.setSize(5, 5, true));
  EXPECT_EQ(p.getCapacity(), 100u);
  ASSERT_TRUE(p.setSize(0, 0, true));
  // An empty picture still owns a small buffer of 16 bytes, which is why its data pointer is not
  // null.
  EXPECT_EQ(p.getCapacity(), 16u);
  EXPECT_NE(p.getData(), nullptr);

  p.setSize(4, 4);
  p.setOrigin(Point{1, 1});
  p.setClipRect(Rect{0, 0, 2, 2});
  // A successful resize drops both clip and origin, even without the force argument. With clipping
  // off the clip rectangle reads as the whole new picture.
  ASSERT_TRUE(p.setSize(6, 3));
  EXPECT_FALSE(p.isClipping());
  EXPECT_EQ(p.getOrigin(), (Point{0, 0}));
  EXPECT_EQ(p.getClipRect(), (Rect{0, 0, 6, 3}));
}

TEST(Picture, SizesThatDoNotFitAreRefused) {
  Picture p;
  ASSERT_TRUE(p.setSize(3, 2));
  p.setOrigin(Point{1, 0});
  // 65536 x 65536 x 4 overflows 32 bits; 40000 x 30000 x 4 exceeds them.
  for (auto [w, h] : std::vector<std::pair<int, int>>{{65536, 65536}, {40000, 30000}, {-1, 5}, {5, -1}, {0x7FFFFFFF, 2}}) {
    EXPECT_FALSE(p.setSize(w, h)) << w << " x " << h;
    // A refusal must come before any state is touched: size, the 3 x 2 x 4 = 24 byte buffer and
    // the origin all stay as they were.
    EXPECT_EQ(p.getWidth(), 3);
    EXPECT_EQ(p.getHeight(), 2);
    EXPECT_EQ(p.getCapacity(), 24u);
    EXPECT_EQ(p.getOrigin(), (Point{1, 0}));
  }
}

TEST(Picture, AnimationFrameSize) {
  Picture p;
  p.setSize(100, 40);
  p.setNumAnimations(4);
  p.setHorizontalAnimation(true);
  // Only the side along which the frames are laid out is divided: 100 / 4 = 25 wide when
  // horizontal, 40 / 4 = 10 high when vertical.
  EXPECT_EQ(p.getAnimationWidth(), 25u);
  EXPECT_EQ(p.getAnimationHeight(), 40u);
  p.setHorizontalAnimation(false);
  EXPECT_EQ(p.getAnimationWidth(), 100u);
  EXPECT_EQ(p.getAnimationHeight(), 10u);
  // Zero frames counts as one frame, so the full height comes back instead of a division by zero.
  p.setNumAnimations(0);
  EXPECT_EQ(p.getAnimationHeight(), 40u);
}

TEST(Picture, ClipRectAndOrigin) {
  Picture p;
  p.setSize(100, 100);
  p.setOrigin(Point{10, 10});
  // The rectangle is given relative to the origin, and the one read back starts no lower than 0.
  p.setClipRect(Rect{-5, -5, 20, 20});
  EXPECT_TRUE(p.isClipping());
  EXPECT_EQ(p.getClipRect(), (Rect{0, 0, 20, 20}));
  // Beyond the right and bottom edges.
  p.setClipRect(Rect{80, 80, 200, 200});
  // The right and bottom limits are the picture size less the origin, 100 - 10 = 90.
  EXPECT_EQ(p.getClipRect(), (Rect{80, 80, 90, 90}));
  // No overlap, or an empty rectangle: empty clip, clipping still on.
  p.setClipRect(Rect{95, 0, 120, 10});
  EXPECT_EQ(p.getClipRect(), (Rect{0, 0, 0, 0}));
  p.setClipRect(Rect{5, 5, 5, 9});
  EXPECT_EQ(p.getClipRect(), (Rect{0, 0, 0, 0}));
  EXPECT_TRUE(p.isClipping());
  // Moving the origin keeps the clip on the same pixels.
  p.setClipRect(Rect{0, 0, 20, 20});
  // The clip covers buffer columns and rows 10 to 30. Seen from origin (20, 5) that is columns -10
  // to 10 and rows 5 to 25, and the negative left edge reads as 0.
  p.setOrigin(Point{20, 5});
  EXPECT_EQ(p.getClipRect(), (Rect{0, 5, 10, 25}));
  p.resetClipRect();
  EXPECT_FALSE(p.isClipping());
  EXPECT_EQ(p.getClipRect(), (Rect{0, 0, 100, 100}));
  // With clipping off the rectangle is the whole buffer and is not shifted by the origin.
  p.setOrigin(Point{3, 3});
  EXPECT_EQ(p.getClipRect(), (Rect{0, 0, 100, 100}));
}

TEST(Picture, PointBlendThroughSetPixel) {
  Picture p;
  filled(p, 2, 1, 0xFF0000FFu);
  p.setPixelUC(0, 0, 0x80FF0000u);
  // Alpha 0x80 is 128 of 255, so red gets 128 (0x80) and the blue below keeps 127 (0x7F), while
  // the result stays opaque.
  EXPECT_EQ(p.getPixel(0, 0), 0xFF80007Fu);
  p.setUseLegacyAlphaCompositing(true);
  p.setPixelUC(1, 0, 0x80FF0000u);
  // The legacy mode gives red 0x7F instead of 0x80 and leaves alpha 0 although the pixel below was
  // opaque. Callers that read alpha back see the difference.
  EXPECT_EQ(p.getPixel(1, 0), 0x007F007Fu);
  // A source with zero alpha leaves the pixel alone, whatever colour it carries.
  p.setPixelUC(1, 0, 0x00FFFFFFu);
  EXPECT_EQ(p.getPixel(1, 0), 0x007F007Fu);
}

TEST(Picture, ClearAndSetAreaColor) {
  Picture p;
  filled(p, 4, 3, 0x11223344u);
  p.setOrigin(Point{1, 1});
  p.setClipRect(Rect{0, 0, 1, 1});
  // No clip, no blend: the value is stored as it is, cut to the picture.
  p.setAreaColor(Rect{0, 0, 10, 10}, 0x80000000u);
  // From origin (1, 1) the area reaches the end of the 4 x 3 buffer, so 3 columns by 2 rows change
  // although the clip is a single pixel.
  EXPECT_EQ(changed(p, 0x11223344u).size(), 3u * 2u);
  EXPECT_EQ(p.getPixel(1, 1), 0x80000000u);
  EXPECT_EQ(p.getPixel(0, 0), 0x11223344u);
  p.setAreaColor(Rect{2, 2, 2, 5}, 0);
  EXPECT_EQ(p.getPixel(3, 2), 0x80000000u);
  // The one-pixel clip is still set, so this also shows that clear ignores it.
  p.clear(7);
  EXPECT_TRUE(changed(p, 7).empty());
}

TEST(Picture, HorizontalAndVerticalRuns) {
  Picture p;
  filled(p, 10, 10, 0);
  // The third argument is a length, not an end column: 4 pixels from x 2 end at x 5.
  p.drawLineHUC(2, 3, 4, 0xFF00FF00u);
  EXPECT_EQ(changed(p, 0), (std::set<std::pair<int, int>>{{2, 3}, {3, 3}, {4, 3}, {5, 3}}));
  p.clear(0);
  p.setClipRect(Rect{3, 0, 5, 8});
  p.drawLineH(0, 1, 10, 0xFFFFFFFFu);  // cut to x 3..4
  p.drawLineH(0, 9, 10, 0xFFFFFFFFu);  // outside across the run
  p.drawLineV(4, -5, 100, 0xFFFFFFFFu); // cut to y 0..7
  p.drawLineV(6, 0, 10, 0xFFFFFFFFu);   // outside
  // A zero or negative length draws nothing; it does not run backwards from the start.
  p.drawLineH(0, 2, 0, 0xFFFFFFFFu);
  p.drawLineH(0, 2, -3, 0xFFFFFFFFu);
  std::set<std::pair<int, int>> want{{3, 1}};
  for (int y = 0; y < 8; ++y) want.insert({4, y});
  EXPECT_EQ(changed(p, 0), want);
  // With clipping off the runs stay inside the picture.
  p.resetClipRect();
  p.clear(0);
  p.drawLineH(-5, 0, 100, 0xFF000001u);
  p.drawLineV(9, -5, 100, 0xFF000001u);
  // Row 0 and column 9 have 10 pixels each and share the corner (9, 0), which makes 19.
  EXPECT_EQ(changed(p, 0).size(), 19u);
}

TEST(Picture, BresenhamEndPointsAndShapes) {
  struct Case {
    int x0, y0, x1, y1;
    std::vector<std::pair<int, int>> pixels;
  };
  // The end point is left out, so joined lines do not blend their shared pixel twice, and a line
  // from a point to itself draws nothing. The expected sets also fix how ties are rounded, for
  // example the step to (1, 1) on the line from (0, 0) to (4, 2).
  const std::vector<Case> cases = {
      {0, 0, 5, 0, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}},
      {3, 3, 3, 3, {}},
      {4, 4, 4, 1, {{4, 4}, {4, 3}, {4, 2}}},
      {0, 0, 3, 3, {{0, 0}, {1, 1}, {2, 2}}},
      {0, 0, 4, 2, {{0, 0}, {1, 1}, {2, 1}, {3, 2}}},
      {5, 1, 1, 3, {{5, 1}, {4, 2}, {3, 2}, {2, 3}}},
      {1, 0, 2, 4, {{1, 0}, {1, 1}, {2, 2}, {2, 3}}},
  };
  for (const auto& c : cases) {
    Picture p;
    filled(p, 8, 8, 0);
    p.drawLineUC(c.x0, c.y0, c.x1, c.y1, 0xFFFFFFFFu);
    std::set<std::pair<int, int>> want(c.pixels.begin(), c.pixels.end());
    EXPECT_EQ(changed(p, 0), want) << c.x0 << "," << c.y0 << " - " << c.x1 << "," << c.y1;
  }
}

TEST(Picture, ClippedLinesDrawTheSamePixelsInsideTheClip) {
  const Rect clip{2, 1, 9, 7};
  // These cover a shallow crossing, a falling line, a steep one, one drawn right to left, one
  // fully inside the clip and one that misses the picture.
  const int lines[][4] = {{-3, -2, 14, 11}, {0, 5, 12, 2}, {5, -4, 6, 12}, {11, 9, -1, 0}, {3, 3, 7, 3}, {20, 20, 30, 25}};
  for (const auto& l : lines) {
    Picture full;
    filled(full, 12, 10, 0);
    Picture clipped;
    filled(clipped, 12, 10, 0);
    full.setOrigin(Point{1, 1});
    clipped.setOrigin(Point{1, 1});
    // The reference is the same line limited to the whole picture.
    full.drawLine(l[0], l[1], l[2], l[3], 0xFFFFFFFFu);
    clipped.setClipRect(clip);
    clipped.drawLine(l[0], l[1], l[2], l[3], 0xFFFFFFFFu);
    std::set<std::pair<int, int>> want;
    // The changed positions are buffer positions and the clip is relative to origin (1, 1), hence
    // the - 1 on both coordinates.
    for (auto px : changed(full, 0))
      if (px.first - 1 >= clip.left && px.first - 1 < clip.right && px.second - 1 >= clip.top &&
          px.second - 1 < clip.bottom)
        want.insert(px);
    EXPECT_EQ(changed(clipped, 0), want) << l[0] << "," << l[1];
  }
  // With clipping off a line far outside stays inside the picture.
  Picture p;
  filled(p, 5, 5, 0);
  p.drawLine(-100000, 2, 100000, 2, 0xFFFFFFFFu);
  EXPECT_EQ(changed(p, 0).size(), 5u);
}

// The pixels of a line by the plain step-by-step walk (end point not drawn).
std::set<std::pair<int, int>> bresenhamPixels(long long x0, long long y0, long long x1, long long y1) {
  std::set<std::pair<int, int>> out;
  // 64-bit values keep the doubled differences from overflowing for distant int end points.
  const long long dx = x1 - x0, dy = y1 - y0, adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
  const long long sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
  auto put = [&](long long x, long long y) {
    // Points beyond 1000 are dropped so that walks of several hundred thousand steps do not fill
    // the set. The clip used by the caller lies well inside this range.
    if (x > -1000 && x < 1000 && y > -1000 && y < 1000) out.insert({int(x), int(y)});
  };
  // The test is strict, so an exact 45 degree line takes the branch that steps in y. When both
  // differences are zero neither branch runs and the set stays empty.
  if (2 * ady < 2 * adx) {
    // For (0, 0) to (4, 2) err starts at 2 * 2 - 4 = 0. At x 1 it is not negative, so y becomes 1
    // and err goes to -8 and then -4. At x 2 y stays and err becomes 0, and at x 3 y becomes 2.
    long long y = y0, err = 2 * ady - adx;
    put(x0, y0);
    for (long long x = x0 + sx; x != x1; x += sx) {
      if (err >= 0) {
        y += sy;
        err -= 2 * adx;
      }
      err += 2 * ady;
      put(x, y);
    }
  } else if (dy != 0) {
    // The same walk with the axes swapped. For (1, 0) to (2, 4) err starts at -2, is 0 when y 2 is
    // reached, and x moves to 2 there.
    long long x = x0, err = 2 * adx - ady;
    put(x0, y0);
    for (long long y = y0 + sy; y != y1; y += sy) {
      if (err >= 0) {
        x += sx;
        err -= 2 * ady;
      }
      err += 2 * adx;
      put(x, y);
    }
  }
  return out;
}

// A clipped line walks only the steps inside the clip, yet draws exactly the
// pixels of the whole walk that fall inside it, also for end points far away.
TEST(Picture, ClippedLinesMatchTheWholeWalkOnRandomAndFarLines) {
  const Rect clip{2, 1, 9, 7};
  // The fixed seed produces the same lines on each run, so a failure can be repeated. The range
  // -30 to 40 reaches past the 12 x 10 picture on all sides, giving lines that cross, miss or
  // start inside the clip.
  std::mt19937 rng(20261216);
  std::uniform_int_distribution<int> near(-30, 40);
  std::vector<std::array<int, 4>> lines;
  for (int i = 0; i < 400; ++i) lines.push_back({near(rng), near(rng), near(rng), near(rng)});
  // For far end points the clipped walk must enter the clip with the same error term as a full
  // walk. A small rounding slip there would move the column where y changes.
  lines.push_back({-200000, -3, 200000, 12});
  lines.push_back({5, 200000, 6, -200000});
  lines.push_back({300000, 4, -300000, 5});
  for (const auto& l : lines) {
    Picture p;
    filled(p, 12, 10, 0);
    p.setClipRect(clip);
    p.drawLine(l[0], l[1], l[2], l[3], 0xFFFFFFFFu);
    std::set<std::pair<int, int>> want;
    for (auto px : bresenhamPixels(l[0], l[1], l[2], l[3]))
      if (px.first >= clip.left && px.first < clip.right && px.second >= clip.top && px.second < clip.bottom)
        want.insert(px);
    EXPECT_EQ(changed(p, 0), want) << l[0] << "," << l[1] << " - " << l[2] << "," << l[3];
  }
  // An end point at the far edge of the int range is no slower than a near one.
  Picture p;
  filled(p, 12, 10, 0);
  p.setClipRect(clip);
  // The x difference is 2^32 - 1, more than a 32-bit int holds, and a full walk would take over
  // four billion steps. So only the count is checked: one pixel for each of the clip columns 2 to
  // 8, with rows 3 and 4 both inside.
  p.drawLine(std::numeric_limits<int>::min(), 3, std::numeric_limits<int>::max(), 4, 0xFFFFFFFFu);
  EXPECT_EQ(changed(p, 0).size(), 7u);
}

TEST(Picture, RectangleOutline) {
  Picture p;
  filled(p, 6, 6, 0);
  // With height 1 the top and bottom edges are the same row, and with height 2 there is no room
  // for side pixels between them.
  p.drawRectangle(0, 0, 4, 1, 0xFFFFFFFFu);
  EXPECT_EQ(changed(p, 0), (std::set<std::pair<int, int>>{{0, 0}, {1, 0}, {2, 0}, {3, 0}}));
  p.clear(0);
  p.drawRectangle(1, 1, 3, 2, 0xFFFFFFFFu);
  EXPECT_EQ(changed(p, 0), (std::set<std::pair<int, int>>{{1, 1}, {2, 1}, {3, 1}, {1, 2}, {2, 2}, {3, 2}}));
  p.clear(0);
  p.drawRectangle(0, 0, 4, 4, 0xFFFFFFFFu);
  // A 4 x 4 outline is 16 pixels less the 2 x 2 inside.
  EXPECT_EQ(changed(p, 0).size(), 12u);
  EXPECT_EQ(p.getPixel(1, 1), 0u);
  // A half-transparent one-pixel-wide rectangle blends each pixel once.
  p.clear(0xFF000000u);
  p.drawRectangle(5, 0, 1, 5, 0x80FFFFFFu);
  // White at alpha 128 over black gives 0x80. A pixel drawn by two edges would be blended again
  // and come out near 0xC0.
  for (int y = 0; y < 5; ++y) EXPECT_EQ(p.getPixel(5, y), 0xFF808080u) << y;
  // Clipped: only the edges inside the clip, cut to it.
  p.clear(0);
  p.setClipRect(Rect{1, 0, 6, 3});
  p.drawRectangle(0, 0, 4, 4, 0xFFFFFFFFu);
  // The clip starts at x 1 and ends before y 3, so the left and bottom edges vanish, leaving the
  // top from x 1 and two pixels of the right edge.
  EXPECT_EQ(changed(p, 0), (std::set<std::pair<int, int>>{{1, 0}, {2, 0}, {3, 0}, {3, 1}, {3, 2}}));
  p.drawRectangle(0, 0, -2, 3, 0xFFFFFFFFu);
  EXPECT_EQ(changed(p, 0).size(), 5u);
}

TEST(Picture, FillAreaOpaqueAndBlended) {
  Picture p;
  filled(p, 5, 4, 0xFF0000FFu);
  p.setOrigin(Point{1, 0});
  // With origin (1, 0) this clip is buffer columns 1 to 2 and rows 1 to 2, the four pixels tested
  // below.
  p.setClipRect(Rect{0, 1, 2, 3});
  p.fillArea(-1, 0, 10, 10, 0x80FF0000u);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) {
      const bool inside = x >= 1 && x < 3 && y >= 1 && y < 3;
      EXPECT_EQ(p.getPixel(x, y), inside ? 0xFF80007Fu : 0xFF0000FFu) << x << "," << y;
    }
  // Zero width, negative height and zero alpha must each leave the picture alone, so the count
  // stays at 4.
  p.fillArea(0, 0, 0, 5, 0xFFFFFFFFu);
  p.fillArea(0, 0, 5, -1, 0xFFFFFFFFu);
  p.fillArea(0, 0, 5, 5, 0x00FFFFFFu);
  EXPECT_EQ(changed(p, 0xFF0000FFu).size(), 4u);
  p.resetClipRect();
  p.setOrigin(Point{0, 0});
  p.fillArea(-3, -3, 100, 100, 0xFF00FF00u);
  EXPECT_TRUE(changed(p, 0xFF00FF00u).empty());
}

TEST(Picture, InvertKeepsAlpha) {
  Picture p;
  filled(p, 3, 3, 0x80123456u);
  p.setClipRect(Rect{1, 1, 3, 3});
  p.invertArea(0, 0, 2, 2);
  // Only the colour bits flip: 0x123456 becomes 0xEDCBA9 and alpha stays 0x80. The 2 x 2 area
  // meets the clip in the single pixel (1, 1).
  EXPECT_EQ(p.getPixel(1, 1), 0x80EDCBA9u);
  EXPECT_EQ(changed(p, 0x80123456u).size(), 1u);
  p.invertArea(0, 0, -1, 2);
  EXPECT_EQ(changed(p, 0x80123456u).size(), 1u);
}

TEST(Picture, AntiAliasedLines) {
  // A horizontal line on a pixel row covers that row fully and nothing else.
  Picture p;
  filled(p, 12, 6, 0);
  p.drawLineAA(1.0f, 2.0f, 9.0f, 2.0f, 0xFFFFFFFFu);
  for (auto [x, y] : changed(p, 0)) EXPECT_EQ(y, 2) << x;
  // Full coverage is required only between the end columns; columns 1 and 9 may be partly covered,
  // so they are not checked here.
  for (int x = 2; x < 9; ++x) EXPECT_EQ(p.getPixel(x, 2), 0xFFFFFFFFu) << x;
  // Half way between two rows: both get about half the alpha.
  p.clear(0);
  p.drawLineAA(1.0f, 2.5f, 9.0f, 2.5f, 0xFFFFFFFFu);
  for (int x = 2; x < 9; ++x) {
    // Half of 255 is 127.5, so a tolerance of 1 accepts rounding either way.
    EXPECT_NEAR(int(p.getPixel(x, 2) >> 24), 128, 1) << x;
    EXPECT_NEAR(int(p.getPixel(x, 3) >> 24), 128, 1) << x;
  }
  // A diagonal: per column the coverage adds up to the colour's alpha.
  p.clear(0);
  p.drawLineAA(0.0f, 0.3f, 5.0f, 3.3f, 0xFFFFFFFFu);
  // The line rises 0.6 per column, so at x 1 it is at y 0.9 and is shared between rows 0 and 1.
  // The two alphas are rounded separately, hence the tolerance of 2 on their sum.
  for (int x = 1; x < 5; ++x) {
    int sum = 0;
    for (int y = 0; y < 6; ++y) sum += int(p.getPixel(x, y) >> 24);
    EXPECT_NEAR(sum, 255, 2) << x;
  }
  // Only inside the clip rectangle; a line missing it draws nothing.
  p.clear(0);
  p.setClipRect(Rect{3, 0, 6, 6});
  p.drawLineAA(0.0f, 1.0f, 11.0f, 4.0f, 0xFFFFFFFFu);
  for (auto [x, y] : changed(p, 0)) EXPECT_TRUE(x >= 3 && x < 6) << x;
  EXPECT_FALSE(changed(p, 0).empty());
  p.clear(0);
  p.drawLineAA(7.0f, 0.0f, 11.0f, 5.0f, 0xFFFFFFFFu);
  EXPECT_TRUE(changed(p, 0).empty());
  // Far-away and non-finite end points are handled.
  p.resetClipRect();
  p.drawLineAA(-1e9f, 3.0f, 1e9f, 3.0f, 0xFFFFFFFFu);
  // The far line is cut to the 12 columns of row 3. The NaN and infinite lines that follow add
  // nothing, so the count holds.
  EXPECT_EQ(changed(p, 0).size(), 12u);
  p.drawLineAA(NAN, 0.0f, 3.0f, 3.0f, 0xFFFFFFFFu);
  p.drawLineAA(0.0f, 0.0f, INFINITY, 3.0f, 0xFFFFFFFFu);
  EXPECT_EQ(changed(p, 0).size(), 12u);
}

TEST(Picture, CloneAndScaleNearest) {
  Picture src;
  src.setSize(5, 3);
  // Green carries the row and blue the column, so each pixel is unique and a wrong source position
  // shows at once.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) src.getRow(y)[x] = 0xFF000000u | (y << 8) | x;
  src.setAlphaChannel(true);
  src.setNumAnimations(2);
  src.setVertResizable(true);
  src.setFixedTop(3);
  src.setFixedBottom(1);
  src.setFixedLeft(5);
  src.setFixedRight(2);
  // Sizes and borders round half away from zero: 5 x 0.5 = 2.5 gives 3, 3 x 0.5 = 1.5 gives 2, and
  // a border of 1 becomes 1 rather than 0.
  auto half = src.cloneAndScale(0.5f, Picture::eNearest);
  EXPECT_EQ(half->getWidth(), 3);
  EXPECT_EQ(half->getHeight(), 2);
  EXPECT_TRUE(half->hasAlphaChannel());
  EXPECT_EQ(half->getNumAnimations(), 2u);
  EXPECT_TRUE(half->isVertResizable());
  EXPECT_EQ(half->getFixedTop(), 2);  // lround(1.5)
  EXPECT_EQ(half->getFixedBottom(), 1);
  EXPECT_EQ(half->getFixedLeft(), 3);
  EXPECT_EQ(half->getFixedRight(), 1);
  EXPECT_TRUE(half->getEmptyAreaFlags().empty());
  EXPECT_EQ(half->getPixel(0, 0), src.getPixel(0, 0));
  EXPECT_EQ(half->getPixel(2, 1), src.getPixel(4, 2));

  // Doubling repeats every pixel into a 2 x 2 block.
  Picture two;
  two.setSize(2, 2);
  two.getRow(0)[0] = 0xFF000001u, two.getRow(0)[1] = 0xFF000002u;
  two.getRow(1)[0] = 0xFF000003u, two.getRow(1)[1] = 0xFF000004u;
  // A sampling value of 7 must behave like nearest sampling.
  auto big = two.cloneAndScale(2.0f, Picture::Sampling(7));
  ASSERT_EQ(big->getWidth(), 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(big->getPixel(x, y), two.getPixel(x / 2, y / 2)) << x << "," << y;

  // A one-pixel-wide source fills the whole clone.
  Picture column;
  column.setSize(1, 3);
  column.clear(0xFF112233u);
  auto wide = column.cloneAndScale(3.0f, Picture::eNearest);
  ASSERT_EQ(wide->getWidth(), 3);
  EXPECT_TRUE(changed(*wide, 0xFF112233u).empty());

  // Factor 0 and a factor whose result is too large both return a picture of width 0, not a null
  // pointer. The second would need 5,000,000 x 3,000,000 pixels.
  auto none = src.cloneAndScale(0.0f, Picture::eNearest);
  EXPECT_EQ(none->getWidth(), 0);
  auto refused = src.cloneAndScale(1e6f, Picture::eNearest);
  EXPECT_EQ(refused->getWidth(), 0);
}

TEST(Picture, CloneAndScaleSmooth) {
  // A uniform picture stays uniform at any factor.
  for (float f : {0.3f, 0.5f, 1.0f, 1.7f, 3.0f}) {
    Picture u;
    filled(u, 9, 7, 0xC0336699u);
    auto s = u.cloneAndScale(f, Picture::eSmooth);
    EXPECT_EQ(s->getWidth(), std::lround(9 * f));
    EXPECT_TRUE(changed(*s, 0xC0336699u).empty()) << f;
  }
  // Factor 1 gives the same pixels.
  Picture g;
  g.setSize(6, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) g.getRow(y)[x] = 0xFF000000u | (x * 40) << 16 | (y * 60) << 8 | ((x * y * 13) & 255);
  auto same = g.cloneAndScale(1.0f, Picture::eSmooth);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(same->getPixel(x, y), g.getPixel(x, y));
  // Transparent pixels lend no colour: red next to transparent green stays red.
  Picture h;
  h.setSize(8, 8);
  // The transparent half hides green in its colour bits. Colour must be weighted by alpha, or the
  // mixed pixels at the edge would turn partly green.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) h.getRow(y)[x] = x < 4 ? 0xFFFF0000u : 0x0000FF00u;
  auto hs = h.cloneAndScale(2.5f, Picture::eSmooth);
  for (int y = 0; y < hs->getHeight(); ++y)
    for (int x = 0; x < hs->getWidth(); ++x) {
      const std::uint32_t px = hs->getPixel(x, y);
      // Fully transparent results are skipped, since their colour bits are not seen.
      if (px >> 24) {
        EXPECT_EQ(px & 0x00FFFFFFu, 0x00FF0000u) << x << "," << y;
      }
    }
  // A hard edge keeps its ends when shrunk.
  auto hd = h.cloneAndScale(0.5f, Picture::eSmooth);
  // At half size pixel 0 lies well inside the red half and pixel 3 well inside the transparent
  // half, so neither may pick up the edge.
  EXPECT_EQ(hd->getPixel(0, 0), 0xFFFF0000u);
  EXPECT_EQ(hd->getPixel(3, 0) >> 24, 0u);
}

TEST(Picture, EmptyAreaFlags) {
  // Two frames of 6 x 6 stacked vertically, borders 2: frame 0 has pixels in
  // its top-left corner and its middle, frame 1 only in its bottom edge.
  Picture p;
  p.setSize(6, 12);
  p.clear(0);
  p.getRow(0)[0] = 0xFF000000u;
  // Alpha 1 is enough to make an area count as not empty.
  p.getRow(3)[3] = 0x01000000u;
  p.getRow(6 + 5)[3] = 0xFF000000u;
  p.setNumAnimations(2);
  p.setFixedTop(2);
  p.setFixedBottom(2);
  p.setFixedLeft(2);
  p.setFixedRight(2);
  // Flags appear only once the picture is resizable and has an alpha channel. Until then the list
  // stays empty.
  p.initEmptyAreaFlags();
  EXPECT_TRUE(p.getEmptyAreaFlags().empty()) << "not resizable";
  p.setVertResizable(true);
  p.setHorzResizable(true);
  p.initEmptyAreaFlags();
  EXPECT_TRUE(p.getEmptyAreaFlags().empty()) << "no alpha channel";
  p.setAlphaChannel(true);
  p.initEmptyAreaFlags();
  ASSERT_EQ(p.getEmptyAreaFlags().size(), 2u);
  // Each frame has nine areas, numbered row * 3 + column, and a set bit means empty, so 511 is a
  // fully empty frame. Pixel (0, 0) clears bit 0 and the middle pixel (3, 3) clears bit 1 * 3 + 1
  // = 4.
  EXPECT_EQ(p.getEmptyAreaFlags(0), 511u & ~1u & ~(1u << 4));
  // Row 5 of frame 1 is in the bottom border and column 3 is in the middle, so the bit is 2 * 3 +
  // 1 = 7.
  EXPECT_EQ(p.getEmptyAreaFlags(1), 511u & ~(1u << 7));
  // A frame index past the end gives 0, meaning no area is known to be empty.
  EXPECT_EQ(p.getEmptyAreaFlags(5), 0u);
  // Only vertically resizable: the columns have no borders, all pixels are column 1.
  p.setHorzResizable(false);
  p.initEmptyAreaFlags();
  // The corner pixel moves from bit 0 to bit 1, as it now belongs to the middle column.
  EXPECT_EQ(p.getEmptyAreaFlags(0), 511u & ~(1u << 1) & ~(1u << 4));

  p.setHorzResizable(true);
  struct Bad {
    int t, b, l, r;
    unsigned frames;
  };
  // Borders of 3 + 3 use up the 6 rows of a frame, negative borders are invalid, and 100000000
  // frames leave each with 12 / 100000000 = 0 rows. The first case also starts with flags from the
  // previous run, which must be dropped.
  for (const Bad& bad : {Bad{3, 3, 2, 2, 2}, Bad{-1, 2, 2, 2, 2}, Bad{2, 2, 2, -5, 2}, Bad{1, 1, 1, 1, 100000000}}) {
    p.setFixedTop(bad.t);
    p.setFixedBottom(bad.b);
    p.setFixedLeft(bad.l);
    p.setFixedRight(bad.r);
    p.setNumAnimations(bad.frames);
    p.initEmptyAreaFlags();
    EXPECT_TRUE(p.getEmptyAreaFlags().empty()) << bad.t << " " << bad.r << " " << bad.frames;
  }
}

TEST(PictureProperties, SettersNotifyAndKeepOtherBits) {
  struct Counting : PictureProperties {
    int changes = 0;
    void propertiesChanged() override { ++changes; }
  } p;
  EXPECT_FALSE(p.hasAlphaChannel());
  EXPECT_EQ(p.getAnimationOrientation(), PictureProperties::eVertical);
  p.setVertResizable(true);
  p.setHorzResizable(true);
  p.setVertResizable(false);
  // Clearing the vertical bit leaves the horizontal one, value 2, in place.
  EXPECT_EQ(p.getFlags(), 2u);
  p.setAnimationOrientation(PictureProperties::eHorizontal);
  EXPECT_TRUE(p.isHorizontalAnimation());
  p.setFixedLeft(4);
  // Three resize calls, the orientation and the left border each notify once, which makes 5.
  EXPECT_EQ(p.changes, 5);
}

TEST(PictureProperties, StreamRecord) {
  PictureProperties p;
  p.setAlphaChannel(true);
  p.setHorizontalAnimation(true);
  p.setNumAnimations(3);
  p.setHorzResizable(true);
  p.setFixedTop(-2);
  p.setFixedBottom(0x01020304);
  p.setFixedLeft(5);
  p.setFixedRight(6);
  for (auto order : {QZ::GP::Endian::eLittleEndian, QZ::GP::Endian::eBigEndian}) {
    QZ::GP::MemoryStream out;
    ASSERT_TRUE(out.initGrowable(8, 0.0f));
    out.setByteOrder(order);
    ASSERT_TRUE(p.write(out));
    // The pointer taken from this storage is used by both readers below, so the stream must stay
    // alive and unwritten until they are done.
    const auto& storage = out.getMemoryStorage();
    ASSERT_EQ(out.getStorage()->getPos64(), PictureProperties::kStreamSize);
    const unsigned char* b = storage.getData();
    const bool le = order == QZ::GP::Endian::eLittleEndian;
    // The lowest byte of a four-byte field comes first in little endian and last in big endian.
    // The alpha field is a single byte at offset 4 in both orders, which puts the later fields at
    // odd offsets.
    EXPECT_EQ(b[le ? 0 : 3], 1);  // version
    EXPECT_EQ(b[4], 1);           // alpha channel
    EXPECT_EQ(b[le ? 5 : 8], 2);  // orientation
    EXPECT_EQ(b[le ? 9 : 12], 3); // frames
    EXPECT_EQ(b[le ? 13 : 16], 2);  // flags
    EXPECT_EQ(b[le ? 17 : 20], 0xFE);  // -2
    EXPECT_EQ(b[le ? 21 : 24], 0x04);
    // The highest byte of 0x01020304 sits at the opposite end of the field from 0x04, so the order
    // of the whole field is checked.
    EXPECT_EQ(b[le ? 24 : 21], 0x01);

    struct Counting : PictureProperties {
      int changes = 0;
      void propertiesChanged() override { ++changes; }
    } q;
    QZ::GP::MemoryStream in;
    in.init(QZ::GP::IStorage::eRead, const_cast<unsigned char*>(b), PictureProperties::kStreamSize);
    // The reader needs the writer's byte order set before reading, or the fields would be swapped.
    in.setByteOrder(order);
    ASSERT_TRUE(q.read(in));
    // Reading notifies once for the whole record, not once per field as the setters do.
    EXPECT_EQ(q.changes, 1);
    EXPECT_TRUE(q.hasAlphaChannel());
    EXPECT_TRUE(q.isHorizontalAnimation());
    EXPECT_EQ(q.getNumAnimations(), 3u);
    EXPECT_EQ(q.getFlags(), 2u);
    EXPECT_EQ(q.getFixedTop(), -2);
    EXPECT_EQ(q.getFixedBottom(), 0x01020304);
    EXPECT_EQ(q.getFixedLeft(), 5);
    EXPECT_EQ(q.getFixedRight(), 6);

    // A short record fails and changes nothing.
    QZ::GP::MemoryStream cut;
    // 20 bytes end inside the top border field, after alpha and frames could already be read. The
    // values may be stored only once the whole record has arrived.
    cut.init(QZ::GP::IStorage::eRead, const_cast<unsigned char*>(b), 20);
    PictureProperties r;
    EXPECT_FALSE(r.read(cut));
    EXPECT_FALSE(r.hasAlphaChannel());
    EXPECT_EQ(r.getNumAnimations(), 0u);
  }
  // Writing to a full storage fails.
  unsigned char small[10];
  QZ::GP::MemoryStream full;
  full.init(QZ::GP::IStorage::eReadWrite, small, sizeof small);
  EXPECT_FALSE(p.write(full));
}

} // namespace
