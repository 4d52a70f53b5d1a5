#pragma once
// Turns style-sheet text into parsed rules: checks the byte-order mark, runs
// the grammar over the whole text and serves it while it runs (finished rules,
// constants, imports, error messages).

#include "gp/CharSequence.h"
#include "vwk/Property.h"
#include "vwk/Selector.h"

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace QZ::GP {
class Stream;
}

namespace QZ::VWK {

class StyleSheet;

class StyleParser2 {
public:
  enum eEncoding : std::int32_t { eNone = 0, eUTF8 = 1, eUTF16BE = 2, eUTF16LE = 3, eUTF32BE = 4, eUTF32LE = 5 };

  // Imports nest at most this deep; a deeper one is refused as a failed import.
  static constexpr unsigned s_uMaxImportDepth = 16;

  struct tPropertyValue {
    Property::tValue value;
    Property::eUnit unit = Property::eNone;
  };
  struct tAttrSelector {
    qz::symbol name;
    AttibuteSelector::eRule op = AttibuteSelector::eEqual;
    std::string value;
  };
  struct tStateSelector {
    bool negated = false;
    qz::symbol name;
  };
  struct tSimpleSelector {
    std::string className;
    std::string templateArgument;
    std::string style;
    std::string id;
    std::vector<tStateSelector> states;
    std::vector<tAttrSelector> attributes;
    bool direct = false;
  };
  struct tConstant {
    std::string name;
    tPropertyValue value;
  };
  struct tRule {
    std::vector<Selector> selectors;
    std::vector<Property> properties;
    std::uint32_t line = 0;
  };
  using tErrors = std::map<std::string, std::multimap<unsigned, std::string>>;

  explicit StyleParser2(StyleSheet* owner = nullptr) : m_pStyleSheet(owner) {}
  StyleParser2(const StyleParser2&) = delete;
  StyleParser2& operator=(const StyleParser2&) = delete;

  bool processFile(const boost::filesystem::path& path);
  bool processStream(GP::Stream& stream, const std::string& name);
  void checkBOM(const std::string& buffer);
  bool processBuffer(const std::string& buffer, const std::string& name);
  bool processString(const std::string& text);
  bool processString(const GP::CharSequence<char>& text);

  // Called by the grammar.
  void addRule(const tRule& rule);
  void addRule(tRule&& rule);
  void addConstant(unsigned line, const tConstant& constant);
  tPropertyValue getConstValue(const std::string& name, unsigned line);
  void addErrorMessage(unsigned line, const std::string& text);
  void addErrorMessage(const std::string& file, unsigned line, const std::string& text);
  void processImport(unsigned line, const std::string& name);

  const std::vector<tRule>& getRules() const { return m_collRules; }
  const std::set<std::string>& getImports() const { return m_setImports; }
  const tErrors& getErrors() const { return m_mapErrors; }
  const std::map<std::string, tPropertyValue>& getConstants() const { return m_mapConstants; }
  eEncoding getEncoding() const { return m_eEncoding; }
  const boost::filesystem::path& getPath() const { return m_path; }
  // The name the messages of the text about to be parsed are filed under.
  void setPath(const boost::filesystem::path& path) { m_path = path; }

  static std::size_t getEncodingOffset(eEncoding encoding);

private:
  bool runGrammar(const char* begin, const char* end, const std::string& name);
  std::string canonicalImportName(const std::string& name) const;

  StyleSheet* m_pStyleSheet;
  std::vector<tRule> m_collRules;
  std::map<std::string, tPropertyValue> m_mapConstants;
  tErrors m_mapErrors;
  eEncoding m_eEncoding = eNone;
  boost::filesystem::path m_path;
  std::set<std::string> m_setImports;
  unsigned m_uImportDepth = 0;
};

namespace DETAIL {
// Runs the style grammar over [begin, end) for `parser`; the selectors record
// `fileName`. begin moves as far as the text was accepted. True when the start
// rule matched. Lives in the grammar's own translation unit.
bool runStyleGrammar(StyleParser2& parser, const std::string& fileName, const char*& begin, const char* end);
} // namespace DETAIL

} // namespace QZ::VWK
