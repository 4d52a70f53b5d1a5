// The Label: one text item in a styled panel.

#include <vwk/Label.h>

#include <vwk/PaintContext.h>

namespace QZ::VWK {

qz::symbol Label::getClass() const {
  static const qz::symbol s_class(std::string("Label"));
  return s_class;
}

Label& Label::style(const std::string& text, const char* styleName) {
  setPainter([](const Label& l, PaintContext& ctx) {
    l.m_drawer.drawPanelItem(l, ctx);
    l.m_drawer.drawTextItem(l, l.m_text, ctx, l.m_rotation);
  });
  setInvalid();
  setText(text);
  styleDefault(styleName);
  return *this;
}

} // namespace QZ::VWK
