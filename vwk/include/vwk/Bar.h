#pragma once
// The container: stacks its children in one direction with a spacing, can
// size its breadth to its widest child, paints a styled panel behind them.

#include <vwk/PanelDrawer.h>
#include <vwk/Widget.h>

#include <functional>

namespace QZ::VWK {

class Bar : public WidgetTemplate<Bar> {
public:
  Bar();

  qz::symbol getClass() const override;
  void onAlign() override;
  void onStyleSheetChanged() override;

  // Direction, the Bar painter, then the common style tail.
  Bar& style(eWidgetAlignment alignment, const char* styleName);
  // The breadth follows the children (before stacking and after aligning).
  Bar& styleBreadthMax();
  void setBreadthMax();

  eWidgetAlignment getAlignment() const { return m_alignment; }
  bool isHorizontal() const { return m_alignment == eAlignLeftToRight || m_alignment == eAlignRightToLeft; }
  int getSpacing() const { return m_spacing; }
  PanelDrawer& getPanelDrawer() const { return m_drawer; }

private:
  eWidgetAlignment m_alignment = eAlignTopToBottom;
  int m_spacing = 0;
  std::function<void(Bar&)> m_layout;
  mutable PanelDrawer m_drawer;
};

} // namespace QZ::VWK
