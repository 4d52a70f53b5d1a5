// The software canvas and the paint context: pixel rounding per backing
// scale, origin and clip, lines (AGG away from scale 1), turned text, the
// combine modes, dye masks and the clipping to invalid pieces.

#include "VwkTestSupport.h"

#include <vwk/Canvas.h>
#include <vwk/LazyPicture.h>
#include <vwk/PaintContext.h>

#include <uia/Font.h>

#include <cmath>

namespace {

using namespace vwktest;
using QZ::GP::Point;
using QZ::GP::Rect;
using QZ::GP::Region;
using QZ::UIA::Picture;
using QZ::VWK::BackgroundDrawingCanvas;
using QZ::VWK::PaintContext;

// Opaque grey, different from both the drawing colours and the value 0 of a cleared pixel, so
// painted and cleared areas alike stand out as ink against it.
constexpr std::uint32_t kBack = 0xFF808080u;
constexpr std::uint32_t kRed = 0xFFFF0000u;

class Canvas : public VwkTest {
protected:
  // A canvas of the logical size at the scale, filled with kBack.
  std::unique_ptr<BackgroundDrawingCanvas> canvas(int w, int h, float scale) {
    auto c = std::make_unique<BackgroundDrawingCanvas>();
    // The order matters: the scale comes before the size so that the picture is made with its
    // final pixel dimensions, and the fill comes last because a new size leaves the pixels at 0.
    c->setBackingScaleFactor(scale);
    c->onSize(Point{w, h});
    c->clear(kBack);
    return c;
  }
  const QZ::UIA::Font& font() {
    return *QZ::VWK::ManagerContainer::get()->getFont(QZ::VWK::ManagerContainer::getDefaultFontData());
  }
};

// The near edges are rounded down and the far edges up. At 1.5, {3, 3, 5, 7} scales to 4.5, 4.5,
// 7.5, 10.5 and becomes {4, 4, 8, 11}. Logical neighbours can therefore share pixels: {0, 0, 1, 1}
// ends at 2, while {1, 1, 2, 2} starts at 1.
TEST_F(Canvas, RectanglesToPixels) {
  struct Case {
    float scale;
    Rect logical;
    Rect pixels;
  };
  const std::vector<Case> cases = {
      {1.0f, {1, 1, 3, 3}, {1, 1, 3, 3}},   {2.0f, {1, 1, 3, 3}, {2, 2, 6, 6}},
      {1.5f, {1, 1, 2, 2}, {1, 1, 3, 3}},   {1.5f, {3, 3, 5, 7}, {4, 4, 8, 11}},
      {1.5f, {0, 0, 1, 1}, {0, 0, 2, 2}},   {2.0f, {0, 0, 20, 10}, {0, 0, 40, 20}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(std::to_string(tc.scale));
    auto c = canvas(20, 10, tc.scale);
    EXPECT_EQ(c->getPicture().getWidth(), static_cast<int>(std::lroundf(20 * tc.scale)));
    c->fillRect(tc.logical, kRed);
    EXPECT_EQ(inkBox(c->getPicture(), kBack), tc.pixels);
    // The ink box shows only the outer limits; this count shows that every pixel inside is the
    // full colour, with no softened edge at fractional scales.
    EXPECT_EQ(countPixels(c->getPicture(), kRed), tc.pixels.width() * tc.pixels.height());
  }
}

TEST_F(Canvas, PointsOriginAndClip) {
  auto c = canvas(20, 20, 2.0f);
  c->setOrigin(Point{3, 5});
  EXPECT_EQ(c->getOrigin(), (Point{3, 5}));
  c->fillRect(Rect{0, 0, 1, 1}, kRed);
  // The origin is logical and is scaled along with the rectangle: (3, 5) at 2 gives the pixel (6,
  // 10), and one logical unit covers 2 x 2 pixels.
  EXPECT_EQ(inkBox(c->getPicture(), kBack), (Rect{6, 10, 8, 12}));
  c->setClip(Rect{0, 0, 2, 2}); // relative to the origin
  // Much larger than the clip on purpose. Only the clip's 2 x 2 logical units remain, pixels 6 to
  // 10 across and 10 to 14 down. The earlier red square lies inside that area and does not affect
  // the box.
  c->fillRect(Rect{-5, -5, 10, 10}, kRed);
  EXPECT_EQ(inkBox(c->getPicture(), kBack), (Rect{6, 10, 10, 14}));
  c->resetClip();
  c->resetOrigin();
  EXPECT_EQ(c->getOrigin(), (Point{0, 0}));
  auto s = canvas(10, 10, 1.5f);
  // A single pixel is rounded to the nearest position, unlike the near edge of a rectangle, which
  // is rounded down: 1.5 becomes 2 here but 1 in fillRect.
  s->setPixel(Point{1, 1}, kRed); // lroundf(1.5) = 2
  EXPECT_EQ(s->getPicture().getPixel(2, 2), kRed);
  s->setClip(Rect{0, 0, 1, 1});
  s->setPixel(Point{3, 3}, 0xFF00FF00u);
  EXPECT_EQ(countPixels(s->getPicture(), 0xFF00FF00u), 0) << "outside the clip";
}

// Callers may repeat the current scale or size without losing the picture. A real change discards
// the content, so everything has to be painted again afterwards.
TEST_F(Canvas, ScaleChangeClearsOnlyWhenDifferent) {
  auto c = canvas(10, 5, 1.0f);
  c->setBackingScaleFactor(1.0f);
  EXPECT_EQ(c->getPicture().getPixel(0, 0), kBack) << "same scale: kept";
  c->onSize(Point{10, 5});
  EXPECT_EQ(c->getPicture().getPixel(0, 0), kBack) << "same size: kept";
  c->setBackingScaleFactor(2.0f);
  EXPECT_EQ(c->getPicture().getWidth(), 20);
  EXPECT_EQ(c->getPicture().getHeight(), 10);
  // All 20 x 10 pixels are 0, so nothing of the old content is scaled over into the new picture.
  EXPECT_EQ(countPixels(c->getPicture(), 0), 200) << "cleared to 0";
  c->clear(kBack);
  c->onSize(Point{4, 4});
  EXPECT_EQ(c->getPicture().getWidth(), 8);
  EXPECT_EQ(countPixels(c->getPicture(), 0), 64);
}

// At 1.25 the ceiling of a rectangle at the right and bottom edge lies one
// pixel past the picture; the clear stays inside.
TEST_F(Canvas, AreaColourIsCutToThePicture) {
  for (float s : {1.0f, 1.25f, 1.5f, 2.0f}) {
    SCOPED_TRACE(s);
    auto c = canvas(5, 5, s);
    const int size = c->getPicture().getWidth();
    // The colour 0 is written, not blended: blending a fully transparent colour would leave the
    // grey as it was and there would be no ink to find.
    c->setAreaColor(Rect{4, 4, 5, 5}, 0);
    // At 1.25 the picture is lroundf(6.25) = 6 pixels wide. The rectangle scales to 5 and 6.25,
    // whose ceiling 7 is cut back to 6, leaving the single pixel {5, 5, 6, 6}.
    const Rect expected{static_cast<int>(std::floor(4 * s)), static_cast<int>(std::floor(4 * s)), size, size};
    EXPECT_EQ(inkBox(c->getPicture(), kBack), expected);
    c->clear(kBack);
    c->setOrigin(Point{2, 2});
    // With the origin at (2, 2) the rectangle still reaches past all four sides, so the cut is
    // checked at the left and top edges too.
    c->setAreaColor(Rect{-10, -10, 100, 100}, 0);
    EXPECT_EQ(countPixels(c->getPicture(), 0), size * size);
  }
}

TEST_F(Canvas, LinesAtEachScale) {
  struct Case {
    float scale;
    Rect ink;     // the rows and columns touched
    int opaque;   // pixels of exactly the line colour
  };
  // drawLineV from (2, 2), length 10: at 1.5 trunc(1.5) = 1 keeps it 10
  // pixels long, at 2 it is 20; away from 1 the stroke is one logical pixel
  // wide, centred on the pixel line x = start.
  const std::vector<Case> cases = {
      {1.0f, {2, 2, 3, 12}, 10},
      {1.5f, {2, 3, 4, 13}, 0},
      {2.0f, {3, 4, 5, 24}, 40},
  };
  // At 2 the line sits on x = 4 and is 2 pixels wide, filling columns 3 and 4 for 20 rows: 40
  // opaque pixels. At 1.5 it sits on x = 3 and spans 2.25 to 3.75, so both columns are only partly
  // covered and no pixel reaches the exact line colour.
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.scale);
    auto c = canvas(20, 20, tc.scale);
    c->drawLineV(Point{2, 2}, 10, kRed);
    EXPECT_EQ(inkBox(c->getPicture(), kBack), tc.ink);
    EXPECT_EQ(countPixels(c->getPicture(), kRed), tc.opaque);
  }
  auto h = canvas(20, 20, 2.0f);
  h->drawLineH(Point{1, 1}, 5, kRed);
  // The same rule turned: the line starts at x = 2, is 5 * 2 = 10 pixels long, and is centred on y
  // = 2, which fills rows 1 and 2.
  EXPECT_EQ(inkBox(h->getPicture(), kBack), (Rect{2, 1, 12, 3}));
}

TEST_F(Canvas, AggLinesBlendSourceOverAndIgnoreTheClip) {
  auto c = canvas(20, 20, 2.0f);
  // Far smaller than the line, so the ink box at the end can span the whole width only if the clip
  // is not applied. Code that needs such lines clipped cannot rely on setClip at this scale.
  c->setClip(Rect{0, 0, 1, 1});
  c->drawLine(Point{0, 5}, Point{10, 5}, 0x80FF0000u, false);
  // Rows 9 and 10 are fully covered (the stroke spans y 9..11 at 2 pixels wide).
  const std::uint32_t p = c->getPicture().getPixel(10, 9);
  auto channel = [](std::uint32_t v, int shift) { return static_cast<int>((v >> shift) & 0xFF); };
  EXPECT_EQ(channel(p, 24), 0xFF);
  // Half-covering red over grey: 128 + 128 * 127 / 255 gives 191 for red, while green keeps only
  // the grey share, 63. The tolerance of 2 allows for rounding in the blend.
  EXPECT_NEAR(channel(p, 16), 0x80 + (0x80 * 0x7F) / 0xFF, 2) << "red: source over grey";
  EXPECT_NEAR(channel(p, 8), 0x80 * 0x7F / 0xFF, 2);
  EXPECT_EQ(inkBox(c->getPicture(), kBack), (Rect{0, 9, 20, 11})) << "drawn beyond the clip";
  // At 2, drawLineAA truncates the scaled end points.
  auto a = canvas(20, 20, 2.0f);
  // 1.3 * 2 = 2.6 becomes 2 and 8.9 * 2 = 17.8 becomes 17; rounding to nearest would give 3 and
  // 18.
  a->drawLineAA(1.3f, 4.0f, 8.9f, 4.0f, kRed);
  EXPECT_EQ(inkBox(a->getPicture(), kBack), (Rect{2, 7, 17, 9}));
}

// Turned text reads bottom to top: the same as the text rendered into a
// picture of the turned size and turned back by hand.
TEST_F(Canvas, TurnedTextMatchesAHandTurnedRendering) {
  const Rect R{10, 5, 40, 105}; // 30 wide, 100 high
  struct Case {
    unsigned alignment;
    // The alignment the unturned rendering needs for its text to land in the same place once
    // turned; the flags change their axis together with the text.
    unsigned turned;
  };
  const std::vector<Case> cases = {{0x1000 | 0x100, 0x100 | 0x1}, {0x1 | 0x10, 0x10 | 0x1000}, {0, 0}};
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.alignment);
    auto c = canvas(60, 120, 1.0f);
    c->drawText("Hello", R, font(), 0xFF000000u, tc.alignment, 1);
    Picture expected;
    // Width and height are swapped: the text is laid out along the 100 pixels that are the height
    // of R.
    ASSERT_TRUE(expected.setSize(R.height(), R.width()));
    expected.clear(kBack);
    font().renderTextMultiline(expected, Rect{0, 0, R.height(), R.width()}, "Hello", 0xFF000000u,
                               static_cast<QZ::UIA::Font::eAlignment>(tc.turned), 0);
    int differences = 0;
    for (int y = 0; y < 120; ++y)
      for (int x = 0; x < 60; ++x) {
        std::uint32_t want = kBack;
        // Inside R the canvas row selects the source column, counted from the bottom: row 104
        // reads column 0, where the text starts, and row 5 reads column 99. The canvas column
        // selects the source row. Outside R the background must be untouched.
        if (x >= R.left && x < R.right && y >= R.top && y < R.bottom)
          want = expected.getPixel(R.bottom - 1 - y, x - R.left);
        // Differences are summed rather than checked one by one, so a mismatch gives one failure
        // per case instead of thousands.
        differences += c->getPicture().getPixel(x, y) != want;
      }
    EXPECT_EQ(differences, 0);
    EXPECT_GT(countPixels(c->getPicture(), kBack), 0);
  }
}

TEST_F(Canvas, TurnedTextPlacement) {
  const Rect R{10, 5, 40, 105};
  struct Case {
    const char* name;
    unsigned alignment;
    std::function<void(const Rect& ink)> check;
  };
  const std::vector<Case> cases = {
      {"top: ends at the top edge", 0x100, [&](const Rect& ink) { EXPECT_LE(ink.top - R.top, 2); }},
      {"bottom: starts at the bottom edge", 0x10, [&](const Rect& ink) { EXPECT_LE(R.bottom - ink.bottom, 2); }},
      {"left: first line along the left edge", 0x1000 | 0x100,
       [&](const Rect& ink) { EXPECT_LE(ink.left - R.left, 6); EXPECT_GT(R.right - ink.right, 8); }},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto c = canvas(60, 120, 1.0f);
    c->drawText("Hello", R, font(), 0xFF000000u, tc.alignment, 1);
    const Rect ink = inkBox(c->getPicture(), kBack);
    // Stops the case here, because the edge distances below would mean nothing without ink.
    ASSERT_FALSE(ink.isEmpty());
    // Also gives the one-sided checks their meaning: with the ink inside R, the distances to its
    // edges cannot be negative, so a small value really means close to the edge.
    EXPECT_TRUE(R.contains(ink));
    EXPECT_GT(ink.height(), ink.width()) << "reads along the height";
    tc.check(ink);
  }
}

// The scratch picture keeps nothing from an earlier call, and the text is
// blended only where its glyphs are: a canvas that drew turned text before
// gives the same pixels as a fresh one.
TEST_F(Canvas, TurnedTextScratchHoldsNoStalePixels) {
  auto used = canvas(120, 120, 1.0f);
  used->clear(0xFF00FF00u);
  // White text over the whole canvas leaves as many foreign pixels as possible in the scratch
  // picture. Clearing the canvas afterwards does not clear the scratch, so leftovers would show up
  // in the smaller rectangle drawn next.
  used->drawText("Wide earlier text", Rect{0, 0, 120, 120}, font(), 0xFFFFFFFFu, 0, 1);
  used->clear(kBack);
  used->drawText("Hi", Rect{50, 10, 70, 80}, font(), 0xFF000000u, 0, 1);
  auto fresh = canvas(120, 120, 1.0f);
  fresh->drawText("Hi", Rect{50, 10, 70, 80}, font(), 0xFF000000u, 0, 1);
  int differences = 0;
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 120; ++x) differences += used->getPicture().getPixel(x, y) != fresh->getPicture().getPixel(x, y);
  EXPECT_EQ(differences, 0);
  // Half-transparent background: copied in and out plainly, not darkened.
  auto glass = canvas(40, 80, 1.0f);
  glass->clear(0x40FFFFFFu);
  // An empty text still takes the path through the scratch picture. Blending the background on the
  // way would change its alpha or colour, so every pixel must come back exactly as it was.
  glass->drawText("", Rect{0, 0, 40, 80}, font(), 0xFF000000u, 0, 1);
  EXPECT_EQ(countPixels(glass->getPicture(), 0x40FFFFFFu), 40 * 80);
  // A rectangle partly outside the picture draws only inside.
  auto edge = canvas(30, 30, 1.0f);
  edge->drawText("Hello", Rect{10, -10, 40, 40}, font(), 0xFF000000u, 0, 1);
  const Rect edgeInk = inkBox(edge->getPicture(), kBack);
  ASSERT_FALSE(edgeInk.isEmpty());
  // R spans x 10 to 40 and y -10 to 40; its overlap with the 30 x 30 picture is {10, 0, 30, 30}.
  EXPECT_TRUE((Rect{10, 0, 30, 30}).contains(edgeInk));
}

TEST_F(Canvas, CombineModes) {
  Picture src;
  ASSERT_TRUE(src.setSize(2, 2));
  src.clear(0x80FF0000u);
  // Marks the alpha values as meaningful; both modes are compared by what they do with them.
  src.setAlphaChannel(true);
  struct Case {
    QZ::VWK::PictureCombineMode mode;
    std::uint32_t background;
    std::uint32_t alphaAfter;
  };
  // On a transparent canvas: the copy blends source-over (alpha appears),
  // the alpha blend keeps the destination's alpha.
  const std::vector<Case> cases = {{QZ::VWK::eCombineCopySource, 0, 0x80}, {QZ::VWK::eCombineBlendUsingAlpha, 0, 0}};
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.mode);
    auto c = canvas(4, 4, 1.0f);
    c->clear(tc.background);
    c->drawPicture(Point{1, 1}, src, 0, nullptr, tc.mode);
    // The shift leaves only the alpha. Over a transparent pixel, source-over gives 0x80 + 0 =
    // 0x80, while the other mode leaves the destination's 0 in place.
    EXPECT_EQ(c->getPicture().getPixel(1, 1) >> 24, tc.alphaAfter);
    EXPECT_EQ(c->getPicture().getPixel(0, 0), tc.background);
  }
}

TEST_F(Canvas, LazyPicturesAndStretching) {
  auto base = std::make_shared<Picture>();
  ASSERT_TRUE(base->setSize(3, 3));
  base->clear(kRed);
  // Built from a picture made for scale 1; the pixels for another scale are worked out when it is
  // drawn.
  QZ::VWK::LazyPicture lp{std::shared_ptr<const Picture>(base)};
  auto c = canvas(10, 10, 2.0f);
  c->drawPicture(Point{1, 1}, lp, 0, nullptr, QZ::VWK::eCombineCopySource);
  EXPECT_EQ(inkBox(c->getPicture(), kBack), (Rect{2, 2, 8, 8})) << "resolved at 2: enlarged to 6 x 6";
  auto s = canvas(10, 10, 1.0f);
  base->setVertResizable(true), base->setHorzResizable(true);
  // One pixel on each side keeps its size and only the middle is stretched: for the 8 x 5 target,
  // the single middle pixel grows to 6 x 3.
  base->setFixedLeft(1), base->setFixedRight(1), base->setFixedTop(1), base->setFixedBottom(1);
  s->drawPictureStretched(Rect{1, 1, 9, 6}, *base, 0, nullptr, QZ::VWK::eCombineCopySource);
  EXPECT_EQ(inkBox(s->getPicture(), kBack), (Rect{1, 1, 9, 6}));
  // There is no expectation here: the call shows only that the empty picture can be passed without
  // a check by the caller.
  s->drawPicture(Point{0, 0}, QZ::VWK::LazyPicture::gEmptyPicture, 0, nullptr, QZ::VWK::eCombineCopySource);
}

TEST_F(Canvas, DyeMaskPaintsThroughAlpha) {
  Picture mask;
  ASSERT_TRUE(mask.setSize(4, 1));
  // The mask carries its information in the alpha alone, 0, 85, 170 and 255 from left to right;
  // its colour bits stay 0 and must not reach the canvas.
  for (int x = 0; x < 4; ++x) mask.getRow(0)[x] = static_cast<std::uint32_t>(x * 85) << 24;
  mask.setAlphaChannel(true);
  auto c = canvas(4, 1, 1.0f);
  c->clear(0xFF000000u);
  // White through the mask onto black makes each channel equal to the mask's alpha, so the blue
  // channel can be read directly as the coverage. The target has the size of the mask, so no
  // stretching blurs the steps.
  c->dyeUsingStretchedAlphaMask(Rect{0, 0, 4, 1}, 0xFFFFFFFFu, mask, 0, nullptr);
  for (int x = 0; x < 4; ++x) {
    SCOPED_TRACE(x);
    EXPECT_NEAR(static_cast<int>(c->getPicture().getPixel(x, 0) & 0xFF), x * 85, 1);
  }
}

// ---- paint context ----------------------------------------------------------

class Context : public Canvas {
protected:
  // Two invalid pieces of a 40 x 20 widget at pane position (5, 5).
  void SetUp() override {
    Canvas::SetUp();
    // The pieces are the leftmost and rightmost 10 columns of the widget, with a gap from x 15 to
    // 35. Each contains one side of the border, and painting that used the bounding box instead of
    // the pieces would show in the gap.
    region.addFast(Rect{5, 5, 15, 25});
    region.addFast(Rect{35, 5, 45, 25});
  }
  void TearDown() override {
    region.clear();
    Canvas::TearDown();
  }
  Region region;
};

TEST_F(Context, FillAndBorderOnlyInsideThePieces) {
  struct Case {
    const char* name;
    std::uint32_t fill, border;
    int fillPixels, borderPixels;
  };
  // Border of (0, 0, 40, 20): within each 10 x 20 piece, the top and bottom
  // rows (10 each) and one side column (18): 38 pixels per piece.
  const std::vector<Case> cases = {
      {"fill and border", kRed, 0xFF0000FFu, 2 * 200 - 2 * 38, 2 * 38},
      {"border only: fill alpha 0", 0x00FF0000u, 0xFF0000FFu, 0, 2 * 38},
      {"fill only", kRed, 0, 2 * 200, 0},
      {"nothing", 0, 0, 0, 0},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto c = canvas(60, 40, 1.0f);
    PaintContext ctx(*c, region, Rect{5, 5, 45, 25});
    // The region and the clip rectangle are in pane coordinates, but the drawing calls use the
    // widget's own. The origin links the two, and is reset before the picture is examined.
    c->setOrigin(Point{5, 5});
    ctx.drawFillRect(Rect{0, 0, 40, 20}, tc.fill, tc.border);
    c->resetOrigin();
    EXPECT_EQ(countPixels(c->getPicture(), kRed), tc.fillPixels);
    EXPECT_EQ(countPixels(c->getPicture(), 0xFF0000FFu), tc.borderPixels);
    // The context sets a clip for each piece; one left in place would silently cut whatever is
    // painted next on the same canvas.
    EXPECT_FALSE(c->getPicture().isClipping()) << "no clip left behind";
    for (int y = 0; y < 40; ++y)
      for (int x = 15; x < 35; ++x) ASSERT_EQ(c->getPicture().getPixel(x, y), kBack) << "between the pieces";
  }
}

TEST_F(Context, ClipRectangleLimitsThePieces) {
  auto c = canvas(60, 40, 2.0f);
  PaintContext ctx(*c, region, Rect{5, 5, 10, 10});
  EXPECT_EQ(ctx.getBackingScaleFactor(), 2.0f);
  EXPECT_EQ(ctx.getPass(), 1);
  c->setOrigin(Point{5, 5});
  ctx.drawFillRect(Rect{0, 0, 40, 20}, kRed, 0);
  c->resetOrigin();
  // The clip cuts the first piece to {5, 5, 10, 10} and misses the second entirely. All of this is
  // logical; only the result is doubled to pixels.
  EXPECT_EQ(inkBox(c->getPicture(), kBack), (Rect{10, 10, 20, 20}));
}

TEST_F(Context, PicturesPlacedOrStretched) {
  Picture pic;
  ASSERT_TRUE(pic.setSize(4, 4));
  pic.clear(kRed);
  struct Case {
    bool resizable;
    Rect ink;
  };
  // Without the resizable flags the picture keeps its 4 x 4 pixels at the corner of the rectangle,
  // 2 + 5 = 7. With them it fills {7, 7, 35, 23}, of which the first piece keeps the columns up to
  // 15; the second starts at 35, just where the picture ends.
  const std::vector<Case> cases = {{false, {7, 7, 11, 11}}, {true, {7, 7, 15, 23}}};
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.resizable);
    pic.setVertResizable(tc.resizable), pic.setHorzResizable(tc.resizable);
    auto c = canvas(60, 40, 1.0f);
    PaintContext ctx(*c, region, Rect{0, 0, 60, 40});
    c->setOrigin(Point{5, 5});
    ctx.drawPictureImpl(Rect{2, 2, 30, 18}, pic, 0, QZ::VWK::eCombineCopySource);
    c->resetOrigin();
    EXPECT_EQ(inkBox(c->getPicture(), kBack), tc.ink) << "cut to the first piece";
  }
}

TEST_F(Context, DyeMaskThatResolvesToNothingDrawsNothing) {
  auto c = canvas(60, 40, 1.0f);
  PaintContext ctx(*c, region, Rect{0, 0, 60, 40});
  // With no mask to paint through, the colour must not be laid down as a plain rectangle; the
  // rectangle covers both pieces, so that would show at once.
  ctx.dyeUsingStretchedAlphaMask(Rect{0, 0, 60, 40}, kRed, QZ::VWK::LazyPicture::gEmptyPicture, 0);
  EXPECT_TRUE(inkBox(c->getPicture(), kBack).isEmpty());
  // No origin is set in this test, so the rectangle is already in pane coordinates and matches the
  // widget's area. The text is offered to both pieces but is too short to reach the second at x =
  // 35.
  ctx.drawText("Hello", Rect{5, 5, 45, 25}, font(), 0xFF000000u, 0x1000, 0);
  const Rect ink = inkBox(c->getPicture(), kBack);
  EXPECT_TRUE((Rect{5, 5, 15, 25}).contains(ink)) << "only the first piece holds the left-aligned start";
}

} // namespace
