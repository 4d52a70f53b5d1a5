// The drawing cache and the panel drawer: state-dependent values, palettes,
// "no" values, pictures, dye masks and texts, checked against pixels worked
// out from the rules by hand.

#include "StylePanel.h"
#include "VwkTestSupport.h"

#include <vwk/Canvas.h>
#include <vwk/DrawingCache.h>
#include <vwk/PaintContext.h>
#include <vwk/PanelDrawer.h>

#include <uia/Font.h>

#include <boost/filesystem.hpp>

#include <cstdlib>

namespace {

using namespace vwktest;
namespace fs = boost::filesystem;
using QZ::GP::Point;
using QZ::GP::Rect;
using QZ::GP::Region;
using QZ::VWK::BackgroundDrawingCanvas;
using QZ::VWK::PaintContext;
using QZ::VWK::PanelDrawer;
using QZ::VWK::Widget;

// Canvases are cleared to this grey, and inkBox takes it as the reference: a pixel counts as drawn
// when its colour differs from it.
constexpr std::uint32_t kBack = 0xFF808080u;
constexpr std::uint32_t kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u, kBlue = 0xFF0000FFu;

using Panel = vwktest::StylePanel;

// Writes a small skin of three pictures to a temporary directory, starts the library on it and
// gives the pane a 100 x 60 root. The tests set geometry by hand and call onPaint through paint(),
// so the pane's own paint pass plays no part in what they check.
class Drawing : public ::testing::Test {
protected:
  void SetUp() override {
    registerDefaultFont();
    // unique_path replaces the percent signs with random hex digits, so runs side by side get
    // directories of their own. canonical() resolves symbolic links in the temporary path first.
    m_skin = fs::canonical(fs::temp_directory_path()) / fs::unique_path("vwk-draw-%%%%-%%%%");
    fs::create_directories(m_skin / "pictures");
    // Unequal sides, 4 x 3, so that a swapped width and height would show in the rectangles of
    // PictureAndMargins.
    write("blue.tga", tga32(4, 3, [](int, int) { return kBlue; }));
    // One green pixel inside a blue ring one pixel wide, which fits the "fixed: 1" of the
    // nine-patch test: the ring is the border and the centre is what gets stretched.
    write("nine.tga", tga32(3, 3, [](int x, int y) { return (x == 1 && y == 1) ? kGreen : kBlue; }));
    write("mask.tga", tga32(4, 4, [](int, int) { return 0xFF000000u; }));
    ::setenv("QZ_SKIN_DIR", m_skin.c_str(), 1);
    // The directory and this switch are set before init() and undone after deInit(), so the
    // library sees one setting for as long as it runs.
    QZ::VWK::Lib::setSearchSkinDirectory(true);
    ASSERT_TRUE(QZ::VWK::Lib::init());
    root = std::make_shared<Panel>("Root");
    pane.setRoot(root, "root");
    place(*root, Rect{0, 0, 100, 60});
  }
  void TearDown() override {
    // The widgets go before the library: the pane lets go of its root, then the fixture drops its
    // own reference, and deInit() follows.
    pane.setRoot(nullptr, "");
    root.reset();
    QZ::VWK::Lib::deInit();
    QZ::VWK::Lib::setSearchSkinDirectory(false);
    ::unsetenv("QZ_SKIN_DIR");
    fs::remove_all(m_skin);
  }
  void write(const char* name, const std::string& bytes) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // picture is complete on disk before init() runs.
    std::ofstream((m_skin / "pictures" / name).string(), std::ios::binary) << bytes;
  }
  static void place(Widget& w, const Rect& r) {
    // A Rect holds edges, not sizes: {10, 10, 30, 20} gives position (10, 10) and size 20 x 10.
    // The clip rectangle is set to the same area, in absolute coordinates.
    w.setAbsolutePos(Point{r.left, r.top});
    w.setSize(Point{r.width(), r.height()});
    w.setClipRect(r);
  }
  std::shared_ptr<Panel> panel(const char* sheetText, const Rect& where, const char* style = nullptr) {
    // The tables rely on the new text taking the place of the old: in PanelColours the second case
    // expects plain red although the first one defined palette2-color0 for the root.
    QZ::VWK::StyleSheetManager::get().getDefaultSheet().createDirect(sheetText);
    auto p = std::make_shared<Panel>();
    root->insertChildWidget(p, "p");
    // The style name has to be set before the cache is refilled below, because the cache holds
    // copies of the values that match at that moment.
    if (style) p->setStyle(style);
    place(*p, where);
    // What the style pass does for painting: refill the drawing cache.
    QZ::VWK::StyleSheetManager::get().getDrawingCache(*p).rebuildCache();
    return p;
  }
  // Paints the widget into a fresh 100 x 60 canvas, all of it invalid.
  std::unique_ptr<BackgroundDrawingCanvas> paint(Widget& w, float scale = 1.0f) {
    auto c = std::make_unique<BackgroundDrawingCanvas>();
    // The size is given in unscaled units and the picture is in pixels, so tests that paint at
    // scale 2 look up their pixels at doubled coordinates.
    c->setBackingScaleFactor(scale);
    c->onSize(Point{100, 60});
    c->clear(kBack);
    pane.setBackingScaleFactor(scale);
    Region all(Rect{0, 0, 100, 60});
    // The origin moves to the widget's corner for onPaint, while the invalid region and the clip
    // rectangle stay in canvas coordinates.
    c->setOrigin(w.getAbsolutePos());
    PaintContext ctx(*c, all, w.getClipRect());
    w.onPaint(ctx);
    c->resetOrigin();
    return c;
  }
  // Every pixel of the rectangle has the colour and none outside it.
  static void expectOnly(const QZ::UIA::Picture& pic, const Rect& r, std::uint32_t colour) {
    // Neither check is enough alone. The box shows that nothing was drawn outside r; the count,
    // 200 for {10, 10, 30, 20}, shows that the colour fills the box without holes.
    EXPECT_EQ(inkBox(pic, kBack), r);
    EXPECT_EQ(countPixels(pic, colour), r.width() * r.height());
  }

  fs::path m_skin;
  TestPane pane;
  std::shared_ptr<Panel> root;
};

TEST_F(Drawing, StateRulesComeFirst) {
  auto p = panel("Panel { background-color: rgb(255, 0, 0); } Panel:down { background-color: rgb(0, 255, 0); }",
                 Rect{10, 10, 30, 20});
  expectOnly(paint(*p)->getPicture(), Rect{10, 10, 30, 20}, kRed);
  // The cache is not rebuilt by the test between the two paints, so the colour for the pressed
  // state must already be known and be chosen while painting. The press is set up with both the
  // down widget and the held button.
  pane.setDownWidget(p.get());
  pane.setButtonHeld(1, true);
  expectOnly(paint(*p)->getPicture(), Rect{10, 10, 30, 20}, kGreen);
  pane.setButtonHeld(1, false);
}

TEST_F(Drawing, PanelColours) {
  struct Case {
    const char* name;
    const char* sheet;
    const char* style;
    std::uint32_t fill; // 0: nothing drawn
    std::uint32_t border;
  };
  // With "background-color-palette: 2" the fill comes from palette2-color0 of the root's rule.
  // When the root has no such value, the panel's own background-color is used, hence blue in the
  // first case and red in the second.
  const std::vector<Case> cases = {
      {"palette from the root", "Panel { background-color: rgb(255, 0, 0); background-color-palette: 2; } "
                                "Root { palette2-color0: rgb(0, 0, 255); }",
       nullptr, kBlue, 0},
      {"palette without a root rule: own colour", "Panel { background-color: rgb(255, 0, 0); background-color-palette: 2; }",
       nullptr, kRed, 0},
      {"\"no\" in a more specific rule: no fill",
       "Panel { background-color: rgb(255, 0, 0); } Panel.off { background-color: no; }", "off", 0, 0},
      {"border only", "Panel { background-border-color: rgb(0, 255, 0); }", nullptr, 0, kGreen},
      {"fill and border", "Panel { background-color: rgb(255, 0, 0); background-border-color: rgb(0, 255, 0); }",
       nullptr, kRed, kGreen},
      {"transparent fill is skipped", "Panel { background-color: rgba(255, 0, 0, 0); }", nullptr, 0, 0},
  };
  const Rect where{10, 10, 30, 20};
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto p = panel(tc.sheet, where, tc.style);
    auto c = paint(*p);
    const int area = where.width() * where.height();
    // Pixels in a border one pixel wide, with the corners counted once. For the 20 x 10 rectangle
    // that is 2 * 20 + 2 * 8 = 56, which leaves 200 - 56 = 144 for the fill.
    const int rim = 2 * where.width() + 2 * (where.height() - 2);
    if (tc.fill == 0 && tc.border == 0) {
      EXPECT_TRUE(inkBox(c->getPicture(), kBack).isEmpty());
    } else {
      // The box equals the widget's rectangle for a border too, so the border lies inside the
      // widget's area and covers the outermost fill pixels.
      EXPECT_EQ(inkBox(c->getPicture(), kBack), where);
      if (tc.fill) {
        EXPECT_EQ(countPixels(c->getPicture(), tc.fill), tc.border ? area - rim : area);
      }
      if (tc.border) {
        EXPECT_EQ(countPixels(c->getPicture(), tc.border), rim);
      }
    }
    root->clearChildren();
  }
}

TEST_F(Drawing, PictureAndMargins) {
  struct Case {
    const char* name;
    const char* sheet;
    // Edges on the canvas. The 4 x 3 picture starts at (10 + 3, 10 + 2) and so covers {13, 12, 17,
    // 15}; without the margins it starts at (10, 10), and a displacement of (5, 1) moves the first
    // result to {18, 13, 22, 16}.
    Rect blue; // where the blue pixels are
  };
  // The widget at (10, 10), 30 x 20, inner margins left 3 and top 2.
  const std::vector<Case> cases = {
      {"inside the margins", "Panel { image: url(\"blue.tga\"); }", {13, 12, 17, 15}},
      {"including the margins", "Panel { image: url(\"blue.tga\"); picture-includes-margin: true; }",
       {10, 10, 14, 13}},
      {"moved by the displacement", "Panel { image: url(\"blue.tga\"); relative-left: 5; relative-top: 1; }",
       {18, 13, 22, 16}},
      {"\"no\" hides the picture", "Panel { image: url(\"blue.tga\"); } Panel.off { image: no; }", {0, 0, 0, 0}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The style is picked by the case's name: a name containing no" gets "off", which applies to
    // the last case. Renaming a case can therefore change what it paints.
    auto p = panel(tc.sheet, Rect{10, 10, 40, 30}, std::string(tc.name).find("no\"") != std::string::npos ? "off" : nullptr);
    p->setMargin({3, 2, 0, 0});
    auto c = paint(*p);
    if (tc.blue.isEmpty())
      EXPECT_EQ(countPixels(c->getPicture(), kBlue), 0);
    else
      expectOnly(c->getPicture(), tc.blue, kBlue);
    root->clearChildren();
  }
}

TEST_F(Drawing, NinePatchStretchedAtEachScale) {
  for (float s : {1.0f, 2.0f}) {
    SCOPED_TRACE(s);
    auto p = panel("Panel { image: url(\"nine.tga\"); fixed: 1; }", Rect{10, 10, 30, 20});
    auto c = paint(*p, s);
    const auto& pic = c->getPicture();
    // Pixels per unit. Widget coordinates are multiplied by it, so at scale 2 the rectangle {10,
    // 10, 30, 20} is expected at {20, 20, 60, 40}.
    const int px = static_cast<int>(s);
    // Border ring blue (its width scaled with the borders), the inside green.
    EXPECT_EQ(pic.getPixel(10 * px, 10 * px), kBlue);
    EXPECT_EQ(pic.getPixel(20 * px, 15 * px), kGreen);
    // The last pixel inside the far corner, since right and bottom edges are exclusive: (29, 19)
    // at scale 1 and (59, 39) at scale 2.
    EXPECT_EQ(pic.getPixel(30 * px - 1, 20 * px - 1), kBlue);
    EXPECT_EQ(inkBox(pic, kBack), (Rect{10 * px, 10 * px, 30 * px, 20 * px}));
    root->clearChildren();
  }
}

TEST_F(Drawing, DyeMaskFollowsThePictureDisplacement) {
  const char* sheet = "Panel { dye-mask: url(\"mask.tga\"); fixed: 1; dye-color: rgb(255, 0, 0); relative-left: 5; "
                      "foreground-relative-left: 9; }";
  // The mask stretched over the widget (20 x 4), moved 5 to the right, cut
  // by the widget's clip rectangle.
  auto p = panel(sheet, Rect{10, 10, 30, 14});
  // Moved by 5, the mask would span x 15 to 35, and the clip rectangle ends it at 30. The 9 in the
  // sheet displaces the text and must not count here, or the left edge would be 19.
  expectOnly(paint(*p)->getPicture(), Rect{15, 10, 30, 14}, kRed);
  root->clearChildren();
  // Without a dye colour (alpha 0) the mask changes nothing.
  auto q = panel("Panel { dye-mask: url(\"mask.tga\"); fixed: 1; }", Rect{10, 10, 30, 14});
  EXPECT_TRUE(inkBox(paint(*q)->getPicture(), kBack).isEmpty());
}

TEST_F(Drawing, TextColourAlignmentAndCropping) {
  const Rect where{0, 0, 100, 40};
  struct Case {
    const char* name;
    const char* sheet;
    std::function<void(const Rect& ink)> check;
  };
  // The word "middle" is not a known keyword. getVerticalAlignment answers 4096 for such a word,
  // the number that stands for left on the horizontal axis, and the text ends up on the left
  // although the sheet says right.
  const std::vector<Case> cases = {
      {"foreground 0 draws no text", "Panel { foreground-color: rgba(0, 0, 0, 0); }",
       [](const Rect& ink) { EXPECT_TRUE(ink.isEmpty()); }},
      {"right and centred", "Panel { foreground-color: rgb(0, 0, 0); horizontal-alignment: right; vertical-alignment: center; }",
       [](const Rect& ink) { EXPECT_GE(ink.right, 95); EXPECT_GT(ink.top, 5); }},
      {"a misspelt vertical word makes it left-aligned",
       "Panel { foreground-color: rgb(0, 0, 0); horizontal-alignment: right; vertical-alignment: middle; }",
       [](const Rect& ink) { EXPECT_LE(ink.left, 3); }},
      {"the text displacement moves the text",
       "Panel { foreground-color: rgb(0, 0, 0); foreground-relative-left: 20; }",
       [](const Rect& ink) { EXPECT_GE(ink.left, 20); EXPECT_LE(ink.left, 23); }},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto p = panel(tc.sheet, where);
    // The text is a member of the panel and not a sheet value, so it can be set after panel() has
    // filled the cache.
    p->m_text = "Hello";
    tc.check(inkBox(paint(*p)->getPicture(), kBack));
    root->clearChildren();
  }
}

TEST_F(Drawing, LongTextIsCroppedToTheInnerWidth) {
  for (float s : {1.0f, 2.0f}) {
    SCOPED_TRACE(s);
    auto p = panel("Panel { foreground-color: rgb(0, 0, 0); }", Rect{0, 0, 60, 20});
    // Margins of 4 on the left and right leave 52 of the 60 units, from 4 to 56. At scale 2 the
    // ink must stay between pixels 8 and 112.
    p->setMargin({4, 0, 4, 0});
    p->m_text = "A rather long text that does not fit";
    const auto c = paint(*p, s);
    const Rect ink = inkBox(c->getPicture(), kBack);
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_LE(ink.right, static_cast<int>(56 * s));
    EXPECT_GE(ink.left, static_cast<int>(4 * s));
    // The width goes in unscaled, 52, together with the scale, while getStringWidth below measures
    // in pixels: the cropped text may be 52 wide at scale 1 and 104 at scale 2.
    const std::string shown = p->m_drawer.getCroppedString(s, p->m_text, 52);
    EXPECT_LT(shown.size(), p->m_text.size());
    const QZ::UIA::Font* f = p->m_drawer.getFont(*p);
    ASSERT_NE(f, nullptr);
    EXPECT_LE(f->getStringWidth(shown.c_str()), static_cast<int>(52 * s));
    root->clearChildren();
  }
}

TEST_F(Drawing, CacheFollowsTheStylePass) {
  auto p = panel("Panel { background-color: rgb(255, 0, 0); }", Rect{0, 0, 10, 10});
  auto& manager = QZ::VWK::StyleSheetManager::get();
  // Taken while p is alive, so the number includes its cache; the check after p is gone expects
  // one less.
  const std::size_t caches = manager.getDrawingCacheCount();
  manager.getDefaultSheet().createDirect("Panel { background-color: rgb(0, 0, 255); }");
  EXPECT_EQ(paint(*p)->getPicture().getPixel(0, 0), kRed) << "values are copies until the style pass";
  p->onStyleSheetChanged();
  EXPECT_EQ(paint(*p)->getPicture().getPixel(0, 0), kBlue);
  root->clearChildren();
  // clearChildren() gave up the tree's reference, and this drops the last one. The widget is
  // destroyed here, and its cache entry goes with it.
  p.reset();
  EXPECT_EQ(manager.getDrawingCacheCount(), caches - 1) << "erased with the widget";
  // A cache made by a paint before any style pass is empty: the defaults.
  auto fresh = std::make_shared<Panel>();
  root->insertChildWidget(fresh, "fresh");
  place(*fresh, Rect{0, 0, 10, 10});
  EXPECT_TRUE(inkBox(paint(*fresh)->getPicture(), kBack).isEmpty());
  const QZ::VWK::DrawingCache& dc = manager.getDrawingCache(*fresh);
  // 0x1000 is 4096, the value of "left". The vertical default 0 is the value of "center", unlike
  // the 4096 that an unknown vertical word gives.
  EXPECT_EQ(dc.getHorizontalAlignment(), 0x1000);
  EXPECT_EQ(dc.getVerticalAlignment(), 0);
  EXPECT_EQ(dc.getFont(), QZ::VWK::ManagerContainer::get()->getFont(QZ::VWK::ManagerContainer::getDefaultFontData()));
  EXPECT_TRUE(dc.getPicture().isEmpty());
}

TEST_F(Drawing, BuiltInSheetLook) {
  // The manager's own sheet: light grey with a mid-grey border, darker when
  // pressed, lighter under the mouse.
  QZ::VWK::Lib::deInit();
  ASSERT_TRUE(QZ::VWK::Lib::init());
  // The root made before the restart is released and a new one takes its place, so the tree holds
  // no widget from the earlier run of the library.
  pane.setRoot(nullptr, "");
  root = std::make_shared<Panel>("Root");
  pane.setRoot(root, "root");
  place(*root, Rect{0, 0, 100, 60});
  auto p = std::make_shared<Panel>();
  root->insertChildWidget(p, "p");
  place(*p, Rect{10, 10, 30, 20});
  // The style pass is called directly because panel() would first load a sheet of its own over the
  // built-in one.
  p->onStyleSheetChanged();
  auto c = paint(*p);
  EXPECT_EQ(c->getPicture().getPixel(15, 15), 0xFFC0C0C0u);
  EXPECT_EQ(c->getPicture().getPixel(10, 10), 0xFF808080u);
  pane.setOverWidget(p.get());
  EXPECT_EQ(paint(*p)->getPicture().getPixel(15, 15), 0xFFD0D0D0u);
  // Hover is taken away before the press, so the darker colour is checked for the pressed state
  // alone.
  pane.setOverWidget(nullptr);
  pane.setDownWidget(p.get());
  pane.setButtonHeld(1, true);
  EXPECT_EQ(paint(*p)->getPicture().getPixel(15, 15), 0xFFB0B0B0u);
  pane.setButtonHeld(1, false);
}

} // namespace
