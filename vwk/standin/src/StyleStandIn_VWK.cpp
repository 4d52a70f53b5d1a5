// Stand-in of the style-sheet store and manager (a small subset of the sheet
// language), used until the style-sheet library is merged.

#include <vwk/Property.h>
#include <vwk/Selector.h>
#include <vwk/StyleSheet.h>
#include <vwk/StyleSheetErrorsLogSource.h>
#include <vwk/StyleSheetManager.h>

#include <vwk/Lib.h>
#include <vwk/ManagerContainer.h>
#include <vwk/Widget.h>

#include <uia/Font.h>
#include <uia/PictureProperties.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace QZ::VWK {

std::vector<std::function<void(std::string)>> StyleSheetErrorsLogSource::m_logSinks;

// Reads a value as a yes/no answer, or gives nullopt when it has none. Numbers count only without
// a unit: "2" is true, while "2px" has no answer.
std::optional<bool> Property::getBoolValue() const {
  if (const bool* b = std::get_if<bool>(&m_value)) return *b;
  if (m_unit == eNone) {
    if (const int* i = std::get_if<int>(&m_value)) return *i != 0;
    if (const unsigned* u = std::get_if<unsigned>(&m_value)) return *u != 0;
  }
  if (m_unit == eString)
    if (const std::string* s = std::get_if<std::string>(&m_value)) {
      if (*s == "yes" || *s == "true") return true;
      if (*s == "no" || *s == "false") return false;
    }
  return std::nullopt;
}

namespace {
// The order is shared: index i here is slot i of m_conds and entry i of the array in doesApply.
// Change all of them together.
const char* const kStates[7] = {"enabled", "selected", "down", "over", "focus", "input", "dormant"};
}

// A condition is 2 for "don't care", 1 for "must be on" and 0 for "must be off".
StateSelector::StateSelector() { std::fill(std::begin(m_conds), std::end(m_conds), 2); }

// A name not in kStates changes nothing.
void StateSelector::setState(const qz::symbol& name, bool value) {
  for (int i = 0; i < 7; ++i)
    if (name == kStates[i]) m_conds[i] = value ? 1 : 0;
}

// Counts the conditions that are set; createDirect adds this to the specificity, so a selector
// with a state outranks the same one without.
int StateSelector::count() const {
  return static_cast<int>(std::count_if(std::begin(m_conds), std::end(m_conds), [](int c) { return c != 2; }));
}

bool StateSelector::doesApply(const Widget& w) const {
  const bool states[7] = {w.isEnabled(), w.isSelected(), w.isDown(), w.isOver(), w.isFocus(), w.isInput(),
                          w.isDormant()};
  for (int i = 0; i < 7; ++i)
    if (m_conds[i] != 2 && states[i] != (m_conds[i] == 1)) return false;
  return true;
}

namespace {
// An empty symbol in a part matches anything, which is how "*" is represented.
bool partApplies(const Selector::Part& p, const Widget& w) {
  if (!(p.cls == qz::symbol()) && !(p.cls == w.getClass())) return false;
  if (!(p.id == qz::symbol()) && !(p.id == w.getId())) return false;
  if (!(p.style == qz::symbol()) && !(p.style == w.getStyle())) return false;
  return true;
}
} // namespace

// Matches class, id and style along the parent chain but not the states. States change often, so
// findProperty tests them on each lookup and the result of this call can be cached.
bool Selector::doesWidgetApply(const Widget& widget, bool) const {
  if (parts.empty() || !partApplies(parts.back(), widget)) return false;
  const Widget* w = widget.getParent();
  // Walks the remaining parts from right to left. Taking the nearest matching ancestor is enough,
  // since it leaves the most ancestors for the earlier parts. For "Bar Label" on a Label, the
  // parents are climbed until a Bar is found; running out of parents means no match.
  for (std::size_t i = parts.size() - 1; i-- > 0;) {
    while (w && !partApplies(parts[i], *w)) w = w->getParent();
    if (!w) return false;
    w = w->getParent();
  }
  return true;
}

// Returns the rules for one property that fit the widget, most specific first, building the list
// on first use. An empty result is cached too. The list depends on the class, id and style of the
// widget and its ancestors, so a change to those needs removeFromCache. The entries point into
// m_rules and die when createDirect rebuilds it.
const std::vector<const StyleSheet::tRuleEntry*>& StyleSheet::cached(const Widget& widget, const qz::symbol& name) {
  auto& perWidget = m_cache[&widget];
  auto it = perWidget.find(name);
  if (it != perWidget.end()) return it->second;
  std::vector<const tRuleEntry*>& list = perWidget[name];
  if (auto r = m_rules.find(name); r != m_rules.end())
    for (const tRuleEntry& e : r->second)
      if (e.first.doesWidgetApply(widget, false)) list.push_back(&e);
  return list;
}

// The first rule whose states hold wins, because the lists are sorted by falling specificity. The
// pointer stays valid only until the next createDirect.
const Property* StyleSheet::findProperty(const Widget& widget, const qz::symbol& name) {
  for (const tRuleEntry* e : cached(widget, name))
    if (e->first.getStateSelector().doesApply(widget)) return &e->second;
  return nullptr;
}

// The list is copied, so it outlives a cache removal, but its pointers still refer to m_rules.
std::vector<const StyleSheet::tRuleEntry*> StyleSheet::collectPropertyRules(const Widget& widget,
                                                                          const qz::symbol& name) {
  return cached(widget, name);
}

namespace {

struct Reader {
  const char* p;
  const char* end;
  void skip() {
    for (;;) {
      while (p < end && std::isspace(static_cast<unsigned char>(*p))) ++p;
      if (end - p >= 2 && p[0] == '/' && p[1] == '*') {
        // A comment that is never closed swallows the rest of the text.
        const char* c = std::search(p + 2, end, "*/", "*/" + 2);
        p = c == end ? end : c + 2;
        continue;
      }
      return;
    }
  }
  // Gives an empty string, without moving, when the next character cannot be part of a name.
  std::string ident() {
    const char* s = p;
    while (p < end && (std::isalnum(static_cast<unsigned char>(*p)) || *p == '-' || *p == '_' || *p == '@')) ++p;
    return std::string(s, p);
  }
};

// Decides the type from the shape of the text; whatever fits no earlier case stays a string,
// including "yes" and "no", which getBoolValue understands.
Property parseValue(const qz::symbol& name, std::string v) {
  while (!v.empty() && std::isspace(static_cast<unsigned char>(v.back()))) v.pop_back();
  // Collects the runs of decimal digits and steps over other characters, so alpha must be written
  // as a whole number from 0 to 255.
  auto nums = [](const std::string& inner) {
    std::vector<unsigned> out;
    const char* s = inner.c_str();
    while (*s) {
      char* e;
      unsigned long n = std::strtoul(s, &e, 10);
      if (e == s) { ++s; continue; }
      out.push_back(static_cast<unsigned>(n));
      s = e;
    }
    return out;
  };
  if (v.rfind("rgba(", 0) == 0 || v.rfind("rgb(", 0) == 0) {
    auto n = nums(v.substr(v.find('(') + 1));
    unsigned a = n.size() > 3 ? n[3] : 255;
    if (n.size() < 3) return Property(name, v, Property::eString);
    // Packed as alpha, red, green, blue from the top byte down: rgb(192, 192, 192) becomes
    // 0xFFC0C0C0, with alpha defaulting to 255.
    return Property(name, (a << 24) | (n[0] << 16) | (n[1] << 8) | n[2], Property::eColor);
  }
  // Only the eight-digit form counts, alpha first: "#80FF0000" is red with alpha 0x80. Shorter
  // forms stay strings.
  if (v.size() == 9 && v[0] == '#')
    return Property(name, static_cast<unsigned>(std::strtoul(v.c_str() + 1, nullptr, 16)), Property::eColor);
  if (v.rfind("url(", 0) == 0) {
    // Cuts the four characters of "url(" and the closing bracket: "url(a.png)" has 10 characters,
    // so 5 are kept, "a.png". Quotes are then stripped the same way.
    std::string inner = v.substr(4, v.size() - 5);
    if (!inner.empty() && (inner[0] == '"' || inner[0] == '\'')) inner = inner.substr(1, inner.size() - 2);
    return Property(name, inner, Property::eUrl);
  }
  if (!v.empty() && (std::isdigit(static_cast<unsigned char>(v[0])) || v[0] == '-')) {
    char* e;
    long n = std::strtol(v.c_str(), &e, 10);
    std::string unit(e);
    // "12px" gives 12 with ePx; any other suffix is dropped and the unit is eNone.
    return Property(name, static_cast<int>(n), unit == "px" ? Property::ePx : Property::eNone);
  }
  if (v == "true" || v == "false") return Property(name, v == "true", Property::eBool);
  return Property(name, v, Property::eString);
}

} // namespace

// Replaces all rules of the sheet with those in the text. Rules are gathered in a local list
// first, then grouped by property name and sorted, and the cache is emptied.
void StyleSheet::createDirect(GP::CharSequence<char> text) {
  std::vector<std::pair<Selector, Property>> entries;
  Reader r{text.data(), text.data() + text.length()};
  for (;;) {
    r.skip();
    if (r.p >= r.end) break;
    std::vector<Selector> selectors(1);
    while (r.p < r.end && *r.p != '{') {
      // Fetched anew each round, because the emplace_back after a comma can move the selectors.
      Selector& sel = selectors.back();
      Selector::Part part;
      if (*r.p == '*') ++r.p;
      else part.cls = qz::symbol(r.ident());
      while (r.p < r.end && (*r.p == '#' || *r.p == '.' || *r.p == ':')) {
        char k = *r.p++;
        std::string id = r.ident();
        if (k == '#') part.id = qz::symbol(id);
        else if (k == '.') part.style = qz::symbol(id);
        else sel.states.setState(qz::symbol(id), true);
      }
      // Parts separated by spaces pile up in one selector, ancestors first, as doesWidgetApply
      // expects.
      sel.parts.push_back(part);
      r.skip();
      if (r.p < r.end && *r.p == ',') {
        ++r.p;
        r.skip();
        selectors.emplace_back();
      }
    }
    if (r.p >= r.end) break;
    ++r.p;
    for (Selector& s : selectors) {
      std::uint32_t spec = static_cast<std::uint32_t>(s.states.count());
      // Sums over all parts, so ids outweigh styles, styles outweigh classes and classes outweigh
      // states. "Bar#a.b:over" scores 0x10000 + 0x100 + 0x10 + 1 = 0x10111.
      for (auto& part : s.parts)
        spec += (part.id == qz::symbol() ? 0u : 0x10000u) + (part.style == qz::symbol() ? 0u : 0x100u) +
                (part.cls == qz::symbol() ? 0u : 0x10u);
      s.specificity = spec;
    }
    std::vector<Property> decls;
    for (;;) {
      r.skip();
      if (r.p >= r.end || *r.p == '}') break;
      qz::symbol name(r.ident());
      r.skip();
      if (r.p < r.end && *r.p == ':') ++r.p;
      r.skip();
      const char* s = r.p;
      while (r.p < r.end && *r.p != ';' && *r.p != '}') ++r.p;
      decls.push_back(parseValue(name, std::string(s, r.p)));
      if (r.p < r.end && *r.p == ';') ++r.p;
    }
    if (r.p < r.end) ++r.p;
    // Composites: "picture" from "image" and "fixed"; "font" from
    // "font-size"; displacements.
    UIA::PictureProperties props;
    // The flags keep "image: no" apart from no image at all: the former still adds an empty
    // picture, which can override one from a less specific rule.
    std::string image;
    bool hasImage = false;
    std::string dyeMask;
    bool hasDye = false;
    // Starts from the default font, so "font-size" changes the pixel size alone.
    UIA::Font::CreateData font = ManagerContainer::getDefaultFontData();
    bool fontSet = false;
    GP::Point pd, td;
    bool hasPd = false, hasTd = false;
    // Composites combine declarations of this block only; a "fixed" in another block does not
    // affect this block's image. New entries are appended after the loop, as growing decls would
    // invalidate its iterators.
    for (const Property& d : decls) {
      const std::string& n = d.getName().string();
      const int* iv = std::get_if<int>(&d.getValue());
      const std::string* sv = std::get_if<std::string>(&d.getValue());
      if (n == "image" && sv) image = *sv == "no" ? std::string() : *sv, hasImage = true;
      else if (n == "dye-mask" && sv) dyeMask = *sv == "no" ? std::string() : *sv, hasDye = true;
      else if (n == "fixed" && iv) {
        // One number serves as the fixed border on all four sides, and the picture may stretch
        // both ways.
        props.setFixedTop(*iv), props.setFixedBottom(*iv), props.setFixedLeft(*iv), props.setFixedRight(*iv);
        props.setVertResizable(true), props.setHorzResizable(true);
      } else if (n == "animations" && iv) props.setNumAnimations(static_cast<unsigned>(*iv));
      else if (n == "font-size" && iv) font.pixelSize = *iv, fontSet = true;
      else if (n == "relative-left" && iv) pd.x = *iv, hasPd = true;
      else if (n == "relative-top" && iv) pd.y = *iv, hasPd = true;
      else if (n == "foreground-relative-left" && iv) td.x = *iv, hasTd = true;
      else if (n == "foreground-relative-top" && iv) td.y = *iv, hasTd = true;
    }
    if (hasImage)
      decls.emplace_back(qz::symbol("picture"),
                         image.empty() ? LazyPicture() : m_resources.getImage(image, props), Property::ePicture);
    // The dye mask shares the image's properties, so "fixed" and "animations" apply to both.
    if (hasDye)
      decls.emplace_back(qz::symbol("dye-mask-picture"),
                         dyeMask.empty() ? LazyPicture() : m_resources.getImage(dyeMask, props), Property::ePicture);
    if (hasPd) decls.emplace_back(qz::symbol("picture-displacement"), pd, Property::ePoint);
    if (hasTd) decls.emplace_back(qz::symbol("text-displacement"), td, Property::ePoint);
    if (fontSet) decls.emplace_back(qz::symbol("font"), m_resources.getFont(font), Property::eFont);
    // Every selector of a comma list gets its own copy of each declaration.
    for (const Property& d : decls)
      for (const Selector& s : selectors) entries.emplace_back(s, d);
  }
  m_rules.clear();
  for (auto& e : entries) m_rules[e.second.getName()].push_back(e);
  // The sort is stable and findProperty takes the first match, so among equally specific rules the
  // earlier one wins.
  for (auto& [name, list] : m_rules)
    std::stable_sort(list.begin(), list.end(), [](const tRuleEntry& a, const tRuleEntry& b) {
      return a.first.getSpecifity() > b.first.getSpecifity();
    });
  // The cached lists hold pointers to the rules just discarded, so they must go before the next
  // lookup.
  m_cache.clear();
}

void StyleSheet::load(GP::CharSequence<char> name) {
  std::shared_ptr<GP::Stream> s = m_resources.getResourceStream(name, ManagerContainer::eStyleSheets, true);
  m_cache.clear();
  (void)s;
}

StyleSheetManager::StyleSheetManager(ManagerContainer& resources) : m_resources(resources), m_default(resources) {
  // "*:down" stands before "*:over" and both score 1, so a widget that is both gets the down
  // colour. "Bar" scores 0x10 and keeps its dark background in either state.
  m_default.createDirect(
      " * { background-color:rgb(192, 192, 192); background-border-color:rgb(128, 128, 128);  foreground-color:rgb(0, "
      "0, 0); }\n*:down { background-color:rgb(176, 176, 176); }\n*:over { background-color:rgb(208, 208, 208); }\n"
      "Bar { background-color:rgb(32, 32, 32); /*margin:2; spacing:2;*/ }\n");
}

StyleSheetManager::~StyleSheetManager() = default;

// Goes through the library's container, which must exist by then.
StyleSheetManager& StyleSheetManager::get() { return Lib::getManagerContainer()->getStyleSheetManager(); }

// The cache sits behind a unique_ptr, so the reference stays good while other widgets are added,
// until eraseDrawingCache is called for this one.
DrawingCache& StyleSheetManager::getDrawingCache(const Widget& widget) {
  std::unique_ptr<DrawingCache>& c = m_caches[&widget];
  if (!c) c = std::make_unique<DrawingCache>(widget, m_resources);
  return *c;
}

void StyleSheetManager::loadDefault(const std::string& name) {
  // Asking again for the current name does nothing.
  if (name == m_defaultName) return;
  m_defaultName = name;
  m_default.load(name);
}

} // namespace QZ::VWK
