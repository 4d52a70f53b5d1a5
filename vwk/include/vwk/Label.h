#pragma once
// One text item in a styled panel.

#include <vwk/TextPanel.h>

namespace QZ::VWK {

class Label : public TextPanel<Label> {
public:
  qz::symbol getClass() const override;
  // Installs the Label painter (panel, then text), invalidates, sets the
  // text, then the common style tail.
  virtual Label& style(const std::string& text, const char* styleName);
};

} // namespace QZ::VWK
