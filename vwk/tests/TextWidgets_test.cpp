// Text widgets: label sizes from the real DejaVu Sans metrics, multi-line
// breaking (separators, long words, line feeds, control characters, narrow
// widths), the automatic height, position mapping and aligned painting.

#include "PaneTestSupport.h"

#include <vwk/Label.h>
#include <vwk/MultilineLabel.h>

#include <uia/Font.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>

namespace {

using namespace vwktest;
using QZ::GP::Point;
using QZ::GP::Rect;
using QZ::VWK::Label;
using QZ::VWK::LineColPosition;
using QZ::VWK::MultilineLabel;

// The line height of DejaVu Sans at `px` pixels, read from the font file:
// its bounding box scaled to the size, one more when the underline would
// reach below it.
int dejaVuLineHeight(int px) {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  EXPECT_EQ(FT_Init_FreeType(&lib), 0);
  const auto& bytes = dejaVuBytes();
  EXPECT_EQ(FT_New_Memory_Face(lib, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face), 0);
  const double s = double(px) / face->units_per_EM;
  int h = static_cast<int>(std::lround((face->bbox.yMax - face->bbox.yMin) * s));
  const int ascent = static_cast<int>(std::lround(face->bbox.yMax * s));
  const int underline = static_cast<int>(std::lround(face->underline_position * s));
  if (ascent - underline >= h) ++h;
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  return h;
}

class TextWidgets : public PaneTest {
protected:
  const QZ::UIA::Font& font() {
    const QZ::UIA::Font* f =
        QZ::VWK::ManagerContainer::get()->getFont(QZ::VWK::ManagerContainer::getDefaultFontData());
    EXPECT_NE(f, nullptr);
    f->setBackingScaleFactor(1.0f);
    return *f;
  }
  int width(const std::string& s) { return font().getStringWidth(s.c_str(), static_cast<int>(s.size())); }
  std::shared_ptr<MultilineLabel> multiline(const std::string& text, int w, int h = 200) {
    auto m = std::make_shared<MultilineLabel>();
    root->insertChildWidget(m, "m");
    m->setText(text);
    m->setSize(Point{w, h});
    update();
    return m;
  }
  static std::vector<std::string> lines(const MultilineLabel& m) {
    std::vector<std::string> out;
    for (int i = 0; i < m.getLineCount(); ++i) out.push_back(m.getLine(i));
    return out;
  }
};

TEST_F(TextWidgets, LabelSizesFromTheFontsLineHeight) {
  start("Label.m { margin-left: 3; margin-right: 4; margin-top: 1; margin-bottom: 2; }", Point{400, 200});
  const int lh = dejaVuLineHeight(12);
  ASSERT_GT(lh, 12) << "DejaVu's line is taller than its pixel size";
  auto label = std::make_shared<Label>();
  label->style("Firmware", "m");
  root->insertChildWidget(label, "l");
  update();
  struct Case {
    std::string text;
    int lines;
    std::vector<std::string> widest;
  };
  const std::vector<Case> cases = {
      {"Firmware", 1, {"Firmware"}},
      {"", 1, {""}},
      {"Update\nthe controller", 2, {"Update", "the controller"}},
      {"a\n\n", 3, {"a"}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.text);
    EXPECT_EQ(label->getHeightForText(tc.text), lh * tc.lines + 3);
    int w = 0;
    for (const auto& l : tc.widest) w = std::max(w, width(l));
    EXPECT_EQ(label->getWidthForText(tc.text), w + 7);
  }
  // With auto-size the label's size follows its text.
  label->setAutoSize(true);
  label->setText("Update\nthe controller");
  EXPECT_EQ(label->getSize(), (Point{width("the controller") + 7, 2 * lh + 3}));
  // At a backing scale of 2 the pixel line height is halved back, rounded.
  pane.setBackingScaleFactor(2.0f);
  EXPECT_EQ(label->getHeightForText("x"), static_cast<int>(std::lround(dejaVuLineHeight(24) / 2.0)) + 3);
}

TEST_F(TextWidgets, LineBreaking) {
  start("", Point{400, 300});
  struct Case {
    const char* name;
    std::string text;
    std::string fits; // the client width is this text's width (empty: the given width)
    int clientWidth;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"after the space", "Arc up", "Arc u", 0, {"Arc ", "up"}},
      {"a long word is cut at the overflowing code point", "abcdefgh", "abc", 0, {"abc", "def", "gh"}},
      {"two hyphens break only after the second", "a--b", "a--", 0, {"a--", "b"}},
      {"a run of separators stays on its line", "ab  / cd", "ab  / c", 0, {"ab  / ", "cd"}},
      {"a line feed ends the line; a final one leaves an empty line", "ab\ncd\n", "", 300, {"ab\n", "cd\n", ""}},
      {"tabs and carriage returns are removed", "ab\tcd\r\nef", "", 300, {"abcd\n", "ef"}},
      {"invalid UTF-8 is dropped", "a\xFF\xFE" "b", "", 300, {"ab"}},
      {"multi-byte code points stay whole", "\xC3\xA9t\xC3\xA9 \xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9 \xC3\xA9", 0,
       {"\xC3\xA9t\xC3\xA9 ", "\xC3\xA9t\xC3\xA9"}},
      {"empty text is one empty line", "", "", 300, {""}},
      // Narrower than one character: one code point per line and no empty first line.
      {"client width 1", "abc", "", 1, {"a", "b", "c"}},
      {"client width 0", "ab", "", 0, {"a", "b"}},
      {"negative client width", "ab c", "", -5, {"a", "b", " ", "c"}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    const int w = tc.fits.empty() ? tc.clientWidth : width(tc.fits);
    auto m = multiline(tc.text, std::max(w, 0));
    if (w < 0) {
      m->setMargin(QZ::VWK::Margin{0, 0, -w, 0});
      update();
    }
    EXPECT_EQ(lines(*m), tc.expected);
    root->clearChildren();
  }
}

TEST_F(TextWidgets, RewrapsWhenTheWidthChangesAndGrowsWithAutoResize) {
  start("MultilineLabel { line-spacing: 2; }", Point{400, 300});
  const int lh = dejaVuLineHeight(12);
  auto m = multiline("one two three", width("three"));
  EXPECT_EQ(lines(*m), (std::vector<std::string>{"one ", "two ", "three"}));
  m->setSize(Point{width("one two three"), 200});
  update();
  EXPECT_EQ(m->getLineCount(), 1) << "rewrapped at the new client width";
  m->setAutoResize(true);
  m->setSize(Point{width("three"), 200});
  update();
  EXPECT_EQ(m->getSize().y, 3 * (lh + 2)) << "three lines of the font's height plus spacing";
  m->setText("one");
  EXPECT_EQ(m->getSize().y, lh + 2);
}

TEST_F(TextWidgets, PositionMappingStaysInsideTheText) {
  start("MultilineLabel { margin-left: 4; margin-top: 3; line-spacing: 1; }", Point{400, 300});
  const int lh = dejaVuLineHeight(12);
  auto m = multiline("ab cd\nef", width("ab cd") + 4);
  ASSERT_EQ(m->getLineCount(), 2);
  struct Case {
    LineColPosition pos;
    std::size_t offset;
  };
  const Case cases[] = {
      {{0, 0}, 0}, {{2, 0}, 2}, {{1000, 0}, 8}, {{0, 1}, 6}, {{-2, 1}, 4}, {{-1000, 1}, 0}, {{0, 99}, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pos.column) + "/" + std::to_string(c.pos.line));
    EXPECT_EQ(m->toIteratorInText(c.pos), c.offset);
  }
  EXPECT_EQ(m->toPositionInPixel({0, 0}), (Point{4, 3}));
  EXPECT_EQ(m->toPositionInPixel({2, 1}), (Point{4 + width("ef"), 3 + lh + 1}));
}

// The ink of one line of text lands where the alignments put it.
TEST_F(TextWidgets, AlignedPainting) {
  struct Case {
    const char* h;
    const char* v;
    bool right;  // ink in the right half
    bool bottom; // ink in the bottom half
  };
  const Case cases[] = {
      {"left", "top", false, false},
      {"right", "bottom", true, true},
      {"left", "bottom", false, true},
      {"right", "misspelt", true, false}, // any other vertical word paints as top
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.h) + " " + c.v);
    start((std::string("MultilineLabel { foreground-color: rgb(255, 0, 0); horizontal-alignment: ") + c.h +
           "; vertical-alignment: " + c.v + "; }")
              .c_str(),
          Point{200, 100});
    auto m = multiline("Arc", 200, 100);
    QZ::VWK::BackgroundDrawingCanvas canvas;
    canvas.onSize(Point{200, 100});
    pane.paint(canvas, QZ::GP::Region(), QZ::VWK::Pane::ePaintAll);
    const Rect ink = inkBox(canvas.getPicture(), 0);
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_EQ(ink.left >= 100, c.right) << str(ink);
    EXPECT_EQ(ink.top >= 50, c.bottom) << str(ink);
    EXPECT_LE(ink.right, 200);
    EXPECT_LE(ink.bottom, 100);
    pane.setRoot(nullptr, "");
  }
}

// Without auto-resize, a text taller than the widget ends with ".." on the
// last line that fits (its own text, line feeds removed).
TEST_F(TextWidgets, TextThatDoesNotFitIsCut) {
  start("MultilineLabel { foreground-color: rgb(0, 0, 255); }", Point{200, 100});
  const int lh = dejaVuLineHeight(12);
  auto m = multiline("one\ntwo\nthree\nfour", 200, 2 * lh + 2);
  ASSERT_EQ(m->getLineCount(), 4);
  QZ::VWK::BackgroundDrawingCanvas canvas;
  canvas.onSize(Point{200, 100});
  pane.paint(canvas, QZ::GP::Region(), QZ::VWK::Pane::ePaintAll);
  const Rect ink = inkBox(canvas.getPicture(), 0);
  EXPECT_GT(ink.bottom, lh) << "the second line is drawn: " << str(ink);
  EXPECT_LE(ink.bottom, 2 * lh + 2) << "and nothing after it";
  // The same two lines without the rest: the marker adds ink after "two".
  auto plain = multiline("one\ntwo", 200, 2 * lh + 2);
  m->setActive(false);
  update();
  QZ::VWK::BackgroundDrawingCanvas c2;
  c2.onSize(Point{200, 100});
  pane.paint(c2, QZ::GP::Region(), QZ::VWK::Pane::ePaintAll);
  EXPECT_GT(ink.right, inkBox(c2.getPicture(), 0).right);
}

} // namespace
