#pragma once
// Helpers of the style-sheet tests: a widget whose class is chosen by the
// test, and a compact text form of parsed rules and filed messages, so that
// tables of cases compare whole parse results.

#include "vwk/Lib.h"
#include "vwk/Property.h"
#include "vwk/Selector.h"
#include "vwk/StyleParser2.h"
#include "vwk/StyleSheetErrorsLogSource.h"
#include "vwk/Widget.h"

#include <cmath>
#include <map>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace QZ::VWK::StyleTest {

class TestWidget : public Widget {
public:
  explicit TestWidget(std::string cls = "Test") : m_class(cls) {}
  qz::symbol getClass() const override { return m_class; }

private:
  qz::symbol m_class;
};

// A widget of class `cls` with the style and the attributes given.
inline std::shared_ptr<TestWidget> widget(const std::string& cls, const std::string& style = "",
                                          const std::vector<std::pair<std::string, std::string>>& attributes = {}) {
  auto w = std::make_shared<TestWidget>(cls);
  if (!style.empty()) w->setStyle(style.c_str());
  for (const auto& [name, value] : attributes) w->setAttribute(qz::symbol(name), value);
  return w;
}

inline std::string valueText(const Property::tValue& value) {
  std::ostringstream os;
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>)
          os << "-";
        else if constexpr (std::is_same_v<T, float>) {
          if (std::isnan(v))
            os << "fnan";
          else
            os << "f" << v;
        } else if constexpr (std::is_same_v<T, unsigned>) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "u%08X", v);
          os << buf;
        } else if constexpr (std::is_same_v<T, int>)
          os << "i" << v;
        else if constexpr (std::is_same_v<T, bool>)
          os << (v ? "true" : "false");
        else if constexpr (std::is_same_v<T, std::string>)
          os << "'" << v << "'";
        else if constexpr (std::is_same_v<T, GP::Point>)
          os << "(" << v.x << "," << v.y << ")";
        else if constexpr (std::is_same_v<T, const UIA::Font*>)
          os << (v ? "font" : "nofont");
        else
          os << "picture";
      },
      value);
  return os.str();
}

inline std::string propertyText(const Property& p) {
  return p.getName().string() + "=" + valueText(p.getValue()) + "/" + std::to_string(int(p.getUnit()));
}

// By name text: symbols order by identity, which depends on what was interned first.
inline std::string attributesText(const AttibuteSelector& a) {
  static const char* const ops[] = {"?", "~", "=", "^=", "$=", "*=", "!="};
  std::map<std::string, std::string> byName;
  for (const auto& [name, conditions] : a.getAttributes())
    for (const auto& [op, operand] : conditions) byName[name.string()] += "[" + name.string() + ops[op] + operand + "]";
  std::string out;
  for (const auto& [name, text] : byName) out += text;
  return out;
}

inline std::string partText(const ClassSelector& c, const AttibuteSelector& a) {
  std::string out = c.getClass().string().empty() ? "*" : c.getClass().string();
  if (!c.getStyle().string().empty()) out += "." + c.getStyle().string();
  if (!c.getId().string().empty()) out += "#" + c.getId().string();
  return out + attributesText(a);
}

// Ancestors from the leftmost, " " or " :: " before the part they apply to,
// then the target with its state conditions.
inline std::string selectorText(const Selector& s) {
  std::string out;
  const auto& parents = s.getParents();
  for (std::size_t i = parents.size(); i-- > 0;) {
    out += partText(parents[i].classSelector, parents[i].attributes);
    out += parents[i].direct ? " :: " : " ";
  }
  out += partText(s.getClassSelector(), s.getAttributeSelector());
  static const char* const names[] = {"enabled", "selected", "down", "over", "focus", "input", "dormant"};
  for (int i = 0; i < StateSelector::eStateCount; ++i) {
    const auto c = s.getStateSelector().getCondition(static_cast<StateSelector::eState>(i));
    if (c != StateSelector::eAny) out += std::string(":") + (c == StateSelector::eFalse ? "!" : "") + names[i];
  }
  return out;
}

// "L<line> <selector>, <selector> { name=value/unit; ... }" per rule, "\n" between.
inline std::string rulesText(const StyleParser2& parser) {
  std::string out;
  for (const auto& rule : parser.getRules()) {
    if (!out.empty()) out += "\n";
    out += "L" + std::to_string(rule.line) + " ";
    for (std::size_t i = 0; i < rule.selectors.size(); ++i) out += (i ? ", " : "") + selectorText(rule.selectors[i]);
    out += " {";
    for (const auto& p : rule.properties) out += " " + propertyText(p) + ";";
    out += " }";
  }
  return out;
}

// "<line>: <message>" per filed message of every file, "\n" between.
inline std::string errorsText(const StyleParser2& parser) {
  std::string out;
  for (const auto& [file, messages] : parser.getErrors())
    for (const auto& [line, text] : messages) {
      // The grammar's messages repeat their line; shown once when it agrees.
      const std::string prefix = "PARSER ERROR at line " + std::to_string(line) + ": ";
      const std::string shown = text.compare(0, prefix.size(), prefix) == 0 ? text.substr(prefix.size()) : text;
      out += (out.empty() ? "" : "\n") + std::to_string(line) + ": " + shown;
    }
  return out;
}

// Parses text held in memory with a parser of no sheet.
struct Parsed {
  bool ok = false;
  std::string rules;
  std::string errors;
};
inline Parsed parse(const std::string& text) {
  StyleParser2 parser;
  Parsed p;
  p.ok = parser.processString(text);
  p.rules = rulesText(parser);
  p.errors = errorsText(parser);
  return p;
}

// Collects the messages sent to the sinks while it lives.
class SinkRecorder {
public:
  SinkRecorder() {
    StyleSheetErrorsLogSource::m_logSinks.push_back([this](std::string m) { messages.push_back(std::move(m)); });
  }
  ~SinkRecorder() { StyleSheetErrorsLogSource::m_logSinks.pop_back(); }
  std::vector<std::string> messages;
};

// The widget library for one test.
struct LibScope {
  LibScope() { Lib::init(); }
  ~LibScope() { Lib::deInit(); }
};

} // namespace QZ::VWK::StyleTest
