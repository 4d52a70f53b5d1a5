#pragma once
// Text wrapped into lines at the widget's client width, drawn with
// horizontal and vertical alignment; the height can follow the lines.

#include <vwk/PanelDrawer.h>
#include <vwk/Widget.h>

#include <cstddef>
#include <string>
#include <vector>

namespace QZ::VWK {

// A position in lines and columns (code points).
struct LineColPosition {
  int column = 0;
  int line = 0;
};

namespace DETAIL {

class MultilineText : public WidgetTemplate<MultilineText> {
public:
  // A byte position in the text with the code point found there (0 at the end).
  struct TextPosition {
    std::size_t offset = 0;
    char32_t codepoint = 0;
    friend bool operator==(const TextPosition& a, const TextPosition& b) { return a.offset == b.offset; }
  };

  MultilineText();

  void onAlign() override;
  void onStyleSheetChanged() override;
  // Stores the text as valid UTF-8 without control characters other than
  // line feeds and recomputes the line breaks.
  virtual void setText(const std::string& text);
  // Recomputes the line starts (only in a pane).
  virtual void updateLineBreaks();

  const std::string& getText() const { return m_text; }
  int getLineCount() const { return static_cast<int>(m_lineStarts.size()) - 1; }
  // The text of line i, from its start to the next line's start.
  std::string getLine(int i) const;
  const std::vector<TextPosition>& getLineStarts() const { return m_lineStarts; }
  int getLineSpacing() const { return m_lineSpacing; }
  // The line height at the backing scale, in logical pixels.
  int getLineHeight() const;

  GP::Point toPositionInPixel(const LineColPosition& pos) const;
  // Walks `column` code points from the line's start (backwards when
  // negative); the result stays inside the text.
  std::size_t toIteratorInText(const LineColPosition& pos) const;
  bool canLineBreakAt(std::size_t offset) const;

protected:
  // The widget's font at its backing scale.
  const UIA::Font* getTextFont() const;
  int measure(std::size_t from, std::size_t to) const;
  virtual unsigned getTextHorizontalAlignment() const { return 0x1000; }

  mutable PanelDrawer m_drawer;
  int m_lineSpacing = 0;
  std::string m_text;
  std::vector<TextPosition> m_lineStarts;
  int m_wrapWidth = 0;
};

} // namespace DETAIL

class MultilineLabel : public DETAIL::MultilineText {
public:
  MultilineLabel();

  qz::symbol getClass() const override;
  void onPaint(PaintContext& ctx) override;
  void onStyleSheetChanged() override;
  void updateLineBreaks() override;

  void setAutoResize(bool on) { m_autoResize = on; }
  bool isAutoResize() const { return m_autoResize; }
  unsigned getHorizontalAlignment() const { return m_horzAlignment; }
  unsigned getVerticalAlignment() const { return m_vertAlignment; }

protected:
  unsigned getTextHorizontalAlignment() const override { return m_horzAlignment; }

private:
  bool m_autoResize = false;
  unsigned m_horzAlignment = 0x1000;
  unsigned m_vertAlignment = 0x100;
};

} // namespace QZ::VWK
