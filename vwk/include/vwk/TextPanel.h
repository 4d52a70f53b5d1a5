#pragma once
// A widget that shows one text item in a styled panel; shared by Label and
// Button. The text is measured with the widget's font at its backing scale.

#include <vwk/Canvas.h>
#include <vwk/PanelDrawer.h>
#include <vwk/Widget.h>

#include <string>

namespace QZ::VWK {

template <class T> class TextPanel : public WidgetTemplate<T> {
public:
  // Stores the text; a change invalidates, and with auto-size (in a pane)
  // the size follows the text.
  void setText(const std::string& text);
  const std::string& getText() const { return m_text; }
  // The size the text needs, inner margins included.
  int getWidthForText(const std::string& text) const;
  int getHeightForText(const std::string& text) const;
  void setAutoSize(bool on) { m_autoSize = on; }
  bool isAutoSize() const { return m_autoSize; }
  eTextRotation getTextRotation() const { return m_rotation; }
  PanelDrawer& getPanelDrawer() const { return m_drawer; }

  // The widget style pass, then the automatic size.
  void onStyleSheetChanged() override;

protected:
  void applyAutoSize();

  std::string m_text;
  bool m_autoSize = false;
  mutable PanelDrawer m_drawer;
  eTextRotation m_rotation = eTextHorizontal;
};

class Label;
class Button;
extern template class TextPanel<Label>;
extern template class TextPanel<Button>;

} // namespace QZ::VWK
