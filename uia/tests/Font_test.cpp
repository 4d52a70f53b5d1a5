// Fonts over FreeType: creation and sharing of faces, measuring, positions,
// alignment and rendering, with DejaVu Sans and a 1-bit bitmap font.

#include <uia/Font.h>

#include <uia/Picture.h>
#include <uia/ResourceFacade.h>
#include <uia/StringCropper.h>

#include "ImageEncoders.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

using QZ::GP::Rect;
using QZ::UIA::Font;
using QZ::UIA::Picture;
namespace DETAIL = QZ::UIA::DETAIL;
using namespace qztest;

const char* const kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Read once and kept until the process ends, so the pointer handed to the resource map in the
// first test stays valid.
const Bytes& dejaVuBytes() {
  static const Bytes b = readFile(kDejaVu);
  return b;
}

// The name identifies the font data to the engine, and faces are shared by key, so tests with
// different data use different names.
Font::CreateData named(const std::string& name, int size, unsigned flags = 0) {
  Font::CreateData d;
  d.name = name;
  d.pixelSize = size;
  d.flags = flags;
  d.engine = QZ::UIA::getSystemFontEngine().handle();
  return d;
}

// The stream ends with this function while the font lives on, so the font may not depend on the
// stream after its constructor.
std::unique_ptr<Font> fontFromFile(const std::string& path, const Font::CreateData& data) {
  ByteStream in(readFile(path));
  return std::make_unique<Font>(in.stream, data);
}

std::unique_ptr<Font> dejaVu(int size, unsigned flags = 0) {
  return fontFromFile(kDejaVu, named("DejaVuSans", size, flags));
}

std::unique_ptr<Font> bitmapFont() {
  return fontFromFile(dataPath("fonts/mono-1bit.bdf"), named("qz-test-bdf", 8));
}

// The box around every pixel that differs from the background.
Rect inkBox(const Picture& p, std::uint32_t background) {
  // Starts inside out, so the first differing pixel sets all four sides. Right and bottom are
  // exclusive: a single pixel at x = 4 gives left 4 and right 5. A picture without ink keeps right
  // at INT_MIN, which the tests use to check that nothing was drawn; don't take the width of such
  // a box, as the subtraction overflows.
  Rect r{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
  for (int y = 0; y < p.getHeight(); ++y)
    for (int x = 0; x < p.getWidth(); ++x)
      if (p.getPixel(x, y) != background) {
        r.left = std::min(r.left, x), r.top = std::min(r.top, y);
        r.right = std::max(r.right, x + 1), r.bottom = std::max(r.bottom, y + 1);
      }
  return r;
}

bool samePixels(const Picture& a, const Picture& b) {
  // Comparing the sizes first keeps the loops below inside both pictures.
  if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight()) return false;
  for (int y = 0; y < a.getHeight(); ++y)
    for (int x = 0; x < a.getWidth(); ++x)
      if (a.getPixel(x, y) != b.getPixel(x, y)) return false;
  return true;
}

// ASSERT_TRUE returns from this helper alone, so after a failed setSize the calling test carries
// on with a picture that was not cleared.
void blank(Picture& p, int w, int h, std::uint32_t argb = 0xFFFFFFFFu) {
  ASSERT_TRUE(p.setSize(w, h, true));
  p.clear(argb);
}

TEST(Font, FacesAreSharedPerKeySizeAndHinting) {
  ASSERT_FALSE(dejaVuBytes().empty()) << "fonts-dejavu-core is needed";
  QZ::UIA::ResourceMap::get().add("TTFd", 901, dejaVuBytes().data(), dejaVuBytes().size());
  Font::CreateData d = named("", 14);
  // The name is empty here, so the font is found by this resource id.
  d.resourceId = 901;
  Font a(d), b(d);
  d.flags = Font::CreateData::eHinting;
  Font c(d);
  ASSERT_NE(a.getRenderCache(), nullptr);
  EXPECT_EQ(a.getRenderCache(), b.getRenderCache());
  ASSERT_NE(c.getRenderCache(), nullptr);
  EXPECT_NE(a.getRenderCache(), c.getRenderCache());
  EXPECT_TRUE(c.hasHinting());
  // At this point d asks for hinting, unlike a, and the call still has to return false.
  EXPECT_FALSE(a.create(d)) << "a font with a face is not made again";
  QZ::UIA::ResourceFacade::clearResourceMap();
  // The bytes stay registered with the engine: the same key still works.
  d.flags = 0;
  // A size not used before, so the cache can't be one left over from the fonts above and has to be
  // built from the font data.
  d.pixelSize = 15;
  Font e(d);
  EXPECT_NE(e.getRenderCache(), nullptr);
}

// Five ways to end without a face: an empty stream, 500 junk bytes, a name without data, an id
// that was not registered, and good data without an engine. Such a font must still answer with
// fixed values and draw nothing.
TEST(Font, FontsWithoutUsableDataHaveNoFace) {
  ByteStream empty(Bytes{});
  ByteStream junk(Bytes(500, 0x33));
  Font none(empty.stream, named("empty-font", 12));
  Font garbage(junk.stream, named("junk-font", 12));
  Font::CreateData noId = named("no-id", 12);
  Font byName(noId);
  Font::CreateData missing = named("", 12);
  missing.resourceId = 777;
  Font notFound(missing);
  Font::CreateData noEngine = named("no-engine", 12);
  noEngine.engine = nullptr;
  ByteStream in(dejaVuBytes());
  Font engineless(in.stream, noEngine);
  for (const Font* f : {&none, &garbage, &byName, &notFound, &engineless}) {
    EXPECT_EQ(f->getRenderCache(), nullptr);
    EXPECT_EQ(f->getStringWidth("Hello"), 0);
    EXPECT_EQ(f->getCharHeight(), 10);
    // The 5 equals the length of the text, so the position is its end.
    EXPECT_EQ(f->getCharPos("Hello", 30, Font::eRoundAfter), 5);
    Picture p;
    blank(p, 20, 20);
    f->renderTextMultiline(p, Rect{0, 0, 20, 20}, "Hi", 0xFF000000u, Font::eAlignLeft, 0);
    EXPECT_EQ(inkBox(p, 0xFFFFFFFFu).right, INT_MIN);
  }
}

TEST(Font, TruncatedFontDataIsHandled) {
  for (std::size_t n : {std::size_t(12), std::size_t(4096), std::size_t(60000), dejaVuBytes().size() / 2}) {
    ByteStream in(Bytes(dejaVuBytes().begin(), dejaVuBytes().begin() + n));
    // The length is part of the name, so a cut file can't share the face of another cut. Whether a
    // face opens is left unchecked, since that depends on how much of the file is there; the calls
    // just have to return, with a width that isn't negative.
    Font f(in.stream, named("truncated-" + std::to_string(n), 12));
    EXPECT_GE(f.getStringWidth("Hello, world"), 0);
    Picture p;
    blank(p, 60, 20);
    f.renderTextMultiline(p, Rect{0, 0, 60, 20}, "Hello, world", 0xFF000000u, Font::eAlignLeft, 0);
  }
}

TEST(Font, MetricsFollowTheFace) {
  auto f = dejaVu(12);
  ASSERT_NE(f->getRenderCache(), nullptr);
  const DETAIL::FTRenderCache* c = f->getRenderCache();
  EXPECT_EQ(c->getLineHeight(), f->getCharHeight());
  EXPECT_GT(c->getAscent(), 8);
  // The line height has to leave room below the baseline for descenders.
  EXPECT_LT(c->getAscent(), c->getLineHeight());
  // Positions below the baseline are negative, so the underline may touch the baseline but not lie
  // above it.
  EXPECT_LE(c->getUnderlinePosition(), 0);
  EXPECT_GE(c->getUnderlineThickness(), 1);
}

TEST(Font, WidthsOfLinesAndComposedCharacters) {
  auto f = dejaVu(12);
  const int ab = f->getStringWidth("AB"), cde = f->getStringWidth("CDE");
  EXPECT_GT(ab, 0);
  // getStringWidth stops at the line feed, while getStringWidthMultiline takes the widest line;
  // the line feed at the end of the next text adds nothing.
  EXPECT_EQ(f->getStringWidth("AB\nCDE"), ab);
  EXPECT_EQ(f->getStringWidthMultiline("AB\nCDEFG\n"), f->getStringWidth("CDEFG"));
  EXPECT_EQ(f->getStringWidthMultiline("AB\nCDE"), std::max(ab, cde));
  EXPECT_EQ(f->getStringWidth("ABCDE", 2), ab);
  EXPECT_EQ(f->getStringWidth("ABCDE", 0), 0);
  // A length past the text's end stops at its terminator (read no further).
  const char shortText[] = {'A', 'B', 0};
  EXPECT_EQ(f->getStringWidth(shortText, 100), ab);
  // A base letter with a combining mark measures as the composed letter.
  EXPECT_EQ(f->getStringWidth("e\xCC\x81"), f->getStringWidth("\xC3\xA9"));
  // A code point the face lacks is measured and drawn as '?', not as the
  // face's missing-glyph box.
  const char* lacking = "\xF4\x8F\xBF\xBD"; // U+10FFFD, private use
  EXPECT_EQ(f->getStringWidth(lacking), f->getStringWidth("?"));
  Picture p, question;
  blank(p, 30, 30);
  blank(question, 30, 30);
  f->renderTextMultiline(p, Rect{0, 0, 30, 30}, lacking, 0xFF000000u, Font::eAlignLeft, 0);
  f->renderTextMultiline(question, Rect{0, 0, 30, 30}, "?", 0xFF000000u, Font::eAlignLeft, 0);
  // Without this check two blank pictures would pass the comparison below.
  EXPECT_NE(inkBox(p, 0xFFFFFFFFu).right, INT_MIN);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 30; ++x) ASSERT_EQ(p.getPixel(x, y), question.getPixel(x, y)) << x << "," << y;
  // Invalid bytes are stepped over.
  EXPECT_EQ(f->getStringWidth("A\xFF\xFE" "B"), ab);
  // A long text given with a length (not terminated there).
  std::string longText(1000, 'A');
  // Holds because equal letters advance by the same whole number of pixels, with no fraction
  // building up over 300 of them.
  EXPECT_EQ(f->getStringWidth(longText.c_str(), 300), 300 * f->getStringWidth("A"));
}

TEST(Font, BitmapFontWithOneBitGlyphs) {
  auto f = bitmapFont();
  ASSERT_NE(f->getRenderCache(), nullptr) << "BDF fonts open through FreeType";
  EXPECT_EQ(f->getStringWidth("AW."), 6 + 10 + 1);
  // The glyph comes out as full-coverage pixels exactly where its bits are.
  Picture p;
  blank(p, 20, 12);
  const DETAIL::FTCharBitmap* w = f->getRenderCache()->getCharBitmap(U'W');
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(w->width, 9u);
  ASSERT_EQ(w->rows, 7u);
  // The y of 9 is the baseline, not the top. The glyph's first row lies w->top above it and its
  // first column w->left beyond x, as the check below works out.
  f->renderChar(p, 2, 9, *w, 0xFF000000u);
  const char* bits[] = {"100010001", "100010001", "100010001", "100010001", "010101010", "010101010", "001000100"};
  for (int r = 0; r < 7; ++r)
    for (int i = 0; i < 9; ++i)
      EXPECT_EQ(p.getPixel(2 + w->left + i, 9 - w->top + r), bits[r][i] == '1' ? 0xFF000000u : 0xFFFFFFFFu)
          << r << "," << i;
  // A code point the font lacks falls back to '?'.
  EXPECT_EQ(f->getStringWidth("\xE2\x82\xAC"), 6);
}

// When the fallback character is missing as well, the lookup gives null, and measuring and drawing
// must both pass over the character: 6 + 0 + 6 = 12.
TEST(Font, WithoutAQuestionMarkALackingCharacterIsSkipped) {
  auto f = fontFromFile(dataPath("fonts/mono-1bit-no-question.bdf"), named("qz-test-bdf-no-question", 8));
  ASSERT_NE(f->getRenderCache(), nullptr);
  EXPECT_EQ(f->getRenderCache()->getCharBitmap(U'?'), nullptr);
  EXPECT_EQ(f->getRenderCache()->getCharBitmap(U'\u20AC'), nullptr);
  EXPECT_EQ(f->getStringWidth("A\xE2\x82\xAC" "A"), 12); // the euro sign counts nothing
  Picture p, plain;
  blank(p, 30, 12);
  blank(plain, 30, 12);
  f->renderTextMultiline(p, Rect{0, 0, 30, 12}, "A\xE2\x82\xAC" "A", 0xFF000000u, Font::eAlignLeft, 0);
  f->renderTextMultiline(plain, Rect{0, 0, 30, 12}, "AA", 0xFF000000u, Font::eAlignLeft, 0);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 30; ++x) ASSERT_EQ(p.getPixel(x, y), plain.getPixel(x, y)) << x << "," << y;
}

TEST(Font, CharacterPositions) {
  auto f = bitmapFont();
  // "W" is 10 pixels wide, "A" 6.
  struct Case {
    const char* text;
    int x;
    Font::eRounding rounding;
    int want;
  };
  // The result is a byte index. At 7 in a 10 pixel "W", nearest and after give 1 and the character
  // under gives 0; exactly halfway, at 5, nearest stays at 0. "W" covers 0 to 9, so 10 lies in the
  // next letter. In the last case the letter and its mark take three bytes and 6 pixels, so 8
  // falls on the "W" at byte 3. A line feed ends the search.
  const Case cases[] = {
      {"W", 7, Font::eRoundNearest, 1}, {"W", 7, Font::eRoundCharUnder, 0}, {"W", 7, Font::eRoundAfter, 1},
      {"W", 3, Font::eRoundNearest, 0}, {"W", 5, Font::eRoundNearest, 0},   {"W", 0, Font::eRoundAfter, 0},
      {"WA", 10, Font::eRoundCharUnder, 1}, {"WA", 12, Font::eRoundAfter, 2}, {"WA", 99, Font::eRoundNearest, 2},
      {"WA\nW", 99, Font::eRoundNearest, 2}, {"A\xCC\x81W", 8, Font::eRoundCharUnder, 3},
  };
  for (const Case& c : cases) EXPECT_EQ(f->getCharPos(c.text, c.x, c.rounding), c.want) << c.text << " at " << c.x;
}

TEST(Font, HorizontalAlignmentOffsets) {
  auto f = bitmapFont();
  const char* line = "AAAAA.";  // 5 x 6 + 1 = 31 pixels
  ASSERT_EQ(f->getStringWidth(line), 31);
  // 40 - 31 leaves 9 pixels, and half of that is rounded up: (9 + 1) / 2 = 5.
  EXPECT_EQ(f->getHorizontalAlignmentOffset(line, Font::eAlignCenter, 40), 5);
  EXPECT_EQ(f->getHorizontalAlignmentOffset(line, Font::eAlignRight, 40), 9);
  EXPECT_EQ(f->getHorizontalAlignmentOffset(line, Font::eAlignLeft, 40), 0);
  // With both flags set, left wins.
  EXPECT_EQ(f->getHorizontalAlignmentOffset(line, Font::eAlignment(Font::eAlignLeft | Font::eAlignRight), 40), 0);
  // A line as wide as the space or wider gets offset 0, never a negative one.
  EXPECT_EQ(f->getHorizontalAlignmentOffset(line, Font::eAlignRight, 31), 0);
  EXPECT_EQ(f->getHorizontalAlignmentOffset(line, Font::eAlignRight, 20), 0);
  // The first line alone counts: two letters are 12 pixels, and 20 - 12 = 8.
  EXPECT_EQ(f->getHorizontalAlignmentOffset("AA\nAAAAAA", Font::eAlignRight, 20), 8);
}

TEST(Font, BackingScaleMakesALargerCacheOnce) {
  auto f = dejaVu(12);
  const DETAIL::FTRenderCache* one = f->getRenderCache();
  f->setBackingScaleFactor(2.0f);
  const DETAIL::FTRenderCache* two = f->getRenderCache();
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(two->getPixelSize(), 24);
  f->setBackingScaleFactor(2.0f);
  // Pointer equality shows that the cache for a scale is kept and reused, both here and on the way
  // back to 1.
  EXPECT_EQ(f->getRenderCache(), two);
  EXPECT_GT(f->getStringWidth("Hello"), 0);
  f->setBackingScaleFactor(1.0f);
  EXPECT_EQ(f->getRenderCache(), one);
}

TEST(Font, GlyphCoverageBlend) {
  auto f = bitmapFont();
  DETAIL::FTCharBitmap g;
  g.width = 3, g.rows = 1, g.pitch = 3, g.top = 1, g.left = 0;
  g.coverage = {255, 128, 0};
  Picture p;
  blank(p, 3, 1, 0xFF000000u);
  f->renderChar(p, 0, 1, g, 0xFFFFFFFFu);
  // Full coverage of white on black ends one short of white: 255 x 255 / 256, cut down, is 254, or
  // FE.
  EXPECT_EQ(p.getPixel(0, 0), 0xFFFEFEFEu);
  EXPECT_EQ(p.getPixel(2, 0), 0xFF000000u);
  blank(p, 3, 1);
  f->renderChar(p, 0, 1, g, 0xFF000000u);
  // Half coverage of black on white leaves 255 x 128 / 256, cut down to 127, or 7F.
  EXPECT_EQ(p.getPixel(1, 0), 0xFF7F7F7Fu);
  // A colour with alpha 0 leaves the pixel as it was.
  f->renderChar(p, 0, 1, g, 0x00000000u);
  EXPECT_EQ(p.getPixel(1, 0), 0xFF7F7F7Fu);
  // Only inside the clip rectangle, and never outside the picture.
  blank(p, 3, 1);
  p.setClipRect(Rect{1, 0, 3, 1});
  f->renderChar(p, 0, 1, g, 0xFF000000u);
  EXPECT_EQ(p.getPixel(0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(p.getPixel(1, 0), 0xFF7F7F7Fu);
  p.resetClipRect();
  p.setOrigin(QZ::GP::Point{2, 0});
  f->renderChar(p, 0, 1, g, 0xFF000000u);
  // Lies wholly outside the picture and must not write anywhere.
  f->renderChar(p, -10, 50, g, 0xFF000000u);
  // The origin moves the glyph's first, fully covered pixel to x = 2; its other two columns fall
  // off the right edge.
  EXPECT_EQ(p.getPixel(2, 0), 0xFF000000u);
}

TEST(Font, TextStaysInsideItsMeasuredBox) {
  for (int size : {12, 24}) {
    auto f = dejaVu(size);
    const char* text = "Firmware update 0.1.9";
    Picture p;
    blank(p, 400, 100);
    const int w = f->getStringWidth(text), h = f->getCharHeight();
    const Rect box{10, 20, 10 + w, 20 + h};
    // The rectangle runs to 390, well past the measured width, so clipping can't hide ink that
    // overruns on the right.
    f->renderTextMultiline(p, Rect{10, 20, 390, 20 + h}, text, 0xFF000000u, Font::eAlignment(Font::eAlignLeft | Font::eAlignTop), 0);
    const Rect ink = inkBox(p, 0xFFFFFFFFu);
    EXPECT_GE(ink.left, box.left) << size;
    EXPECT_LE(ink.right, box.right) << size;
    EXPECT_GE(ink.top, box.top) << size;
    EXPECT_LE(ink.bottom, box.bottom) << size;
    // Keeps the test from passing with almost nothing drawn, as a tiny ink box would meet the four
    // limits above.
    EXPECT_GT(ink.right - ink.left, w / 2) << size;
  }
}

TEST(Font, AlignmentMovesTheInkByTheOffsets) {
  auto f = dejaVu(12);
  const char* text = "Rescan";
  const Rect box{5, 5, 125, 65};
  const int h = f->getCharHeight();
  const int lineWidth = f->getStringWidth(text);
  // Draws the same text in the same box each time, so the gap between the ink and the text's own
  // edge cancels out when two results are subtracted.
  auto inkFor = [&](unsigned alignment) {
    Picture p;
    blank(p, 130, 70);
    f->renderTextMultiline(p, box, text, 0xFF000000u, Font::eAlignment(alignment), 0);
    return inkBox(p, 0xFFFFFFFFu);
  };
  const Rect leftTop = inkFor(Font::eAlignLeft | Font::eAlignTop);
  const Rect rightTop = inkFor(Font::eAlignRight | Font::eAlignTop);
  // There is no flag for the centre: leaving out left and right centres the text across, and
  // leaving out top and bottom centres it down the box.
  const Rect centreTop = inkFor(Font::eAlignTop);
  const Rect leftBottom = inkFor(Font::eAlignLeft | Font::eAlignBottom);
  const Rect leftBoth = inkFor(Font::eAlignLeft | Font::eAlignBottom | Font::eAlignTop);
  const Rect leftMiddle = inkFor(Font::eAlignLeft);
  EXPECT_EQ(rightTop.left - leftTop.left, box.width() - lineWidth);
  // The horizontal half is rounded up, whereas the vertical half below is rounded down.
  EXPECT_EQ(centreTop.left - leftTop.left, (box.width() - lineWidth + 1) / 2);
  EXPECT_EQ(leftBottom.top - leftTop.top, box.height() - h);
  EXPECT_EQ(leftBoth, leftBottom) << "bottom wins over top";
  EXPECT_EQ(leftMiddle.top - leftTop.top, (box.height() - h) / 2);
}

TEST(Font, MultilineTextStacksLines) {
  auto f = dejaVu(12);
  const int h = f->getCharHeight();
  const std::string text = "One\nTwo\nThree";
  Picture centred, top;
  blank(centred, 100, 3 * h + 10);
  blank(top, 100, 3 * h + 10);
  const Rect box{0, 5, 100, 5 + 3 * h};
  // Three lines centred in a box of exactly their height start at the top.
  f->renderTextMultiline(centred, box, text, 0xFF000000u, Font::eAlignLeft, 0);
  f->renderTextMultiline(top, box, text, 0xFF000000u, Font::eAlignment(Font::eAlignLeft | Font::eAlignTop), 0);
  EXPECT_TRUE(samePixels(centred, top));
  // Each line looks the same as that line drawn alone one line height lower.
  Picture second;
  blank(second, 100, 3 * h + 10);
  f->renderTextMultiline(second, Rect{0, 5 + h, 100, 5 + 2 * h}, "Two", 0xFF000000u,
                         Font::eAlignment(Font::eAlignLeft | Font::eAlignTop), 0);
  for (int y = 5 + h; y < 5 + 2 * h; ++y)
    for (int x = 0; x < 100; ++x) ASSERT_EQ(top.getPixel(x, y), second.getPixel(x, y)) << x << "," << y;
  // Consecutive line feeds give empty lines; line spacing moves the next line.
  Picture gap, spaced;
  blank(gap, 100, 4 * h);
  blank(spaced, 100, 4 * h);
  f->renderTextMultiline(gap, Rect{0, 0, 100, 4 * h}, "A\n\nB", 0xFF000000u,
                         Font::eAlignment(Font::eAlignLeft | Font::eAlignTop), 0);
  // The extra spacing of h puts "B" two line heights down, exactly where the empty line puts it in
  // the first picture.
  f->renderTextMultiline(spaced, Rect{0, 0, 100, 4 * h}, "A\nB", 0xFF000000u,
                         Font::eAlignment(Font::eAlignLeft | Font::eAlignTop), h);
  EXPECT_TRUE(samePixels(gap, spaced));
}

TEST(Font, RenderingClipsToTheBoxAndRestoresTheClip) {
  auto f = dejaVu(12);
  const std::string text = "WWWWWWWWWWWWWWWWWWWW\nWWWWWWWWWWWW\nWWWWWWWWWW";
  Picture p;
  blank(p, 200, 60);
  // Wider than the text box, so the drawing has to narrow the clip for its own use and then put
  // this one back.
  p.setClipRect(Rect{0, 0, 150, 60});
  const Rect box{20, 10, 90, 30};
  f->renderTextMultiline(p, box, text, 0xFF000000u, Font::eAlignment(Font::eAlignLeft | Font::eAlignTop), 0);
  const Rect ink = inkBox(p, 0xFFFFFFFFu);
  EXPECT_GE(ink.left, box.left);
  EXPECT_LE(ink.right, box.right);
  EXPECT_GE(ink.top, box.top);
  EXPECT_LE(ink.bottom, box.bottom);
  EXPECT_TRUE(p.isClipping());
  EXPECT_EQ(p.getClipRect(), (Rect{0, 0, 150, 60}));
  p.resetClipRect();
  f->renderTextMultiline(p, box, text, 0xFF000000u, Font::eAlignLeft, 0);
  // With no clip set beforehand, none may be left behind.
  EXPECT_FALSE(p.isClipping());
  // Empty box or text draws nothing.
  blank(p, 50, 50);
  f->renderTextMultiline(p, Rect{10, 10, 10, 40}, "W", 0xFF000000u, Font::eAlignLeft, 0);
  f->renderTextMultiline(p, Rect{0, 0, 50, 50}, "", 0xFF000000u, Font::eAlignLeft, 0);
  EXPECT_EQ(inkBox(p, 0xFFFFFFFFu).right, INT_MIN);
}

TEST(Font, UnderlineIsDrawnUnderTheGlyphs) {
  auto plain = dejaVu(16), underlined = dejaVu(16, Font::CreateData::eUnderline);
  ASSERT_TRUE(underlined->hasUnderline());
  Picture a, b;
  blank(a, 120, 40);
  blank(b, 120, 40);
  const Rect box{4, 4, 116, 36};
  plain->renderTextMultiline(a, box, "ocean", 0xFF000000u, Font::eAlignLeft, 0);
  underlined->renderTextMultiline(b, box, "ocean", 0xFF000000u, Font::eAlignLeft, 0);
  const Rect ia = inkBox(a, 0xFFFFFFFFu), ib = inkBox(b, 0xFFFFFFFFu);
  EXPECT_GT(ib.bottom, ia.bottom);
  // The underline row runs across the whole measured width.
  const int y = ib.bottom - 1;
  int dark = 0;
  for (int x = 0; x < 120; ++x) dark += b.getPixel(x, y) == 0xFF000000u;
  EXPECT_EQ(dark, plain->getStringWidth("ocean"));
}

} // namespace

namespace {

TEST(StringCropper, CropsWithTheFontsWidths) {
  auto f = bitmapFont();
  // "A" is 6 pixels wide, "." 1.
  QZ::UIA::StringCropper copy;
  // The default mode leaves the text alone even though 36 pixels don't fit into 10.
  EXPECT_EQ(copy.cropString("AAAAAA", *f, 10), "AAAAAA");
  QZ::UIA::StringCropper append(QZ::GP::StringCropper::eCropAppend, "..");
  // Three letters and two dots are 18 + 2 = 20 and just fit. One pixel less leaves room for two
  // letters, 12 + 2 = 14.
  EXPECT_EQ(append.cropString("AAAAAA", *f, 20), "AAA..");
  EXPECT_EQ(append.cropString("AAAAAA", *f, 19), "AA..");
  // The text's 18 pixels fit as they are, so no dots are added, although with them it would fill
  // all 20.
  EXPECT_EQ(append.cropString("AAA", *f, 20), "AAA");
  EXPECT_EQ(append.cropString("", *f, 20), "");
  QZ::UIA::StringCropper prepend(QZ::GP::StringCropper::eCropPrepend, ".");
  // The whole text is 28 pixels. Taking letters off the front, dropping the "W" leaves 18, and the
  // dot makes it exactly 19.
  EXPECT_EQ(prepend.cropString("WAAA", *f, 19), ".AAA");
}

} // namespace
