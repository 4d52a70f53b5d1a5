// Text panels: the text, its measured size and the automatic size; the
// template is built here for Label and Button only.

#include <vwk/TextPanel.h>

#include <vwk/Button.h>
#include <vwk/Label.h>

#include <uia/Font.h>

#include <algorithm>
#include <cmath>

namespace QZ::VWK {

namespace {

int toLogical(int px, float scale) { return static_cast<int>(std::lround(static_cast<double>(px) / scale)); }

// A line feed at the end counts as opening one more line, so "a\n" has two.
int lineCountOf(const std::string& text) {
  return 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

} // namespace

// The automatic size is applied even when the text is unchanged, but only once there is a pane.
template <class T> void TextPanel<T>::setText(const std::string& text) {
  if (text != m_text) {
    m_text = text;
    this->setInvalid();
  }
  if (m_autoSize && this->getPane()) applyAutoSize();
}

// Turned text swaps the axes: its width is the line height times the number of lines. Two lines of
// 20 pixels at scale 2 with margins of 3 and 3 give 40 / 2 + 6 = 26. The font gets the scale first
// because its pixels are divided by that same scale.
template <class T> int TextPanel<T>::getWidthForText(const std::string& text) const {
  const UIA::Font* font = this->getFontProperty();
  const float scale = this->getBackingScaleFactor();
  int px = 0;
  if (font) {
    font->setBackingScaleFactor(scale);
    px = m_rotation == eTextHorizontal ? font->getStringWidthMultiline(text)
                                       : font->getCharHeight() * lineCountOf(text);
  }
  const Margin& m = this->getMargin();
  return toLogical(px, scale) + m.left + m.right;
}

// Mirrors getWidthForText with the two measures exchanged; a change to one usually needs the
// other.
template <class T> int TextPanel<T>::getHeightForText(const std::string& text) const {
  const UIA::Font* font = this->getFontProperty();
  const float scale = this->getBackingScaleFactor();
  int px = 0;
  if (font) {
    font->setBackingScaleFactor(scale);
    px = m_rotation == eTextHorizontal ? font->getCharHeight() * lineCountOf(text)
                                       : font->getStringWidthMultiline(text);
  }
  const Margin& m = this->getMargin();
  return toLogical(px, scale) + m.top + m.bottom;
}

// A maximum of 0 or less means no limit. The second setSize reads the width back, so it keeps
// whatever the first one left.
template <class T> void TextPanel<T>::applyAutoSize() {
  int w = getWidthForText(m_text);
  if (this->getMaxSize().x > 0) w = std::min(w, this->getMaxSize().x);
  this->setSize(GP::Point{w, this->getSize().y});
  int h = getHeightForText(m_text);
  if (this->getMaxSize().y > 0) h = std::min(h, this->getMaxSize().y);
  this->setSize(GP::Point{this->getSize().x, h});
}

template <class T> void TextPanel<T>::onStyleSheetChanged() {
  Widget::onStyleSheetChanged();
  if (m_autoSize && this->getPane()) applyAutoSize();
}

// The member bodies are visible only here, so using the template with another class needs a
// further line or fails to link.
template class TextPanel<Label>;
template class TextPanel<Button>;

} // namespace QZ::VWK
