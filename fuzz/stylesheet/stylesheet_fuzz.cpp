// Fuzzes the style-sheet parser: any text is parsed to its end without a
// crash or a hang, the rules it yields are whole (selectors and declarations),
// and damage after complete rules never takes those rules away.

#include <vwk/StyleParser2.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using QZ::VWK::StyleParser2;

// Two complete rules in front of the input.
const std::string kPrefix = "A { w: 1; }\nB.s#i[k=v] :: C:over { c: #ff0000; i: url('x.png') }\n";

void require(bool condition) {
  if (!condition) std::abort();
}

void checkRules(const StyleParser2& parser) {
  for (const auto& rule : parser.getRules()) {
    require(!rule.selectors.empty());
    require(!rule.properties.empty());
    for (const auto& selector : rule.selectors) require(selector.getLine() == static_cast<std::int32_t>(rule.line));
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  {
    StyleParser2 parser;
    // Relative imports resolve beside a file that does not exist.
    parser.setPath("/nonexistent/stylesheet_fuzz.txt");
    parser.checkBOM(text);
    const bool ok = parser.processBuffer(text, "fuzz");
    // Only a refused encoding fails: the recovery reaches the end of every text.
    require(ok == (parser.getEncoding() < StyleParser2::eUTF16BE));
    checkRules(parser);
  }
  {
    StyleParser2 parser;
    parser.setPath("/nonexistent/stylesheet_fuzz.txt");
    require(parser.processString(kPrefix + text));
    checkRules(parser);
    const auto& rules = parser.getRules();
    require(rules.size() >= 2);
    require(rules[0].selectors.size() == 1 && rules[0].properties.size() == 1 && rules[0].line == 0);
    require(rules[1].selectors.size() == 1 && rules[1].properties.size() == 2 && rules[1].line == 2);
    require(rules[1].selectors[0].getSpecifity() == 0x1010112u);
  }
  return 0;
}
