#pragma once
// Selectors as stored after parsing, their test against a widget of the tree
// and the specificity that orders the rules of a sheet.

#include "gp/Symbol.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace QZ::VWK {

class Widget;

// The symbol of the empty text: "any" in every selector part.
extern const qz::symbol emptyStdString;

// Class, style and id conditions on one widget; the empty symbol is "any".
class ClassSelector {
public:
  ClassSelector() = default;
  ClassSelector(const std::string& cls, const std::string& style, const std::string& id) { set(cls, style, id); }

  void set(const std::string& cls, const std::string& style, const std::string& id);
  void set(const qz::symbol& cls, const qz::symbol& style, const qz::symbol& id) {
    m_class = cls;
    m_style = style;
    m_id = id;
  }

  // The selector's class is any, the widget's class, or the base name of the
  // widget's template class ("Bar" for "Bar<Label>").
  bool doesClassIDapply(const qz::symbol& widgetClass) const;
  // Class, style and id of the widget.
  bool doesApply(const Widget& widget) const;

  const qz::symbol& getClass() const { return m_class; }
  const qz::symbol& getStyle() const { return m_style; }
  const qz::symbol& getId() const { return m_id; }

private:
  qz::symbol m_class;
  qz::symbol m_style;
  qz::symbol m_id;
};

// Attribute conditions on one widget (the name is spelled so in this library).
class AttibuteSelector {
public:
  enum eRule : std::int32_t {
    eExists = 0,    // only the attribute's existence counts
    eContainsOld = 1, // tested like eContains
    eEqual = 2,     // "="
    eBegins = 3,    // "^="
    eEnds = 4,      // "$="
    eContains = 5,  // "*="
    eNotEqual = 6,  // "!="
  };
  using tConditions = std::map<eRule, std::string>;
  using tAttributes = std::map<qz::symbol, tConditions>;

  struct tDoesntExist {};
  using tValue = std::variant<tDoesntExist, bool, std::string>;

  // A built-in attribute, consulted when the widget has no attribute of that name.
  struct tDescriptor {
    qz::symbol name; // the empty symbol ends the table
    tValue (*value)(const Widget&);
  };
  // "getClass", "getStyle", "getId", "isHorizontal", then the end entry.
  static const std::array<tDescriptor, 5> s_Descriptors;

  // The stacking direction of a Bar (1, 16, 256 or 4096), none for other
  // widgets. Set by the Bar at start-up; null answers none for every widget.
  static std::optional<unsigned> (*s_pBarAlignment)(const Widget&);

  // conditions[name][op] = operand; a repeated (name, op) replaces the operand.
  void setAttribute(const qz::symbol& name, eRule op, const std::string& operand);

  bool doesApply(const Widget& widget) const;
  static bool doesBuiltInApply(const Widget& widget, const qz::symbol& name, const tConditions& conditions);
  static bool doesMatch(const tValue& value, const tConditions& conditions);

  const tAttributes& getAttributes() const { return m_attributes; }
  bool empty() const { return m_attributes.empty(); }

  // Compares one value with one condition.
  struct tCheckValueVisitor {
    eRule op;
    const std::string& operand;
    bool operator()(tDoesntExist) const { return false; }
    bool operator()(bool value) const;
    bool operator()(const std::string& value) const;
  };

private:
  tAttributes m_attributes;
};

// Conditions on the widget's current state: 0 false, 1 true, 2 any.
class StateSelector {
public:
  enum eState : std::int32_t { eEnabled, eSelected, eDown, eOver, eFocus, eInput, eDormant, eStateCount };
  enum eCondition : std::int32_t { eFalse = 0, eTrue = 1, eAny = 2 };

  struct tStateDescriptor {
    qz::symbol name;
    bool (*test)(const Widget&);
  };
  static const std::array<tStateDescriptor, eStateCount> s_StateDescriptors;

  StateSelector() { m_conditions.fill(eAny); }

  // A name that is not one of the seven states is ignored.
  void setState(const qz::symbol& name, bool value);
  bool doesApply(const Widget& widget) const;

  std::int32_t getCondition(eState state) const { return m_conditions[state]; }
  // Conditions that are not "any".
  unsigned countSet() const;

private:
  std::array<std::int32_t, eStateCount> m_conditions;
};

class Selector {
public:
  // Conditions on one ancestor.
  struct tParentSelector {
    tParentSelector(const std::string& cls, const std::string& style, const std::string& id, std::int32_t direct)
        : classSelector(cls, style, id), direct(direct) {}
    tParentSelector(const qz::symbol& cls, const qz::symbol& style, const qz::symbol& id, std::int32_t direct)
        : direct(direct) {
      classSelector.set(cls, style, id);
    }
    ClassSelector classSelector;
    AttibuteSelector attributes;
    std::int32_t direct; // non-zero: must be the immediate parent of the part to its right
  };

  Selector(std::int32_t line, const std::string& fileName) : m_file(fileName), m_line(line) {}
  Selector(std::int32_t line, const qz::symbol& fileName) : m_file(fileName), m_line(line) {}
  Selector(const Selector&) = default;
  Selector(Selector&&) noexcept = default;
  Selector& operator=(const Selector&) = default;
  Selector& operator=(Selector&&) noexcept = default;

  // Ids 0x1000000, styles 0x10000, classes 1, attribute names 0x10 per part;
  // 0x100 per state condition. Wraps at 32 bits.
  std::uint32_t getSpecifity() const;

  // Class, style and id of the widget and its ancestors, with or without the
  // attribute conditions; states are not tested.
  bool doesWidgetApply(const Widget& widget, bool withAttributes) const;
  // One walk of the parent parts upwards from `from`; `from` ends on the last
  // ancestor visited, or null when the walk ran out of ancestors.
  bool doesClassChainApply(const Widget*& from, bool withAttributes) const;
  bool doClassIdsApply(const Widget& widget) const { return doesWidgetApply(widget, false); }

  ClassSelector& getClassSelector() { return m_class; }
  const ClassSelector& getClassSelector() const { return m_class; }
  AttibuteSelector& getAttributeSelector() { return m_attributes; }
  const AttibuteSelector& getAttributeSelector() const { return m_attributes; }
  std::vector<tParentSelector>& getParents() { return m_parents; }
  const std::vector<tParentSelector>& getParents() const { return m_parents; }
  StateSelector& getStateSelector() { return m_state; }
  const StateSelector& getStateSelector() const { return m_state; }
  const qz::symbol& getFile() const { return m_file; }
  std::int32_t getLine() const { return m_line; }

private:
  ClassSelector m_class;
  AttibuteSelector m_attributes;
  std::vector<tParentSelector> m_parents; // nearest ancestor condition first
  StateSelector m_state;
  qz::symbol m_file;
  std::int32_t m_line;
};

} // namespace QZ::VWK
