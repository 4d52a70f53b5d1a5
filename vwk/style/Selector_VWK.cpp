/*
 * Decides whether a selector fits a widget and computes the weight that ranks it.
 * Selector::doesWidgetApply tests the widget's own class and attribute parts first, then climbs
 * the parent links to place the parts in m_parents, nearest ancestor first. An empty symbol in a
 * class part means no condition, and attribute names are looked up on the widget before the
 * built-in table. State conditions are not tested on that path, so a caller has to ask
 * StateSelector::doesApply as well.
 */
#include "vwk/Selector.h"

#include "vwk/Widget.h"

namespace QZ::VWK {

const qz::symbol emptyStdString{std::string()};

namespace {

AttibuteSelector::tValue textOf(const qz::symbol& s) { return s.string(); }

AttibuteSelector::tValue builtInClass(const Widget& w) { return textOf(w.getClass()); }
AttibuteSelector::tValue builtInStyle(const Widget& w) { return textOf(w.getStyle()); }
AttibuteSelector::tValue builtInId(const Widget& w) { return textOf(w.getId()); }
AttibuteSelector::tValue builtInHorizontal(const Widget& w) {
  // Without the hook, or when it gives no alignment, the attribute counts as missing rather than
  // false, so even a test for "no" fails.
  if (!AttibuteSelector::s_pBarAlignment) return AttibuteSelector::tDoesntExist{};
  const std::optional<unsigned> alignment = AttibuteSelector::s_pBarAlignment(w);
  if (!alignment) return AttibuteSelector::tDoesntExist{};
  return *alignment == 1 || *alignment == 4096;
}

bool stateEnabled(const Widget& w) { return w.isEnabled(); }
bool stateSelected(const Widget& w) { return w.isSelected(); }
bool stateDown(const Widget& w) { return w.isDown(); }
bool stateOver(const Widget& w) { return w.isOver(); }
bool stateFocus(const Widget& w) { return w.isFocus(); }
bool stateInput(const Widget& w) { return w.isInput(); }
bool stateDormant(const Widget& w) { return w.isDormant(); }

// A null attributes pointer leaves the attribute conditions out of the test.
bool partApplies(const ClassSelector& cls, const AttibuteSelector* attributes, const Widget& widget) {
  return cls.doesApply(widget) && (!attributes || attributes->doesApply(widget));
}

bool beginsWith(const std::string& value, const std::string& operand) {
  return value.size() >= operand.size() && value.compare(0, operand.size(), operand) == 0;
}

bool endsWith(const std::string& value, const std::string& operand) {
  // The size check must come first: with a shorter value the unsigned subtraction would wrap and
  // compare would throw out_of_range.
  return value.size() >= operand.size() && value.compare(value.size() - operand.size(), operand.size(), operand) == 0;
}

} // namespace

// The last entry, with its empty name and null function, ends the search in doesBuiltInApply; new
// entries go before it.
const std::array<AttibuteSelector::tDescriptor, 5> AttibuteSelector::s_Descriptors = {{
    {qz::symbol(std::string("getClass")), &builtInClass},
    {qz::symbol(std::string("getStyle")), &builtInStyle},
    {qz::symbol(std::string("getId")), &builtInId},
    {qz::symbol(std::string("isHorizontal")), &builtInHorizontal},
    {qz::symbol(), nullptr},
}};

std::optional<unsigned> (*AttibuteSelector::s_pBarAlignment)(const Widget&) = nullptr;

// m_conditions is indexed in parallel with this table, so a state's position here is also its slot
// there.
const std::array<StateSelector::tStateDescriptor, StateSelector::eStateCount> StateSelector::s_StateDescriptors = {{
    {qz::symbol(std::string("enabled")), &stateEnabled},
    {qz::symbol(std::string("selected")), &stateSelected},
    {qz::symbol(std::string("down")), &stateDown},
    {qz::symbol(std::string("over")), &stateOver},
    {qz::symbol(std::string("focus")), &stateFocus},
    {qz::symbol(std::string("input")), &stateInput},
    {qz::symbol(std::string("dormant")), &stateDormant},
}};

// ClassSelector

void ClassSelector::set(const std::string& cls, const std::string& style, const std::string& id) {
  m_class = qz::symbol(cls);
  m_style = qz::symbol(style);
  m_id = qz::symbol(id);
}

bool ClassSelector::doesClassIDapply(const qz::symbol& widgetClass) const {
  if (m_class == emptyStdString || m_class == widgetClass) return true;
  const std::string& text = widgetClass.string();
  const std::string& base = m_class.string();
  // A selector without a template argument also accepts instances of that template: for "List",
  // the widget class "List<Item>" has its '<' at 4, the length of "List", and the text before it
  // is equal. "ListBox<Item>" fails because its '<' is at 7.
  const std::size_t angle = text.find('<');
  return angle != std::string::npos && angle == base.size() && text.compare(0, base.size(), base) == 0;
}

bool ClassSelector::doesApply(const Widget& widget) const {
  return (m_id == emptyStdString || m_id == widget.getId()) &&
         (m_style == emptyStdString || m_style == widget.getStyle()) && doesClassIDapply(widget.getClass());
}

// AttibuteSelector

void AttibuteSelector::setAttribute(const qz::symbol& name, eRule op, const std::string& operand) {
  // One operand is kept per name and operator: repeating the pair replaces it, while different
  // operators on one name must all hold.
  m_attributes[name][op] = operand;
}

bool AttibuteSelector::tCheckValueVisitor::operator()(bool value) const {
  // A bool ignores the operator.
  const bool wantsTrue = operand == "true" || operand == "yes";
  // Any operand other than "true" or "yes" asks for false.
  return wantsTrue ? value : !value;
}

bool AttibuteSelector::tCheckValueVisitor::operator()(const std::string& value) const {
  switch (op) {
  case eEqual:
    return value == operand;
  case eBegins:
    return beginsWith(value, operand);
  case eEnds:
    return endsWith(value, operand);
  case eContainsOld:
  case eContains:
    return value.find(operand) != std::string::npos;
  case eNotEqual:
    return value != operand;
  case eExists:
    return true;
  }
  return false;
}

bool AttibuteSelector::doesMatch(const tValue& value, const tConditions& conditions) {
  // A missing value fails every condition, eNotEqual included.
  if (std::holds_alternative<tDoesntExist>(value)) return false;
  for (const auto& [op, operand] : conditions) {
    // Existence is already settled above. Passing it to the visitor would make a bool value be
    // compared with the operand.
    if (op == eExists) continue;
    if (!std::visit(tCheckValueVisitor{op, operand}, value)) return false;
  }
  return true;
}

bool AttibuteSelector::doesBuiltInApply(const Widget& widget, const qz::symbol& name, const tConditions& conditions) {
  for (const auto& descriptor : s_Descriptors) {
    if (descriptor.name == emptyStdString) break;
    if (descriptor.name == name) return doesMatch(descriptor.value(widget), conditions);
  }
  return false;
}

bool AttibuteSelector::doesApply(const Widget& widget) const {
  for (const auto& [name, conditions] : m_attributes) {
    // The widget's own attribute hides a built-in of the same name; if its value fails, the
    // built-in is not tried.
    if (const std::string* value = widget.getAttribute(name)) {
      if (!doesMatch(*value, conditions)) return false;
    } else if (!doesBuiltInApply(widget, name, conditions)) {
      return false;
    }
  }
  return true;
}

// StateSelector

void StateSelector::setState(const qz::symbol& name, bool value) {
  for (std::size_t i = 0; i < s_StateDescriptors.size(); ++i) {
    // An unknown name leaves the conditions unchanged; setting a state again replaces its earlier
    // condition.
    if (s_StateDescriptors[i].name == name) {
      m_conditions[i] = value ? eTrue : eFalse;
      return;
    }
  }
}

bool StateSelector::doesApply(const Widget& widget) const {
  for (std::size_t i = 0; i < m_conditions.size(); ++i) {
    if (m_conditions[i] == eAny) continue;
    if (s_StateDescriptors[i].test(widget) != (m_conditions[i] == eTrue)) return false;
  }
  return true;
}

unsigned StateSelector::countSet() const {
  unsigned n = 0;
  for (auto c : m_conditions)
    if (c != eAny) ++n;
  return n;
}

// Selector

std::uint32_t Selector::getSpecifity() const {
  // Weights are added up over the widget's part and all parents. A class, a style and one state
  // give 1 + 0x10000 + 0x100 = 0x10101. The sums can carry: sixteen attributes weigh as much as
  // one state.
  const auto partWeight = [](const ClassSelector& cls, const AttibuteSelector& attributes) {
    std::uint32_t weight = 0;
    if (cls.getId() != emptyStdString) weight += 0x1000000u;
    if (cls.getStyle() != emptyStdString) weight += 0x10000u;
    if (cls.getClass() != emptyStdString) weight += 1u;
    weight += 0x10u * static_cast<std::uint32_t>(attributes.getAttributes().size());
    return weight;
  };
  std::uint32_t specificity = partWeight(m_class, m_attributes);
  for (const auto& parent : m_parents) specificity += partWeight(parent.classSelector, parent.attributes);
  specificity += 0x100u * m_state.countSet();
  return specificity;
}

// Matches each part to the first fitting ancestor above the previous match. On failure, from tells
// the caller why: null when the ancestors ran out, otherwise the widget that broke a direct link,
// which means another start may still succeed.
bool Selector::doesClassChainApply(const Widget*& from, bool withAttributes) const {
  const Widget* cur = from;
  for (const auto& part : m_parents) {
    for (;;) {
      cur = cur->getParent();
      if (!cur) {
        from = nullptr;
        return false;
      }
      if (partApplies(part.classSelector, withAttributes ? &part.attributes : nullptr, *cur)) break;
      if (part.direct) {
        from = cur;
        return false;
      }
    }
  }
  from = cur;
  return true;
}

bool Selector::doesWidgetApply(const Widget& widget, bool withAttributes) const {
  if (!partApplies(m_class, withAttributes ? &m_attributes : nullptr, widget)) return false;
  if (m_parents.empty()) return true;
  const Widget* start = &widget;
  // The nearest fitting ancestor may be the wrong one, so the walk is repeated from one level
  // higher. For "A::B C" with C inside B inside X inside B inside A, the first walk takes the
  // inner B and fails at X; the second starts at the inner B, finds the outer one and then A.
  for (;;) {
    const Widget* cur = start;
    if (doesClassChainApply(cur, withAttributes)) return true;
    // The walk ran out of ancestors: no later start can do better.
    if (!cur) return false;
    // A direct first part must be the widget's own parent, so a higher start would break that
    // link.
    if (m_parents.front().direct) return false;
    start = start->getParent();
    if (!start) return false;
  }
}

} // namespace QZ::VWK
