#pragma once
// A widget drawn by the style sheet alone: its panel, then its text, of the
// style class it is given.

#include <vwk/PaintContext.h>
#include <vwk/PanelDrawer.h>
#include <vwk/Widget.h>

#include <string>
#include <utility>

namespace vwktest {

class StylePanel : public QZ::VWK::WidgetTemplate<StylePanel> {
public:
  explicit StylePanel(const char* cls = "Panel", std::string text = {}) : m_class(cls), m_text(std::move(text)) {
    setPainter([](const StylePanel& p, QZ::VWK::PaintContext& ctx) {
      p.m_drawer.drawPanelItem(p, ctx);
      if (!p.m_text.empty()) p.m_drawer.drawTextItem(p, p.m_text, ctx, 0);
    });
  }
  qz::symbol getClass() const override { return m_class; }

  qz::symbol m_class;
  std::string m_text;
  mutable QZ::VWK::PanelDrawer m_drawer;
};

} // namespace vwktest
