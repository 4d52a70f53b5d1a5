#pragma once
// Stand-in of the selectors, used until the style-sheet library is merged.

#include <gp/Symbol.h>

#include <cstdint>
#include <string>
#include <vector>

namespace QZ::VWK {

class Widget;

class StateSelector {
public:
  StateSelector();
  // "enabled", "selected", "down", "over", "focus", "input", "dormant".
  void setState(const qz::symbol& name, bool value);
  bool doesApply(const Widget& widget) const;
  int count() const;

private:
  std::int32_t m_conds[7];
};

class Selector {
public:
  struct Part {
    qz::symbol cls, id, style;
  };
  // parts: the widget's own part last; earlier parts match ancestors.
  std::vector<Part> parts;
  StateSelector states;
  std::uint32_t specificity = 0;

  bool doesWidgetApply(const Widget& widget, bool withAttributes) const;
  const StateSelector& getStateSelector() const { return states; }
  std::uint32_t getSpecifity() const { return specificity; }
};

} // namespace QZ::VWK
