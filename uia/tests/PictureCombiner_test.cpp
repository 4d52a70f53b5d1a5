// The picture combiner: the three per-pixel rules, clipping and alignment,
// animation frames, tiling and nine-patch drawing.

#include <uia/PictureCombiner.h>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using QZ::GP::Point;
using QZ::GP::Rect;
using QZ::UIA::Picture;
using QZ::UIA::PictureCombiner;
using QZ::UIA::PictureProperties;
namespace Fn = QZ::UIA::PictureCombinerFunctors;

// The assertion leaves this helper alone and not the calling test, which records the failure and
// runs on. The same holds for the other void helpers here.
void filled(Picture& p, int w, int h, std::uint32_t argb) {
  ASSERT_TRUE(p.setSize(w, h, true));
  p.clear(argb);
}

// Every pixel different: 0xFF, then y and x.
void numbered(Picture& p, int w, int h) {
  // Pixel (3, 2) becomes 0xFF000203. The values are unique while the width is at most 256, and
  // being opaque they differ from the background 0 used by the tests.
  ASSERT_TRUE(p.setSize(w, h, true));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.getRow(y)[x] = 0xFF000000u | (y << 8) | x;
}

// A pixel drawn in exactly the background colour does not count as changed, so callers choose a
// background that the drawing cannot produce.
int countChanged(const Picture& p, std::uint32_t background) {
  int n = 0;
  for (int y = 0; y < p.getHeight(); ++y)
    for (int x = 0; x < p.getWidth(); ++x) n += p.getPixel(x, y) != background;
  return n;
}

// Source-over of 0x80FF0000 on opaque blue gives red 255 * 128 / 255 = 0x80 and blue 255 * 127 /
// 255 = 0x7F with alpha 0xFF. The legacy result keeps the source's alpha 0x80, and its channels
// are one lower, 0x7F and 0x7E.
TEST(PictureCombiner, PerPixelRules) {
  const std::uint32_t halfRed = 0x80FF0000u, blue = 0xFF0000FFu;
  Picture src;
  filled(src, 1, 1, halfRed);
  src.setAlphaChannel(true);
  struct Case {
    const char* what;
    std::uint32_t dest;
    bool legacy;
    bool srcAlpha;
    std::function<void(Picture&)> draw;
    std::uint32_t want;
  };
  // Both lambdas hold src by reference, so the alpha flag that the loop sets on it just before
  // drawing is the one that counts.
  auto blend = [&](Picture& d) { d.putPicture<Fn::BlendUsingAlpha>(0, 0, src); };
  auto copy = [&](Picture& d) { d.putPicture<Fn::CopySource>(0, 0, src); };
  // The two transparent cases differ by rule: blending leaves a destination of alpha 0 untouched,
  // while copying puts the source there unchanged. Without an alpha channel the source is copied
  // bit for bit, its 0x80 included.
  const std::vector<Case> cases = {
      {"blend over opaque", blue, false, true, blend, 0xFF80007Fu},
      {"blend over transparent", 0x000000FFu, false, true, blend, 0x000000FFu},
      {"copy, legacy", blue, true, true, copy, 0x807F007Eu},
      {"copy, source-over", blue, false, true, copy, 0xFF80007Fu},
      {"copy, source without alpha channel", blue, false, false, copy, halfRed},
      {"copy, transparent destination", 0x00000000u, false, true, copy, halfRed},
  };
  for (const auto& c : cases) {
    Picture d;
    filled(d, 1, 1, c.dest);
    d.setUseLegacyAlphaCompositing(c.legacy);
    src.setAlphaChannel(c.srcAlpha);
    c.draw(d);
    EXPECT_EQ(d.getPixel(0, 0), c.want) << c.what;
  }
  // Legacy compositing of the source alone counts too.
  Picture d;
  filled(d, 1, 1, blue);
  src.setAlphaChannel(true);
  src.setUseLegacyAlphaCompositing(true);
  d.putPicture<Fn::CopySource>(0, 0, src);
  EXPECT_EQ(d.getPixel(0, 0), 0x807F007Eu);

  // The dye paints its colour through the mask's alpha.
  Picture mask;
  filled(mask, 2, 1, 0xFF000000u);
  // The second mask pixel has alpha 0 but white colour bits. It would show in the result if the
  // dye looked at the mask's colour.
  mask.getRow(0)[1] = 0x00FFFFFFu;
  filled(d, 2, 1, blue);
  Fn::DyeUsingAlphaMask red(0xFFFF0000u);
  PictureCombiner<Fn::DyeUsingAlphaMask>(d, red).combine(0, 0, 2, 1, mask, 0, 0);
  EXPECT_EQ(d.getPixel(0, 0), 0xFFFF0000u);
  EXPECT_EQ(d.getPixel(1, 0), blue);
}

// The clip is in origin coordinates. The area spans x 1 to 7 and y 0 to 6, and the clip leaves x 3
// to 6 and y 2 to 6. The first pixel written is (4, 3) of the picture, and it must hold source
// pixel (2, 2), not (0, 0).
TEST(PictureCombiner, ClippingKeepsSourceAligned) {
  Picture src, d;
  numbered(src, 6, 6);
  filled(d, 10, 10, 0);
  d.setOrigin(Point{1, 1});
  d.setClipRect(Rect{3, 2, 6, 9});
  PictureCombiner<Fn::CopySource>(d).combine(1, 0, 6, 6, src, 0, 0);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) {
      // Destination (origin coordinates) x - 1, y - 1; source at dest - (1, 0).
      const int ox = x - 1, oy = y - 1;
      const bool inside = ox >= 3 && ox < 6 && oy >= 2 && oy < 6;
      EXPECT_EQ(d.getPixel(x, y), inside ? src.getPixel(ox - 1, oy) : 0u) << x << "," << y;
    }
}

TEST(PictureCombiner, AreasOutsideEitherPictureAreCut) {
  Picture src, d;
  numbered(src, 4, 4);
  // Clipping off: the area is cut to the destination and to the source,
  // moving both edges together.
  filled(d, 5, 5, 0);
  // Destination -2 pairs with source -1 across and 0 down, so destination (0, 0) takes source (1,
  // 2). Of the 4 x 4 source, three columns and two rows remain.
  PictureCombiner<Fn::CopySource>(d).combine(-2, -2, 100, 100, src, -1, 0);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x)
      EXPECT_EQ(d.getPixel(x, y), x < 3 && y < 2 ? src.getPixel(x + 1, y + 2) : 0u) << x << "," << y;
  filled(d, 5, 5, 0);
  // Here the source side cuts the left edge: source column 0 falls on destination 2 + 2 = 4, the
  // last column of the picture.
  PictureCombiner<Fn::CopySource>(d).combine(2, 0, 3, 3, src, -2, 0);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(d.getPixel(x, y), x == 4 && y < 3 ? src.getPixel(0, y) : 0u) << x << "," << y;
  // Wholly outside, or of no size: nothing.
  filled(d, 5, 5, 0);
  // The three calls start beyond the source, have a negative width and start beyond the
  // destination. They share one picture, so a single count covers them.
  PictureCombiner<Fn::BlendUsingAlpha>(d).combine(0, 0, 3, 3, src, 10, 10);
  PictureCombiner<Fn::CopySource>(d).combine(0, 0, -3, 3, src, 0, 0);
  PictureCombiner<Fn::CopySource>(d).combine(7, 0, 3, 3, src, 0, 0);
  EXPECT_EQ(countChanged(d, 0), 0);
}

TEST(PictureCombiner, AnimationFrames) {
  // Four frames of 2 x 2 stacked vertically; frame k is filled with k + 1.
  Picture strip;
  ASSERT_TRUE(strip.setSize(2, 8, true));
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 2; ++x) strip.getRow(y)[x] = 0xFF000000u | (y / 2 + 1);
  strip.setNumAnimations(4);
  Picture d;
  // Frame 7 does not exist in a strip of four, and the last frame, 3, is drawn in its place.
  for (unsigned frame : {0u, 2u, 3u, 7u}) {
    filled(d, 4, 4, 0);
    d.putPicture<Fn::CopySource>(1, 1, strip, frame);
    const std::uint32_t want = 0xFF000000u | (std::min(frame, 3u) + 1);
    EXPECT_EQ(countChanged(d, 0), 4) << frame;
    EXPECT_EQ(d.getPixel(1, 1), want) << frame;
    EXPECT_EQ(d.getPixel(2, 2), want) << frame;
  }
  // Side by side, with a source rectangle inside the frame.
  Picture row;
  ASSERT_TRUE(row.setSize(8, 2, true));
  for (int x = 0; x < 8; ++x) row.getRow(0)[x] = row.getRow(1)[x] = 0xFF000000u | x;
  row.setNumAnimations(4);
  row.setHorizontalAnimation(true);
  filled(d, 4, 4, 0);
  // The rectangle is relative to the frame. Frame 2 starts at x = 2 * 2 = 4, so column 1 of it is
  // picture column 5, the value expected below.
  const Rect part{1, 0, 2, 1};
  d.putPicture<Fn::CopySource>(0, 0, row, 2, &part);
  EXPECT_EQ(countChanged(d, 0), 1);
  EXPECT_EQ(d.getPixel(0, 0), 0xFF000005u);
  // A source rectangle shifted beyond the picture draws nothing.
  const Rect late{7, 0, 8, 1};
  filled(d, 4, 4, 0);
  // Frame 3 starts at x = 6, and 6 + 7 = 13 lies past the width of 8.
  d.putPicture<Fn::CopySource>(0, 0, row, 3, &late);
  EXPECT_EQ(countChanged(d, 0), 0);
}

TEST(PictureCombiner, TilingKeepsPhaseUnderClipping) {
  Picture src, d;
  numbered(src, 5, 5);
  // The tile is the 3 x 2 part of the source at (1, 1). The arguments count from the corner of the
  // tiled area, not from the picture's corner.
  auto tileAt = [&](int x, int y) { return src.getPixel(1 + x % 3, 1 + y % 2); };
  filled(d, 12, 9, 0);
  PictureCombiner<Fn::CopySource>(d).combineAndRepeatSource(1, 1, 10, 7, src, 1, 1, 3, 2);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 12; ++x) {
      const bool inside = x >= 1 && x < 11 && y >= 1 && y < 8;
      EXPECT_EQ(d.getPixel(x, y), inside ? tileAt(x - 1, y - 1) : 0u) << x << "," << y;
    }
  filled(d, 12, 9, 0);
  // The phase belongs to the area and not to the clip. The first visible pixel (5, 4) is 4 across
  // and 3 down from the area's corner, so it takes source (2, 2). Restarting at the clip would
  // give (1, 1).
  d.setClipRect(Rect{5, 4, 9, 6});
  PictureCombiner<Fn::CopySource>(d).combineAndRepeatSource(1, 1, 10, 7, src, 1, 1, 3, 2);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 12; ++x) {
      const bool inside = x >= 5 && x < 9 && y >= 4 && y < 6;
      EXPECT_EQ(d.getPixel(x, y), inside ? tileAt(x - 1, y - 1) : 0u) << x << "," << y;
    }
  // Tiles of no size draw nothing.
  PictureCombiner<Fn::CopySource>(d).combineAndRepeatSource(0, 0, 10, 7, src, 1, 1, 0, 2);
  // No expectation follows these two calls. They pass by returning, without a division by zero or
  // an endless loop.
  PictureCombiner<Fn::CopySource>(d).combineAndRepeatSource(0, 0, 10, 7, src, 1, 1, 3, -1);
}

// A 30 x 30 nine-patch with borders 10: where destination pixel x of a span
// of `size` comes from.
int ninePatchSource(int x, int size) {
  // For size 50, pixel 5 comes from 5, pixel 45 from 45 - 20 = 25, and pixel 27 from 10 + 17 % 10
  // = 17. The borders are checked before the middle, so the repeating starts right after the left
  // border.
  if (x < 10) return x;
  if (x >= size - 10) return x - (size - 30);
  return 10 + (x - 10) % 10;
}

void makeNinePatch(Picture& src) {
  numbered(src, 30, 30);
  src.setVertResizable(true);
  src.setHorzResizable(true);
  src.setFixedTop(10);
  src.setFixedBottom(10);
  src.setFixedLeft(10);
  src.setFixedRight(10);
}

TEST(PictureCombiner, NinePatchRepeatsEdgesAndMiddle) {
  Picture src, d;
  makeNinePatch(src);
  // The first two sizes stretch one direction only. The others leave middles that are no multiple
  // of 10, for instance 47 - 20 = 27, so the last repeat is cut to 7 pixels.
  for (auto [w, h] : std::vector<std::pair<int, int>>{{50, 30}, {30, 55}, {47, 41}, {31, 70}}) {
    // A margin of 2 pixels on each side shows writes outside the target rectangle.
    filled(d, w + 4, h + 4, 0);
    d.putStretched<Fn::CopySource>(Rect{2, 2, 2 + w, 2 + h}, src);
    for (int y = 0; y < h + 4; ++y)
      for (int x = 0; x < w + 4; ++x) {
        const bool inside = x >= 2 && x < 2 + w && y >= 2 && y < 2 + h;
        const std::uint32_t want =
            inside ? src.getPixel(ninePatchSource(x - 2, w), ninePatchSource(y - 2, h)) : 0u;
        ASSERT_EQ(d.getPixel(x, y), want) << w << "x" << h << " at " << x << "," << y;
      }
    // A destination that had no clip before the draw must have none after it.
    EXPECT_FALSE(d.isClipping());
  }
  // Smaller than both borders: the corners overlap, nothing is read outside.
  filled(d, 25, 25, 0);
  d.putStretched<Fn::CopySource>(Rect{0, 0, 25, 25}, src);
  EXPECT_EQ(d.getPixel(0, 0), src.getPixel(0, 0));
  // The far corner still follows the right-border rule: 24 - (25 - 30) = 29.
  EXPECT_EQ(d.getPixel(24, 24), src.getPixel(29, 29));
}

// White at alpha 0x80 over black gives 0x80 per channel after one pass. A second pass over the
// same pixels would come out near 0xC0, so the exact value proves a single draw.
TEST(PictureCombiner, NinePatchAtItsOwnSizeIsDrawnOnce) {
  Picture src, d;
  makeNinePatch(src);
  src.clear(0x80FFFFFFu);
  src.setAlphaChannel(true);
  filled(d, 30, 30, 0xFF000000u);
  d.putStretched<Fn::CopySource>(Rect{0, 0, 30, 30}, src);
  EXPECT_EQ(countChanged(d, 0xFF808080u), 0);
  // With a clip of the same size it is drawn at the clip's corner.
  filled(d, 40, 40, 0xFF000000u);
  Rect clip{5, 6, 35, 36};
  d.putStretched<Fn::CopySource>(Rect{0, 0, 30, 30}, src, 0, &clip);
  EXPECT_EQ(d.getPixel(5, 6), 0xFF808080u);
  EXPECT_EQ(d.getPixel(4, 6), 0xFF000000u);
  // 900 is the whole 30 x 30 picture. Merely cutting the target at (0, 0) to this clip would
  // change 25 x 24 = 600 pixels.
  EXPECT_EQ(countChanged(d, 0xFF000000u), 900);
}

TEST(PictureCombiner, NinePatchClipAndEmptyParts) {
  Picture src, d;
  makeNinePatch(src);
  filled(d, 60, 40, 0);
  d.setClipRect(Rect{0, 0, 20, 40});
  // The clip passed in and the picture's own clip both apply, which leaves x 5 to 20 and y 5 to
  // 15. Afterwards the picture's own clip must be back unchanged.
  Rect clip{5, 5, 60, 15};
  d.putStretched<Fn::CopySource>(Rect{0, 0, 60, 40}, src, 0, &clip);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 60; ++x) {
      const bool inside = x >= 5 && x < 20 && y >= 5 && y < 15;
      EXPECT_EQ(d.getPixel(x, y) != 0, inside) << x << "," << y;
    }
  EXPECT_TRUE(d.isClipping());
  EXPECT_EQ(d.getClipRect(), (Rect{0, 0, 20, 40}));

  // Parts marked empty are skipped even where the destination would change.
  src.setAlphaChannel(true);
  for (int y = 10; y < 20; ++y)
    for (int x = 10; x < 20; ++x) src.getRow(y)[x] = 0;  // the middle
  // The flags are computed from the pixels, so this call has to come after the middle is erased.
  // With nothing but the middle transparent, bit 4 alone is set for frame 0.
  src.initEmptyAreaFlags();
  ASSERT_EQ(src.getEmptyAreaFlags(0), 1u << 4);
  filled(d, 50, 50, 0xFF0000FFu);
  d.putStretched<Fn::BlendUsingAlpha>(Rect{0, 0, 50, 50}, src);
  EXPECT_EQ(d.getPixel(25, 25), 0xFF0000FFu);
  EXPECT_NE(d.getPixel(5, 5), 0xFF0000FFu);
}

// The rows hold negative borders, borders adding up to more than the 30 pixels (20 + 20), a sum
// that overflows int (10 + 0x7FFFFFFF), and a million frames, which leaves 30 / 1000000 = 0 pixels
// for each. Nothing may be drawn for them.
TEST(PictureCombiner, NinePatchWithHostileBorders) {
  struct Case {
    int t, b, l, r;
    unsigned frames;
  };
  const std::vector<Case> cases = {{-5, 10, 10, 10, 0}, {10, 10, -30, 10, 0}, {20, 20, 10, 10, 0},
                                   {10, 10, 1000000, 10, 0}, {10, 10, 10, 0x7FFFFFFF, 0}, {1, 1, 1, 1, 1000000}};
  for (const auto& c : cases) {
    Picture src, d;
    makeNinePatch(src);
    src.setFixedTop(c.t);
    src.setFixedBottom(c.b);
    src.setFixedLeft(c.l);
    src.setFixedRight(c.r);
    src.setNumAnimations(c.frames);
    src.setAlphaChannel(true);
    // The flag computation sees the same bad borders as the drawing, so it has to cope with them
    // as well.
    src.initEmptyAreaFlags();
    filled(d, 80, 80, 0);
    d.putStretched<Fn::CopySource>(Rect{0, 0, 80, 80}, src);
    EXPECT_EQ(countChanged(d, 0), 0) << c.t << " " << c.l << " " << c.r << " " << c.frames;
  }
}

TEST(PictureCombiner, NotResizableIsDrawnOnceAtTheCorner) {
  Picture src, d;
  numbered(src, 4, 4);
  filled(d, 10, 10, 0);
  Rect clip{0, 0, 6, 6};
  d.putStretched<Fn::CopySource>(Rect{3, 3, 10, 10}, src, 0, &clip);
  // The 4 x 4 picture starts at (3, 3) and the clip ends at 6, so 3 x 3 pixels remain.
  EXPECT_EQ(countChanged(d, 0), 9);
  EXPECT_EQ(d.getPixel(3, 3), src.getPixel(0, 0));
  EXPECT_FALSE(d.isClipping());
  // The dye takes the same way.
  Fn::DyeUsingAlphaMask green(0xFF00FF00u);
  filled(d, 10, 10, 0xFF000000u);
  PictureCombiner<Fn::DyeUsingAlphaMask>(d, green).combineStretchedApplySourceAnimation(Rect{1, 1, 9, 9}, src, 0, nullptr);
  // 16 is the 4 x 4 source drawn once, not the 8 x 8 target filled.
  EXPECT_EQ(countChanged(d, 0xFF000000u), 16);
  EXPECT_EQ(d.getPixel(1, 1), 0xFF00FF00u);
}

} // namespace
