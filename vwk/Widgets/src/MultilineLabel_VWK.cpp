// Multi-line text: sanitising, line breaking at the client width, position
// mapping, and the MultilineLabel's automatic height and aligned painting.

#include <vwk/MultilineLabel.h>

#include <vwk/Layout.h>
#include <vwk/PaintContext.h>
#include <vwk/Property.h>

#include <gp/StringUtil.h>

#include <uia/Font.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace QZ::VWK {

namespace {

// Decodes the code point at `pos` of valid UTF-8; returns its length.
std::size_t decodeAt(const std::string& s, std::size_t pos, char32_t& cp) {
  // The lead byte alone decides the length, and each following byte adds six bits. For the bytes
  // C3 A9 the length is 2, the mask 0x7F >> 2 keeps 3 from C3, and (3 << 6) | 0x29 gives 0xE9.
  // `pos` must lie inside the string.
  const auto b0 = static_cast<unsigned char>(s[pos]);
  std::size_t len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
  // A sequence cut off by the end of the string is shortened to the bytes that are there, so the
  // loop below stays in range and `pos` plus the result never passes the size.
  if (pos + len > s.size()) len = s.size() - pos;
  cp = len == 1 ? b0 : (b0 & (0x7F >> len));
  for (std::size_t i = 1; i < len; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[pos + i]) & 0x3F);
  return len;
}

// Zero stands for "past the end", which lets a line start at the very end of the text be stored
// without a special case.
char32_t codepointAt(const std::string& s, std::size_t pos) {
  if (pos >= s.size()) return 0;
  char32_t cp = 0;
  decodeAt(s, pos, cp);
  return cp;
}

// A line may end after one of these. The line feed is not listed because updateLineBreaks treats
// it as a forced break.
bool isSeparator(char32_t c) { return c == U' ' || c == U'-' || c == U'/' || c == U'\\' || c == U'\t'; }

bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

} // namespace

namespace DETAIL {

// Line i runs from entry i to entry i + 1, so the list holds one entry more than there are lines.
// Two equal entries make the empty text one empty line.
MultilineText::MultilineText() : m_lineStarts{TextPosition{}, TextPosition{}} {}

const UIA::Font* MultilineText::getTextFont() const { return m_drawer.getFont(*this); }

// The font measures in pixels and the result is logical: 45 pixels at scale 2 are 22.5, rounded to
// 23. Without a font each width is 0.
int MultilineText::measure(std::size_t from, std::size_t to) const {
  const UIA::Font* font = getTextFont();
  if (!font) return 0;
  const int px = font->getStringWidth(m_text.c_str() + from, static_cast<int>(to - from));
  return static_cast<int>(std::lround(static_cast<double>(px) / getBackingScaleFactor()));
}

int MultilineText::getLineHeight() const {
  const UIA::Font* font = getTextFont();
  if (!font) return 0;
  return static_cast<int>(std::lround(static_cast<double>(font->getCharHeight()) / getBackingScaleFactor()));
}

// The line feed that ends a line is part of the returned string; callers that draw or align the
// line take it off first. An index out of range gives an empty string.
std::string MultilineText::getLine(int i) const {
  if (i < 0 || i >= getLineCount()) return {};
  const std::size_t a = m_lineStarts[static_cast<std::size_t>(i)].offset;
  const std::size_t b = m_lineStarts[static_cast<std::size_t>(i) + 1].offset;
  return m_text.substr(a, b - a);
}

void MultilineText::setText(const std::string& text) {
  // The comparison is with the cleaned text kept from last time, so input holding removed
  // characters goes through the whole path again.
  if (text == m_text) return;
  std::string clean = GP::StringUtil::fromUTF_filter<char>(text);
  // Drops control bytes but keeps line feeds: "a\r\nb" becomes "a\nb". Testing single bytes cannot
  // damage a longer UTF-8 sequence, since all its bytes are 0x80 or above.
  clean.erase(std::remove_if(clean.begin(), clean.end(),
                             [](char c) { return static_cast<unsigned char>(c) < 32 && c != '\n'; }),
              clean.end());
  m_text = std::move(clean);
  updateLineBreaks();
}

// Only the last separator of a run qualifies, so a run of spaces stays together at the end of its
// line: in "a  b" offset 1 is refused and offset 2 accepted.
bool MultilineText::canLineBreakAt(std::size_t offset) const {
  if (offset >= m_text.size()) return false;
  char32_t cp = 0;
  const std::size_t next = offset + decodeAt(m_text, offset, cp);
  if (next >= m_text.size()) return false; // the last code point
  return isSeparator(cp) && !isSeparator(codepointAt(m_text, next));
}

// Greedy breaking in one pass: `lineStart` opens the current line and `candidate` is the latest
// separator it may break after; the two being equal means there is none. With 10 units per
// character and a client of 50, "ab cd ef" overflows at the second space, breaks after the first,
// and gives "ab " and "cd ef" with the offsets 0, 3, 8.
void MultilineText::updateLineBreaks() {
  if (!getPane()) return;
  const Margin& m = getMargin();
  const int client = getSize().x - m.left - m.right;
  m_wrapWidth = client;
  m_lineStarts.clear();
  m_lineStarts.push_back(TextPosition{0, codepointAt(m_text, 0)});
  std::size_t lineStart = 0, candidate = 0, pos = 0;
  while (pos < m_text.size()) {
    char32_t cp = 0;
    const std::size_t next = pos + decodeAt(m_text, pos, cp);
    // The line feed stays with the line it ends. "a\n" therefore yields the offsets 0, 2, 2: the
    // line "a\n" and an empty one after it.
    if (cp == U'\n') {
      m_lineStarts.push_back(TextPosition{next, codepointAt(m_text, next)});
      lineStart = candidate = next;
      pos = next;
      continue;
    }
    if (measure(lineStart, next) > client) {
      if (candidate == lineStart) {
        // No break opportunity: the line ends before this code point, unless
        // it is the first of its line (a client narrower than one character
        // keeps one code point per line, never an empty line).
        if (pos != lineStart) {
          m_lineStarts.push_back(TextPosition{pos, cp});
          lineStart = candidate = pos;
        }
      } else {
        // `candidate` is the offset of the separator itself, so the new line begins one code point
        // later and the separator stays on the old line.
        char32_t ccp = 0;
        const std::size_t after = candidate + decodeAt(m_text, candidate, ccp);
        m_lineStarts.push_back(TextPosition{after, codepointAt(m_text, after)});
        lineStart = candidate = after;
      }
    }
    // Comes after the width test, so a separator that itself overflows is not taken as the break
    // point of the line it overflowed.
    if (canLineBreakAt(pos)) candidate = pos;
    pos = next;
  }
  // The closing entry gives the last line its end; getLine reads it as entry i + 1.
  m_lineStarts.push_back(TextPosition{m_text.size(), 0});
  setInvalid();
}

// Breaking measures every code point, so it is repeated only when the client width differs from
// the one last used. A change of height alone does not trigger it.
void MultilineText::onAlign() {
  const Margin& m = getMargin();
  const int client = getSize().x - m.left - m.right;
  if (client != m_wrapWidth) updateLineBreaks();
  m_wrapWidth = client;
}

// A new style can change the font or the margins while the width stays the same, so the lines are
// broken again without comparing widths.
void MultilineText::onStyleSheetChanged() {
  m_lineSpacing = getStyleProperty<int>(properties::lineSpacing, 0);
  Widget::onStyleSheetChanged();
  updateLineBreaks();
  setInvalid();
}

std::size_t MultilineText::toIteratorInText(const LineColPosition& p) const {
  const int lines = getLineCount();
  const int line = std::clamp(p.line, 0, std::max(lines - 1, 0));
  std::size_t pos = std::min(m_lineStarts[static_cast<std::size_t>(line)].offset, m_text.size());
  if (p.column >= 0) {
    for (int i = 0; i < p.column && pos < m_text.size(); ++i) {
      char32_t cp = 0;
      pos += decodeAt(m_text, pos, cp);
    }
  } else {
    for (int i = 0; i > p.column && pos > 0; --i) {
      std::size_t back = 1;
      // Steps back over continuation bytes to the lead byte. Four of them in a row cannot occur in
      // valid UTF-8, hence the exception.
      while (back <= pos && isContinuation(m_text[pos - back])) {
        if (++back > 4)
          throw std::out_of_range("Invalid UTF-8 sequence encountered while trying to encode UTF-32 character");
      }
      // If continuation bytes reach down to the start of the text, `back` is one more than `pos`,
      // and the unsigned subtraction would wrap.
      if (back > pos) back = pos;
      pos -= back;
    }
  }
  return pos;
}

GP::Point MultilineText::toPositionInPixel(const LineColPosition& p) const {
  const Margin& m = getMargin();
  const int lines = getLineCount();
  const int line = std::clamp(p.line, 0, std::max(lines - 1, 0));
  const std::size_t start = m_lineStarts[static_cast<std::size_t>(line)].offset;
  // The column is the first member of LineColPosition, so the order of the braces matters.
  const std::size_t at = toIteratorInText(LineColPosition{p.column, line});
  int x = m.left;
  if (at >= start) x += measure(start, at);
  const int client = getSize().x - m.left - m.right;
  std::string text = getLine(line);
  // The alignment offset must come from the same string that onPaint draws, which has no line
  // feed.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  x += m_drawer.getHorizontalAlignmentOffset(*this, text, client);
  return GP::Point{x, m.top + line * (getLineHeight() + m_lineSpacing)};
}

} // namespace DETAIL

// ---- MultilineLabel -----------------------------------------------------------

MultilineLabel::MultilineLabel() = default;

qz::symbol MultilineLabel::getClass() const {
  static const qz::symbol s_class(std::string("MultilineLabel"));
  return s_class;
}

// This calls Widget's version directly and skips MultilineText's, so the line spacing has to be
// read here too, and before updateLineBreaks, which uses it for the height.
void MultilineLabel::onStyleSheetChanged() {
  m_horzAlignment =
      QZ::VWK::getHorizontalAlignment(getStyleProperty("horizontal-alignment", std::string("left")));
  m_vertAlignment = QZ::VWK::getVerticalAlignment(getStyleProperty("vertical-alignment", std::string("top")));
  m_lineSpacing = getStyleProperty<int>(properties::lineSpacing, 0);
  Widget::onStyleSheetChanged();
  updateLineBreaks();
  setInvalid();
}

// The height follows the line count: 3 lines of 14 with a spacing of 2 need 48, or 40 if that is
// the maximum. The width stays as it is, so the breaks just made remain valid.
void MultilineLabel::updateLineBreaks() {
  MultilineText::updateLineBreaks();
  if (!getPane() || !m_autoResize) return;
  int h = getLineCount() * (getLineHeight() + m_lineSpacing);
  if (getMaxSize().y > 0) h = std::min(h, getMaxSize().y);
  setSize(GP::Point{getSize().x, h});
}

void MultilineLabel::onPaint(PaintContext& ctx) {
  m_drawer.drawPanelItem(*this, ctx);
  const int lineHeight = getLineHeight();
  if (lineHeight <= 0) return;
  const Margin& m = getMargin();
  const int step = lineHeight + m_lineSpacing;
  const int lines = getLineCount();
  const int clientHeight = getSize().y - m.top - m.bottom;
  const int clientWidth = getSize().x - m.left - m.right;
  int offset = 0;
  // With a client height of 100 and three steps of 20, centred text starts at 20 and
  // bottom-aligned text at 40. Text taller than the client makes the offset negative, and rows
  // that fall wholly outside are skipped below.
  if (!m_autoResize) {
    if (m_vertAlignment == 0) offset = (clientHeight - step * lines) / 2;
    else if (m_vertAlignment == 0x10) offset = clientHeight - step * lines;
  }
  const GP::Rect client{m.left, m.top, m.left + clientWidth, m.top + clientHeight};
  const unsigned alignment = m_horzAlignment | 0x100;
  for (int i = 0; i < lines; ++i) {
    const int top = m.top + offset + i * step;
    const GP::Rect r{m.left, top, m.left + clientWidth, top + step};
    if (!r.overlaps(client)) continue;
    std::string text = getLine(i);
    // Asks whether the next line would reach the widget's lower edge; if so, this line gets the
    // dots and is the last one drawn. At height 50 and step 20, the line at 0 passes (40) and the
    // line at 20 is cut (60), provided another follows it.
    if (!m_autoResize && i + 1 < lines && top + 2 * m_lineSpacing + 2 * lineHeight >= getSize().y) {
      text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
      m_drawer.drawTextItemInRect(*this, text + "..", r, ctx, alignment, 0);
      return;
    }
    if (!text.empty() && text.back() == '\n') text.pop_back();
    m_drawer.drawTextItemInRect(*this, text, r, ctx, alignment, 0);
  }
}

} // namespace QZ::VWK
