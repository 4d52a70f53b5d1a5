// Layout: stacking in the four directions with margins and spacing, size
// limits, positions and sizes from the sheet, clip rectangles, paint order,
// and the text-alignment keywords.

#include "PaneTestSupport.h"

#include <vwk/Bar.h>
#include <vwk/Button.h>
#include <vwk/Label.h>
#include <vwk/Layout.h>
#include <vwk/StyleSheetErrorsLogSource.h>

#include <boost/filesystem.hpp>

namespace {

using namespace vwktest;
using QZ::GP::Point;
using QZ::GP::Rect;
using QZ::VWK::Bar;
using QZ::VWK::Margin;
using QZ::VWK::Widget;
namespace V = QZ::VWK;

class Layout : public PaneTest {};

// Gives "x,y WxH". The position is relative to the parent's client area, so the parent's inner
// margins are not in it. As one string, a mismatch prints both geometries in readable form.
std::string geometry(const Widget& w) {
  return std::to_string(w.getPos().x) + "," + std::to_string(w.getPos().y) + " " + std::to_string(w.getSize().x) +
         "x" + std::to_string(w.getSize().y);
}

// A 100 x 60 Bar with inner margins 5, 4, 3, 2 and spacing 5 stacks three
// children of minimum sizes 10 x 8, 20 x 12 and 30 x 16, outer margins 2.
TEST_F(Layout, StackingInEveryDirection) {
  start("Bar.S { width: 100; height: 60; margin-left: 5; margin-top: 4; margin-right: 3; margin-bottom: 2; "
        "spacing: 5; }"
        "Rec { outer-margin: 2; }"
        "*#c1 { min-width: 10; min-height: 8; } *#c2 { min-width: 20; min-height: 12; }"
        "*#c3 { min-width: 30; min-height: 16; }");
  struct Case {
    V::eWidgetAlignment direction;
    // Geometries of c1, c2 and c3 in that order, whichever way the bar stacks. Bottom to top, c1
    // ends at 60 - 2 - 2 = 56 and starts at 48; c2 ends 2 + 5 + 2 = 9 higher, at 39, and starts at
    // 27.
    std::vector<std::string> expected;
  };
  // The client area is 100 - 5 - 3 = 92 wide and 60 - 4 - 2 = 54 high. Left to right, a child is
  // 54 - 2 * 2 = 50 high. The first spans x 2 to 12, and the next starts after two outer margins
  // and the spacing: 12 + 2 + 5 + 2 = 21.
  const std::vector<Case> cases = {
      {V::eAlignLeftToRight, {"2,2 10x50", "21,2 20x50", "50,2 30x50"}},
      {V::eAlignTopToBottom, {"2,2 88x8", "2,19 88x12", "2,40 88x16"}},
      // The bottom edge starts at height - inner bottom, not - inner top - inner bottom.
      {V::eAlignBottomToTop, {"2,48 88x8", "2,27 88x12", "2,2 88x16"}},
      // The right edge starts at width - inner right: the first child ends at 97.
      {V::eAlignRightToLeft, {"85,2 10x50", "56,2 20x50", "17,2 30x50"}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(static_cast<int>(tc.direction));
    auto bar = std::make_shared<Bar>();
    bar->style(tc.direction, "S");
    root->insertChildWidget(bar, "bar");
    std::vector<std::shared_ptr<Recorder>> kids;
    for (int i = 1; i <= 3; ++i) {
      kids.push_back(rec());
      // The ids c1 to c3 tie the children to the minimum sizes in the sheet, so they must be given
      // in this order for the expected lists to fit.
      bar->insertChildWidget(kids.back(), "c" + std::to_string(i));
    }
    update();
    std::vector<std::string> got;
    for (auto& k : kids) got.push_back(geometry(*k));
    EXPECT_EQ(got, tc.expected);
    // The bar itself sits at the root's origin, so the absolute position is its left and top inner
    // margins plus the child's own position.
    EXPECT_EQ(kids[0]->getAbsolutePos(), (Point{5 + kids[0]->getPos().x, 4 + kids[0]->getPos().y}))
        << "children sit in the client area";

    // An inactive child is skipped and keeps its place; back, the bar realigns.
    const std::string kept = geometry(*kids[1]);
    // Left to right, the third child then moves from x 50 to 21, the place the second one had. The
    // hidden child still reports its old geometry, so its position says nothing about whether it
    // is laid out.
    kids[1]->setActive(false);
    update();
    EXPECT_EQ(geometry(*kids[1]), kept);
    EXPECT_FALSE(kids[1]->isShown());
    EXPECT_NE(geometry(*kids[2]), tc.expected[2]) << "the third moves up";
    kids[1]->setActive(true);
    update();
    got.clear();
    for (auto& k : kids) got.push_back(geometry(*k));
    EXPECT_EQ(got, tc.expected);
    // Removes the bar so that the next direction is laid out in a root without siblings.
    root->clearChildren();
  }
}

TEST_F(Layout, SizesAndPositionsFromTheSheet) {
  start("Bar.S { width: 100; height: 60; }"
        "*#limits { min-width: 30; max-width: 20; min-height: 5; }"
        "*#fixed { width: 100; height: 7; }"
        "*#placed { x: 10; height: 9; }"
        "*#margins { margin: 3; margin-left: 7; outer-margin: 1; outer-margin-bottom: 4; height: 10; }");
  auto bar = std::make_shared<Bar>();
  bar->style(V::eAlignTopToBottom, "S");
  root->insertChildWidget(bar, "bar");
  // In the 100 wide bar, limits is arranged 100 wide and cut to its maximum of 20, although its
  // minimum is 30. The width of fixed equals the arranged one at first, so only the narrower bar
  // further down tells the two apart.
  auto limits = rec(), fixed = rec(), placed = rec(), margins = rec();
  bar->insertChildWidget(limits, "limits");
  bar->insertChildWidget(fixed, "fixed");
  bar->insertChildWidget(placed, "placed");
  bar->insertChildWidget(margins, "margins");
  update();
  EXPECT_EQ(limits->getSize().x, 20) << "a maximum below the minimum wins";
  EXPECT_EQ(fixed->getSize().x, 100) << "\"width\" holds against the arranged width of 100 - 0";
  // x without y: (10, 0), no longer stacked; the width is the one the first
  // stacking gave it (the parent arranges before its children's style pass).
  EXPECT_EQ(geometry(*placed), "10,0 100x9");
  // A right margin of 20 narrows the client area to 80. Now fixed keeps its 100 against the
  // arrangement, and placed keeps its earlier width because it is no longer arranged at all.
  bar->setMargin(Margin{0, 0, 20, 0});
  update();
  EXPECT_EQ(geometry(*placed), "10,0 100x9") << "the parent's arrangement leaves it alone";
  EXPECT_EQ(fixed->getSize().x, 100);
  EXPECT_EQ(limits->getSize().x, 20);
  EXPECT_TRUE(placed->isNoAlign());
  // The general property fills the four sides and the one for a single side overrides it: "margin:
  // 3" with "margin-left: 7" gives {7, 3, 3, 3}, in the order left, top, right, bottom.
  EXPECT_EQ(margins->getMargin(), (Margin{7, 3, 3, 3}));
  EXPECT_EQ(margins->getOuterMargin(), (Margin{1, 1, 1, 4}));
  // The y is 5 + 7 plus its own outer margin of 1, since placed takes up no room in the stack. The
  // width is 80 - 1 - 1 = 78.
  EXPECT_EQ(geometry(*margins), "1,13 78x10") << "stacked after limits (5 high) and fixed (7 high)";
}

TEST_F(Layout, ClipRectanglesAndHitTesting) {
  start("*#p { x: 150; y: 50; width: 100; height: 100; margin: 10; }"
        "*#in { x: 0; y: 0; width: 20; height: 20; } *#out { x: 200; y: 0; width: 20; height: 20; }"
        "*#empty { x: 5; y: 5; width: 0; height: 20; }");
  auto p = rec(), in = rec(), out = rec(), empty = rec();
  root->insertChildWidget(p, "p");
  p->insertChildWidget(in, "in");
  p->insertChildWidget(out, "out");
  p->insertChildWidget(empty, "empty");
  update();
  // The widget would reach from 150 to 250 and from 50 to 150, and the 200 x 100 root cuts both.
  // Its client area starts 10 further in, which puts the child in at (160, 60).
  EXPECT_EQ(str(p->getClipRect()), "150,50,200,100") << "cut by the root";
  EXPECT_EQ(str(in->getClipRect()), "160,60,180,80");
  // At x 160 + 200 = 360 the child lies wholly outside. Such a clip rectangle becomes all zeros
  // instead of keeping a position, and so does that of a widget without width.
  EXPECT_EQ(str(out->getClipRect()), "0,0,0,0");
  EXPECT_EQ(str(empty->getClipRect()), "0,0,0,0");
  // Moving the parent moves the children's clip rectangles (clip updated).
  p->setPos(Point{100, 0});
  update();
  EXPECT_EQ(str(in->getClipRect()), "110,10,130,30");
  // Without event data there is no mouse position, and the lookup answers with no target.
  EXPECT_EQ(pane.filterMouseEventAndLocateTarget(1002, nullptr).second, nullptr);
  QZ::UIA::MouseEventData d;
  d.position = {115, 15};
  EXPECT_EQ(pane.filterMouseEventAndLocateTarget(1002, &d).second, in.get());
  // Inside p, which now starts at (100, 0), but before its client area at (110, 10), where the
  // children begin.
  d.position = {105, 5};
  EXPECT_EQ(pane.filterMouseEventAndLocateTarget(1002, &d).second, p.get()) << "the margin belongs to the parent";
}

// The z-index orders painting and hit testing; ties keep insertion order.
TEST_F(Layout, ZIndexOrdersHitsAndPaint) {
  // low is inserted first, so by insertion order high would cover it. The z-index of 2 against
  // none has to reverse that, both for the hit and in the ordered list, whose last entry is the
  // topmost.
  start("*#low { x: 0; y: 0; width: 50; height: 50; z-index: 2; } *#high { x: 0; y: 0; width: 50; height: 50; }");
  auto low = rec(), high = rec();
  root->insertChildWidget(low, "low");
  root->insertChildWidget(high, "high");
  update();
  QZ::UIA::MouseEventData d;
  d.position = {10, 10};
  EXPECT_EQ(pane.filterMouseEventAndLocateTarget(1002, &d).second, low.get()) << "z-index 2 lies on top";
  ASSERT_EQ(root->getZOrderedChildren().size(), 2u);
  EXPECT_EQ(root->getZOrderedChildren().back(), low);
}

TEST_F(Layout, PaintBeforeOrAfterChildren) {
  start("*#front { draw_foreground: true; } *#back { draw_foreground: false; }");
  auto front = rec(), back = rec(), plain = rec();
  root->insertChildWidget(front, "front");
  root->insertChildWidget(back, "back");
  root->insertChildWidget(plain, "plain");
  update();
  // Both flags are checked on front and back because setting one has to clear the other.
  EXPECT_TRUE(front->hasFlags(Widget::ePaintAfterChildren));
  EXPECT_FALSE(front->hasFlags(Widget::ePaintBeforeChildren));
  EXPECT_TRUE(back->hasFlags(Widget::ePaintBeforeChildren));
  EXPECT_FALSE(back->hasFlags(Widget::ePaintAfterChildren));
  EXPECT_TRUE(plain->hasFlags(Widget::ePaintBeforeChildren)) << "unchanged without the property";
}

// The project's own skin sheet lays out the title panel of the wizard.
TEST_F(Layout, TheSkinsTitlePanel) {
  // The skin's sheet and pictures with the DejaVu fonts the bundle adds.
  namespace fs = boost::filesystem;
  const fs::path source = fs::path(QZ_TEST_DATA_DIR) / ".." / ".." / ".." / "skin";
  // The skin is assembled in a temporary copy, so fonts can be added without touching the source
  // tree.
  const fs::path skin = fs::temp_directory_path() / fs::unique_path("vwk-skin-%%%%%%%%");
  for (const char* dir : {"stylesheets", "pictures", "fonts"}) fs::create_directories(skin / dir);
  for (const char* dir : {"stylesheets", "pictures"})
    for (const auto& e : fs::directory_iterator(source / dir)) fs::copy_file(e.path(), skin / dir / e.path().filename());
  // The fonts are taken from the system's DejaVu directory. copy_file throws when one is not
  // there, and the test then fails at this point.
  for (const char* font : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf"})
    fs::copy_file(fs::path("/usr/share/fonts/truetype/dejavu") / font, skin / "fonts" / font);
  QZ::VWK::Lib::deInit();
  ::setenv("QZ_SKIN_DIR", skin.c_str(), 1);
  QZ::VWK::Lib::setSearchSkinDirectory(true);
  ASSERT_TRUE(QZ::VWK::Lib::init());
  std::vector<std::string> messages;
  // Registered before the sheet is loaded so that complaints from loading and from the later
  // update are collected. The sink refers to the local vector and therefore has to be removed
  // before this function returns.
  V::StyleSheetErrorsLogSource::m_logSinks.push_back([&](std::string m) { messages.push_back(std::move(m)); });
  V::StyleSheetManager::get().loadDefault("FirmwareUpdaterStyles.txt");
  pane.setSize(Point{627, 335});
  auto main = std::make_shared<Bar>();
  main->style(V::eAlignTopToBottom, "FirmwareUpdaterMainWidget");
  pane.setRoot(main, "FirmwareUpdaterMainWidget");
  auto title = std::make_shared<Bar>();
  title->style(V::eAlignRightToLeft, "FirmwareUpdaterTitlePanel");
  main->insertChildWidget(title, "FirmwareUpdaterTitlePanel");
  auto headline = std::make_shared<V::Label>();
  headline->style("Brevik Arc Firmware Updater", nullptr);
  title->insertChildWidget(headline, "FirmwareUpdaterTitlePanelHeadline");
  auto about = std::make_shared<V::Button>();
  about->style("About", "FirmwareUpdaterTitlePanelAbout");
  // The button is a child of the headline and not of the title bar, so the bar's right-to-left
  // stacking does not arrange it, and its position counts from the headline's client area.
  headline->insertChildWidget(about, "FirmwareUpdaterTitlePanelAbout");
  update();
  V::StyleSheetErrorsLogSource::m_logSinks.clear();
  // Turns each collected message into a failure of its own: the skin's sheet has to load and apply
  // without a complaint.
  for (const auto& m : messages) ADD_FAILURE() << m;
  EXPECT_EQ(geometry(*title), "0,0 627x44");
  EXPECT_EQ(geometry(*headline), "0,0 627x44");
  EXPECT_EQ(headline->getMargin().left, 18);
  EXPECT_EQ(geometry(*about), "527,10 64x24") << "placed by the sheet, inside the headline's client area";
  // The headline's left margin of 18 plus the button's 527 gives 545.
  EXPECT_EQ(about->getAbsolutePos(), (Point{545, 10}));
  pane.setRoot(nullptr, "");
  ::unsetenv("QZ_SKIN_DIR");
  QZ::VWK::Lib::setSearchSkinDirectory(false);
  fs::remove_all(skin);
}

TEST(LayoutKeywords, TextAlignmentWords) {
  struct Case {
    const char* word;
    unsigned horizontal;
    unsigned vertical;
  };
  // Each word is passed to both functions. A word that belongs to the other axis, a misspelling, a
  // capital letter and an empty string give 4096, which on the horizontal axis equals "left"; on
  // the vertical axis it differs from top, bottom and center.
  const Case cases[] = {
      {"left", 4096, 4096}, {"right", 1, 4096}, {"center", 0, 0},   {"top", 4096, 256},
      {"bottom", 4096, 16}, {"botom", 4096, 4096}, {"Center", 4096, 4096}, {"", 4096, 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(V::getHorizontalAlignment(c.word), c.horizontal);
    EXPECT_EQ(V::getVerticalAlignment(c.word), c.vertical);
  }
  // The side is added as a suffix, and eBorderAll adds none. The inner margin has no prefix, so
  // its name for the whole border is just "margin".
  EXPECT_EQ(V::Algorithm::getMarginPropertyName(V::Algorithm::eOuterMargin, V::Algorithm::eBorderBottom).string(),
            "outer-margin-bottom");
  EXPECT_EQ(V::Algorithm::getMarginPropertyName(V::Algorithm::eInnerMargin, V::Algorithm::eBorderAll).string(),
            "margin");
}

} // namespace
