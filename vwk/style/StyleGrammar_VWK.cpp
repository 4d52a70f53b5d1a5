// The style-sheet grammar. All of the library's Spirit code lives in this one
// translation unit: it is expensive to compile, so nothing else includes it.
//
// Parsing runs without a skipper over `const char*`; every piece of whitespace
// is matched by the rules themselves. Rules hand what they recognise to the
// parser through the semantic actions below.

#include "vwk/StyleParser2.h"

#include <boost/format.hpp>
#include <boost/phoenix/bind/bind_function.hpp>
#include <boost/phoenix/bind/bind_member_function.hpp>
#include <boost/phoenix/core.hpp>
#include <boost/phoenix/operator.hpp>
#include <boost/spirit/include/qi.hpp>

#include <locale.h>
#include <stdlib.h>
#if defined(__APPLE__)
#include <xlocale.h>
#endif

#include <cstdint>
#include <exception>
#include <map>
#include <string>
#include <vector>

namespace QZ::VWK {

namespace {

namespace qi = boost::spirit::qi;
namespace phx = boost::phoenix;

using It = const char*;
using tRuleVoid = qi::rule<It>;
using tRuleString = qi::rule<It, std::string()>;

// Descriptions of the expected elements and the phrases shown for them.
const std::map<std::string, std::string> s_collDebugInfo = {
    {"eoi", "statement, whitespace or eoi"},
    {"{", "selector relation operator or {"},
    {"}", "} or ;"},
    {"symbols", "keyword"},
    {"ConstIdentifier", "const identifier"},
    {"Value", "value declaration"},
    {"Attribute", "attribute declaration"},
    {"QuotedString", "string"},
};

// A real's text converted to the nearest float as a whole, whatever its
// length or exponent: beyond a float's range it is the infinity of its sign,
// below it zero (or the nearest subnormal). Always in the C locale's notation.
float realFromText(const boost::iterator_range<It>& text) {
  static const locale_t s_cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
  const std::string digits(text.begin(), text.end());
  return strtof_l(digits.c_str(), nullptr, s_cLocale);
}

// The recovery points, innermost first; a style-level error abandons what the
// style had collected so far.
enum eRecovery { eAttributeLevel, eSelectorLevel, eDeclarationLevel, eStyleLevel, eSheetLevel };

class StyleGrammar : public qi::grammar<It> {
public:
  StyleGrammar(StyleParser2* parser, std::string fileName);
  StyleGrammar(const StyleGrammar&) = delete;
  StyleGrammar& operator=(const StyleGrammar&) = delete;

private:
  using tPropertyValue = StyleParser2::tPropertyValue;

  void setNames();
  void assignErrorHandlers();

  // Line counting. A line break is counted once, however often backtracking
  // looks at it: only breaks beyond the last counted one add a line.
  void countLineAt(It position);
  void onEOL(const boost::iterator_range<It>& range) { countLineAt(range.end() - 1); }

  // Errors.
  void outputError(const std::string& text);
  void outputInfo(const boost::spirit::info& what);
  void onStyleError(It& resume, const It& end, const It& errorPosition, const boost::spirit::info& what, char stop,
                    bool consume, int level);

  // Values.
  void resetValue() { m_value = tPropertyValue{std::monostate{}, Property::eNone}; }
  void setInt(int v) { m_value.value = v; }
  void setFloat(float v) { m_value.value = v; }
  void setBool(bool v) { m_value.value = v; }
  void setString(const std::string& v) { m_value.value = v; }
  void setUnsigned(unsigned v) { m_value.value = v; }
  void setUnit(unsigned unit) { m_value.unit = static_cast<Property::eUnit>(unit); }
  void setHexColor(unsigned v) { m_value.value = 0xFF000000u + (v & 0x00FFFFFFu); }
  void clearComponents() { m_components.clear(); }
  void pushComponent(unsigned v) { m_components.push_back(v); }
  void onRGBAValue(bool withAlpha);
  void onConstValue(const std::string& name) { m_value = m_pParser->getConstValue(name, m_uLine); }

  // Selectors.
  void setClass(const std::string& cls) { m_currentSimpleSelector.className = cls; }
  void setTemplate(const std::string& arg) { m_currentSimpleSelector.templateArgument = arg; }
  void setStyle(const std::string& style) { m_currentSimpleSelector.style = style; }
  void setId(const std::string& id) { m_currentSimpleSelector.id = id; }
  void setAttrName(const std::string& name) { m_attr.name = intern(name); }
  void setAttrOp(AttibuteSelector::eRule op) { m_attr.op = op; }
  void setAttrValue(const std::string& value) { m_attr.value = value; }
  void onAttributeSelector() {
    m_currentSimpleSelector.attributes.push_back(m_attr);
    m_attr = StyleParser2::tAttrSelector{};
  }
  void setNegated(bool negated) { m_state.negated = negated; }
  void setStateName(const std::string& name) { m_state.name = intern(name); }
  void onStateSelector() {
    m_currentSimpleSelector.states.push_back(m_state);
    m_state = StyleParser2::tStateSelector{};
  }
  void setDirect(bool direct) { m_currentSimpleSelector.direct = direct; }
  void onSimpleSelector();
  void onSelector();
  void transferSelector(const std::vector<StyleParser2::tSimpleSelector>& chain, QZ::VWK::Selector& selector);

  // Declarations, rules and statements.
  void setPropertyName(const std::string& name) { m_strPropertyName = name; }
  void takeValue() { m_propertyValue = m_value; }
  void onProperty();
  void onStyle();
  void setConstantName(const std::string& name) { m_constant.name = name; }
  void onConstant() {
    m_constant.value = m_value;
    m_pParser->addConstant(m_uLine, m_constant);
  }
  void onImport(const std::string& url) { m_pParser->processImport(m_uLine, url); }

  // The empty text is the default symbol: no table lookup for it.
  static qz::symbol intern(const std::string& text) { return text.empty() ? qz::symbol() : qz::symbol(text); }

  void clearPendingSelector() {
    m_currentSimpleSelector = StyleParser2::tSimpleSelector{};
    m_collSimpleSelectors.clear();
    m_bSelectorDamaged = false;
  }
  bool lineFollowsBreaks() const { return m_pendingRule.selectors.empty() && m_collSimpleSelectors.empty(); }

  StyleParser2* m_pParser;
  std::uint32_t m_uLine = 1;
  std::string m_strFileName;
  qz::symbol m_fileSymbol; // m_strFileName, interned once for all selectors
  It m_lastCounted = nullptr;

  StyleParser2::tSimpleSelector m_currentSimpleSelector;
  std::vector<StyleParser2::tSimpleSelector> m_collSimpleSelectors;
  std::string m_strPropertyName;
  tPropertyValue m_propertyValue;
  StyleParser2::tRule m_pendingRule;
  // An attribute condition of the selector being parsed was lost to an error.
  bool m_bSelectorDamaged = false;

  // Scratch records of the rule being matched.
  tPropertyValue m_value;
  std::vector<unsigned> m_components;
  StyleParser2::tAttrSelector m_attr;
  StyleParser2::tStateSelector m_state;
  StyleParser2::tConstant m_constant;

  qi::symbols<char, bool> tSelectorRelations;
  qi::symbols<char, AttibuteSelector::eRule> tAttributeOPs;
  qi::symbols<char, unsigned> tUnits;

  // Lexical rules.
  tRuleVoid EOL, LineChar, LineBreak, LineComment, BlockComment, QuietBlockComment, WS, QuietWS;
  tRuleVoid Comma, Semicolon, LParen, RParen;
  tRuleVoid IdentifierStart;
  tRuleString IdentifierRest, Identifier, ConstIdentifier, QuotedString;
  qi::rule<It, std::string(char)> String;
  tRuleString URL;
  // Values.
  qi::rule<It, void(bool)> ColorComponents;
  tRuleVoid RGBAColor, RGBColor, HexColor, Color;
  tRuleVoid IntegerValue, NumericValue, OptionalUnit;
  qi::rule<It, boost::iterator_range<It>()> RealText;
  tRuleVoid BoolUnit, URLUnit, ColorUnit, StringUnit;
  tRuleVoid NumericProperty, BoolProperty, URLProperty, ColorProperty, ConstantProperty, StringProperty, Property;
  // Selectors.
  tRuleString TypeName, TemplateArgument;
  tRuleVoid TypeSelector, StyleSelector, ElementSelector, AttributeOperator, Attribute, AttributeSelector;
  tRuleVoid Negation, StateBody, StateSelector, SimpleSelector;
  tRuleVoid DirectRelation, DescendantRelation, SelectorRelations, Selector, Selectors;
  // Rules and statements.
  tRuleVoid Declaration, Properties, Style, ConstantDefinition, Constant, Import, ATDeclaration, Statement;
  tRuleVoid Stylesheet;
};

StyleGrammar::StyleGrammar(StyleParser2* parser, std::string fileName)
    : StyleGrammar::base_type(Stylesheet, "StyleGrammar"), m_pParser(parser), m_strFileName(std::move(fileName)),
      m_fileSymbol(m_strFileName) {
  using qi::eps;
  using qi::lit;
  using qi::raw;
  using qi::standard::char_;
  using qi::no_case;
  using qi::_1;
  using qi::_r1;
  using qi::_val;
  StyleGrammar* self = this;

  tSelectorRelations.add("::", true);
  tAttributeOPs.add("=", AttibuteSelector::eEqual)("^=", AttibuteSelector::eBegins)("$=", AttibuteSelector::eEnds)(
      "*=", AttibuteSelector::eContains)("!=", AttibuteSelector::eNotEqual);
  tUnits.add("px", Property::ePx)("%", Property::ePercent);

  // Line breaks and whitespace. Identifier characters are ASCII ranges: the
  // classification functions of the standard encoding refuse bytes from 0x80 up.
  LineBreak = lit("\r\n") | lit('\r') | lit('\n');
  EOL = raw[LineBreak][phx::bind(&StyleGrammar::onEOL, self, _1)];
  LineChar = ~char_("\r\n");
  LineComment = lit("//") >> *LineChar;
  BlockComment = lit("/*") >> *((LineChar - lit("*/")) | EOL) >> lit("*/");
  QuietBlockComment = lit("/*") >> *((LineChar - lit("*/")) | LineBreak) >> lit("*/");
  WS = +(lit(' ') | lit('\t') | LineComment | BlockComment | EOL);
  QuietWS = +(lit(' ') | lit('\t') | LineComment | QuietBlockComment | LineBreak);

  Comma = lit(',') >> -WS;
  Semicolon = lit(';') >> -WS;
  LParen = lit('(') >> -WS;
  RParen = -WS >> lit(')');

  IdentifierStart = char_("_a-zA-Z");
  IdentifierRest %= raw[*char_("a-zA-Z0-9_-")];
  Identifier %= raw[IdentifierStart >> *char_("a-zA-Z0-9_-")];
  ConstIdentifier = lit('$') > Identifier[_val = _1];

  String %= raw[*(char_ - char_(_r1) - char_("\r\n"))];
  QuotedString = (lit('"') > String(phx::val('"'))[_val = _1] > lit('"')) |
                 (lit('\'') > String(phx::val('\''))[_val = _1] > lit('\''));
  URL = no_case[lit("url")] > -WS > LParen > QuotedString[_val = _1] > RParen;

  // Colours.
  ColorComponents = (eps[phx::bind(&StyleGrammar::clearComponents, self)] >>
                     ((qi::uint_[phx::bind(&StyleGrammar::pushComponent, self, _1)] >> -WS) % Comma))
      [phx::bind(&StyleGrammar::onRGBAValue, self, _r1)];
  RGBAColor = no_case[lit("rgba")] > -WS > LParen > ColorComponents(true) > RParen;
  RGBColor = no_case[lit("rgb")] > -WS > LParen > ColorComponents(false) > RParen;
  HexColor = lit('#') > qi::hex[phx::bind(&StyleGrammar::setHexColor, self, _1)];
  Color = RGBAColor | RGBColor | HexColor;

  // Numbers: an integer only when a ";" or "}" follows it (after a unit).
  IntegerValue = &(qi::int_ >> -QuietWS >> -tUnits >> -QuietWS >> (lit(';') | lit('}'))) >>
                 qi::int_[phx::bind(&StyleGrammar::setInt, self, _1)];
  // Reals in Spirit's notation (a point may lead or trail, the exponent
  // needs a digit), read by realFromText; Spirit's own reader would refuse
  // exponents beyond a float's range. It still reads the words nan and
  // inf(inity).
  // Digits as a byte range: the encoding's digit class asserts on bytes
  // outside ASCII, and a sheet is outside input.
  RealText = qi::raw[-qi::char_("+-") >>
                     ((+qi::char_('0', '9') >> -(lit('.') >> *qi::char_('0', '9'))) |
                      (lit('.') >> +qi::char_('0', '9'))) >>
                     -(qi::char_("eE") >> -qi::char_("+-") >> +qi::char_('0', '9'))];
  NumericValue = IntegerValue | RealText[phx::bind(&StyleGrammar::setFloat, self, phx::bind(&realFromText, _1))] |
                 qi::float_[phx::bind(&StyleGrammar::setFloat, self, _1)];
  OptionalUnit = -tUnits[phx::bind(&StyleGrammar::setUnit, self, _1)];

  // Values.
  BoolUnit = eps[phx::bind(&StyleGrammar::setUnit, self, unsigned(Property::eBool))];
  URLUnit = eps[phx::bind(&StyleGrammar::setUnit, self, unsigned(Property::eUrl))];
  ColorUnit = eps[phx::bind(&StyleGrammar::setUnit, self, unsigned(Property::eColor))];
  StringUnit = eps[phx::bind(&StyleGrammar::setUnit, self, unsigned(Property::eString))];
  NumericProperty = NumericValue >> -WS >> OptionalUnit;
  BoolProperty = qi::bool_[phx::bind(&StyleGrammar::setBool, self, _1)] >> BoolUnit;
  URLProperty = URL[phx::bind(&StyleGrammar::setString, self, _1)] >> URLUnit;
  ColorProperty = Color >> ColorUnit;
  ConstantProperty = ConstIdentifier[phx::bind(&StyleGrammar::onConstValue, self, _1)];
  StringProperty = Identifier[phx::bind(&StyleGrammar::setString, self, _1)] >> StringUnit;
  Property = eps[phx::bind(&StyleGrammar::resetValue, self)] >>
             (NumericProperty | BoolProperty | URLProperty | ColorProperty | ConstantProperty | StringProperty);

  // Selectors.
  TypeName = lit('*')[_val = "*"] | Identifier[_val = _1];
  TemplateArgument = lit('<') > -WS > Identifier[_val = _1] > -WS > lit('>');
  TypeSelector = TypeName[phx::bind(&StyleGrammar::setClass, self, _1)] >>
                 -TemplateArgument[phx::bind(&StyleGrammar::setTemplate, self, _1)];
  StyleSelector = lit('.') > IdentifierRest[phx::bind(&StyleGrammar::setStyle, self, _1)];
  ElementSelector = lit('#') > IdentifierRest[phx::bind(&StyleGrammar::setId, self, _1)];
  AttributeOperator = tAttributeOPs[phx::bind(&StyleGrammar::setAttrOp, self, _1)];
  Attribute = Identifier[phx::bind(&StyleGrammar::setAttrName, self, _1)] > AttributeOperator >
              Identifier[phx::bind(&StyleGrammar::setAttrValue, self, _1)];
  AttributeSelector =
      (lit('[') > -WS > Attribute > -WS > lit(']'))[phx::bind(&StyleGrammar::onAttributeSelector, self)];
  Negation = eps[phx::bind(&StyleGrammar::setNegated, self, false)] >>
             -lit('!')[phx::bind(&StyleGrammar::setNegated, self, true)];
  StateBody = Negation > Identifier[phx::bind(&StyleGrammar::setStateName, self, _1)];
  StateSelector = ((!tSelectorRelations >> lit(':')) > StateBody)[phx::bind(&StyleGrammar::onStateSelector, self)];
  SimpleSelector = TypeSelector >> -StyleSelector >> -ElementSelector >> *AttributeSelector >> *StateSelector;

  DirectRelation = &(-QuietWS >> tSelectorRelations) >> -WS >> tSelectorRelations >> -WS;
  DescendantRelation = !(QuietWS >> (lit(',') | lit('{'))) >> WS;
  SelectorRelations = DirectRelation[phx::bind(&StyleGrammar::setDirect, self, true)] |
                      DescendantRelation[phx::bind(&StyleGrammar::setDirect, self, false)];
  Selector = (SimpleSelector[phx::bind(&StyleGrammar::onSimpleSelector, self)] % SelectorRelations) >> -WS;
  Selectors = Selector[phx::bind(&StyleGrammar::onSelector, self)] % Comma;

  // Declarations, rules and statements.
  Declaration = Identifier[phx::bind(&StyleGrammar::setPropertyName, self, _1)] > -WS > lit(':') > -WS >
                (Property[phx::bind(&StyleGrammar::takeValue, self)] >> -WS);
  Properties = Declaration[phx::bind(&StyleGrammar::onProperty, self)] % Semicolon;
  Style = Selectors > -WS > lit('{') > -WS > -Properties > -lit(';') > -QuietWS > lit('}');
  ConstantDefinition = ConstIdentifier[phx::bind(&StyleGrammar::setConstantName, self, _1)] > WS > Property;
  Constant = lit("@define") > WS > ConstantDefinition[phx::bind(&StyleGrammar::onConstant, self)];
  Import = lit("@import") > WS > URL[phx::bind(&StyleGrammar::onImport, self, _1)];
  ATDeclaration = (Import | Constant) > -WS > Semicolon;
  Statement = Style[phx::bind(&StyleGrammar::onStyle, self)] | ATDeclaration;
  Stylesheet = *(Statement | WS) > qi::eoi;

  setNames();
  assignErrorHandlers();
}

void StyleGrammar::setNames() {
  EOL.name("EOL");
  WS.name("WS");
  Semicolon.name(";");
  LParen.name("(");
  RParen.name(")");
  Identifier.name("Identifier");
  ConstIdentifier.name("ConstIdentifier");
  String.name("String");
  QuotedString.name("QuotedString");
  Attribute.name("Attribute");
  TypeSelector.name("TypeSelector");
  StyleSelector.name("StyleSelector");
  ElementSelector.name("ElementSelector");
  AttributeSelector.name("AttributeSelector");
  StateSelector.name("StateSelector");
  SimpleSelector.name("SimpleSelector");
  SelectorRelations.name("SelectorRelations");
  URL.name("URL");
  HexColor.name("HexColor");
  Color.name("Color");
  NumericProperty.name("NumericProperty");
  BoolProperty.name("BoolProperty");
  URLProperty.name("URLProperty");
  ColorProperty.name("ColorProperty");
  ConstantProperty.name("ConstantProperty");
  StringProperty.name("StringProperty");
  Property.name("Property");
  Constant.name("Constant");
  Import.name("Import");
  Selector.name("Selector");
  Declaration.name("Declaration");
  Selectors.name("Selectors");
  Properties.name("Properties");
  ATDeclaration.name("ATDeclaration");
  Style.name("Style");
  Statement.name("Statement");
  Stylesheet.name("Stylesheet");
}

// Installed after the last assignment to each rule: assigning a rule again
// would drop its handler.
void StyleGrammar::assignErrorHandlers() {
  using qi::_1;
  using qi::_2;
  using qi::_3;
  using qi::_4;
  StyleGrammar* self = this;
  qi::on_error<qi::accept>(AttributeSelector,
                           phx::bind(&StyleGrammar::onStyleError, self, _1, _2, _3, _4, ']', true, int(eAttributeLevel)));
  qi::on_error<qi::accept>(Selector,
                           phx::bind(&StyleGrammar::onStyleError, self, _1, _2, _3, _4, '\n', true, int(eSelectorLevel)));
  qi::on_error<qi::accept>(
      Declaration, phx::bind(&StyleGrammar::onStyleError, self, _1, _2, _3, _4, '}', false, int(eDeclarationLevel)));
  qi::on_error<qi::retry>(Style, phx::bind(&StyleGrammar::onStyleError, self, _1, _2, _3, _4, '}', true, int(eStyleLevel)));
  qi::on_error<qi::retry>(Stylesheet,
                          phx::bind(&StyleGrammar::onStyleError, self, _1, _2, _3, _4, '\n', true, int(eSheetLevel)));
}

void StyleGrammar::countLineAt(It position) {
  if (m_lastCounted && position <= m_lastCounted) return;
  m_lastCounted = position;
  ++m_uLine;
  if (lineFollowsBreaks()) m_pendingRule.line = m_uLine;
}

void StyleGrammar::outputError(const std::string& text) {
  boost::format format("PARSER ERROR at line %d: ");
  format % m_uLine;
  m_pParser->addErrorMessage(m_uLine, format.str() + text);
}

void StyleGrammar::outputInfo(const boost::spirit::info& what) {
  // Literal characters and texts are described by themselves, everything
  // else (rules, eoi, numbers, sequences) by its tag.
  std::string description = what.tag;
  if (const auto* text = boost::get<boost::spirit::utf8_string>(&what.value)) description = *text;
  auto phrase = s_collDebugInfo.find(description);
  outputError("Expecting " + (phrase != s_collDebugInfo.end() ? phrase->second : description));
}

void StyleGrammar::onStyleError(It& resume, const It& end, const It& errorPosition, const boost::spirit::info& what,
                                char stop, bool consume, int level) {
  resume = errorPosition;
  outputInfo(what);

  // What the failed part had collected must not reach the next selector,
  // declaration or style.
  switch (level) {
  case eAttributeLevel:
    m_attr = StyleParser2::tAttrSelector{};
    m_bSelectorDamaged = true;
    break;
  case eSelectorLevel:
    clearPendingSelector();
    m_attr = StyleParser2::tAttrSelector{};
    m_state = StyleParser2::tStateSelector{};
    break;
  case eDeclarationLevel:
    m_strPropertyName.clear();
    break;
  default:
    clearPendingSelector();
    m_attr = StyleParser2::tAttrSelector{};
    m_state = StyleParser2::tStateSelector{};
    m_strPropertyName.clear();
    m_pendingRule = StyleParser2::tRule{};
    break;
  }

  // Skip to the stop character outside comments, counting the line breaks
  // that the lexical rules accept (CR LF, CR, LF). A line-feed stop is any
  // line break.
  bool blockComment = false;
  bool lineComment = false;
  bool found = false;
  It p = errorPosition;
  while (p != end) {
    const char c = *p;
    It next = p + 1;
    const bool lineBreak = (c == '\n' || c == '\r');
    if (lineBreak) {
      if (c == '\r' && next != end && *next == '\n') ++next;
      countLineAt(next - 1);
      lineComment = false;
    }
    if (!blockComment && !lineComment && (lineBreak ? stop == '\n' : c == stop)) {
      resume = next;
      found = true;
      break;
    }
    if (!lineBreak && next != end) {
      if (c == '/' && !blockComment && !lineComment) {
        if (*next == '/')
          lineComment = true;
        else if (*next == '*')
          blockComment = true;
      } else if (blockComment && c == '*' && *next == '/') {
        blockComment = false;
      }
    }
    p = next;
    resume = next;
  }
  if (found && !consume) --resume;
  if (!found) resume = end;
}

void StyleGrammar::onRGBAValue(bool withAlpha) {
  const std::size_t expected = withAlpha ? 4 : 3;
  if (m_components.size() != expected) {
    outputError("invalid color declaration");
    m_value.value = 0u;
    return;
  }
  const unsigned alpha = withAlpha ? (m_components[3] & 0xFFu) : 0xFFu;
  m_value.value = alpha << 24 | (m_components[0] & 0xFFu) << 16 | (m_components[1] & 0xFFu) << 8 |
                  (m_components[2] & 0xFFu);
}

void StyleGrammar::onSimpleSelector() {
  const auto& s = m_currentSimpleSelector;
  if (s.className.empty() && s.style.empty() && s.id.empty() && s.states.empty() && s.attributes.empty()) return;
  m_collSimpleSelectors.push_back(std::move(m_currentSimpleSelector));
  m_currentSimpleSelector = StyleParser2::tSimpleSelector{};
}

void StyleGrammar::onSelector() {
  if (m_collSimpleSelectors.empty()) return;
  if (m_bSelectorDamaged) {
    // A selector that lost one of its conditions would match too much.
    clearPendingSelector();
    return;
  }
  m_pendingRule.selectors.emplace_back(static_cast<std::int32_t>(m_pendingRule.line), m_fileSymbol);
  transferSelector(m_collSimpleSelectors, m_pendingRule.selectors.back());
  m_collSimpleSelectors.clear();
}

void StyleGrammar::transferSelector(const std::vector<StyleParser2::tSimpleSelector>& chain,
                                    QZ::VWK::Selector& selector) {
  for (std::size_t i = chain.size(); i-- > 0;) {
    const auto& simple = chain[i];
    qz::symbol cls;
    if (simple.className != "*")
      cls = intern(simple.templateArgument.empty() ? simple.className
                                                   : simple.className + "<" + simple.templateArgument + ">");
    AttibuteSelector attributes;
    for (const auto& a : simple.attributes) attributes.setAttribute(a.name, a.op, a.value);
    const qz::symbol style = intern(simple.style);
    const qz::symbol id = intern(simple.id);
    if (i + 1 == chain.size()) {
      selector.getClassSelector().set(cls, style, id);
      for (const auto& st : simple.states) selector.getStateSelector().setState(st.name, !st.negated);
      selector.getAttributeSelector() = std::move(attributes);
    } else {
      selector.getParents().emplace_back(cls, style, id, chain[i + 1].direct ? 1 : 0);
      selector.getParents().back().attributes = std::move(attributes);
    }
  }
}

void StyleGrammar::onProperty() {
  if (m_strPropertyName.empty()) return;
  m_pendingRule.properties.emplace_back(intern(m_strPropertyName), m_propertyValue.value, m_propertyValue.unit);
  m_strPropertyName.clear();
  m_propertyValue = tPropertyValue{0, Property::eNone};
}

void StyleGrammar::onStyle() {
  // Handed over whole: the pending rule starts empty again either way.
  if (!m_pendingRule.selectors.empty() && !m_pendingRule.properties.empty()) m_pParser->addRule(std::move(m_pendingRule));
  m_pendingRule = StyleParser2::tRule{};
}

} // namespace

bool DETAIL::runStyleGrammar(StyleParser2& parser, const std::string& fileName, const char*& begin, const char* end) {
  try {
    // Built anew for every text and never copied: its rules refer to each other.
    auto grammar = std::make_unique<StyleGrammar>(&parser, fileName);
    return qi::parse(begin, end, *grammar);
  } catch (const std::exception& e) {
    // Every expectation point lies inside a rule with a recovery point; this
    // is a last guard so that a text can never end the program.
    parser.addErrorMessage(0, std::string("PARSER ERROR: ") + e.what());
    return false;
  }
}

} // namespace QZ::VWK
