/*
 * Turns parsed style rules into one list per property name, most specific first, and finds the
 * value that applies to a widget. load and createDirect run a parser and, if it succeeds,
 * transferParsedRules files each declaration and adds the font, picture and point values composed
 * from related declarations of a rule. Lookups use a per-widget cache of the rules whose class,
 * style and id parts fit, and test attributes on each call. The cached lists point into m_rules,
 * so the cache has to be cleared whenever the rules change.
 */
#include "vwk/StyleSheet.h"

#include "gp/Stream.h"
#include "vwk/ManagerContainer.h"
#include "vwk/StyleParser2.h"
#include "vwk/Widget.h"

#include <uia/Font.h>
#include <uia/PictureProperties.h>

#include <algorithm>
#include <cstring>

namespace QZ::VWK {

namespace {

// Composites are filed under these names in addition to their inputs, so "font-size" can still be
// looked up next to the font built from it.
const qz::symbol s_fontSymbol{std::string("font")};
const qz::symbol s_pictureSymbol{std::string("picture")};
const qz::symbol s_dyeMaskPictureSymbol{std::string("dye-mask-picture")};
const qz::symbol s_pictureDisplacementSymbol{std::string("picture-displacement")};
const qz::symbol s_textDisplacementSymbol{std::string("text-displacement")};

bool isPxOrNone(const Property& p) { return p.getUnit() == Property::eNone || p.getUnit() == Property::ePx; }

// The inputs of the composite values of one rule.
struct tComposites {
  UIA::Font::CreateData font;
  bool family = false;
  UIA::PictureProperties pictureProperties;
  UIA::PictureProperties dyeMaskProperties;
  std::string imagePath;
  bool hasImage = false;
  std::string dyeMaskPath;
  bool hasDyeMask = false;
  GP::Point pictureDisplacement;
  bool hasPictureDisplacement = false;
  GP::Point textDisplacement;
  bool hasTextDisplacement = false;

  // The fixed borders and resizable flags are shared by the picture and its dye mask; only the
  // animation counts are set separately.
  void both(void (UIA::PictureProperties::*set)(int), int value) {
    (pictureProperties.*set)(value);
    (dyeMaskProperties.*set)(value);
  }
  void bothFlag(void (UIA::PictureProperties::*set)(bool)) {
    (pictureProperties.*set)(true);
    (dyeMaskProperties.*set)(true);
  }

  // Takes one declaration when it is an input; the tests stop at the first
  // name that matches, whether or not the value fits.
  void take(const Property& p) {
    const std::string& name = p.getName().string();
    // get() gives null when the value holds another type, so the pointer has to be tested as well
    // as the unit. A declaration that fails either test leaves the composites unchanged.
    const int* i = p.get<int>();
    const std::string* text = p.get<std::string>();
    std::string url;
    if (name == "font-size") {
      if (isPxOrNone(p) && i) font.pixelSize = *i;
    } else if (name == "font-hinting") {
      if (const bool* b = p.get<bool>(); b && p.getUnit() == Property::eBool)
        font.flags = *b ? (font.flags | 0x10u) : (font.flags & ~0x10u);
    } else if (name == "font-style") {
      if (p.getUnit() == Property::eString && text) {
        // Styles add up: "bold" followed by "italic" turns flags 0 into 3. None of these values
        // clears a bit that the default font already has.
        if (*text == "bold") font.flags |= 1u;
        if (*text == "italic") font.flags |= 2u;
        if (*text == "underline") font.flags |= 4u;
      }
    } else if (name == "font-resid") {
      if (p.getUnit() == Property::eNone && i) font.resourceId = static_cast<unsigned>(*i);
    } else if (name == "font-name") {
      if (p.getUnit() == Property::eUrl && text) font.name = *text;
    } else if (name == "font-family") {
      if ((p.getUnit() == Property::eString || p.getUnit() == Property::eNone) && text) {
        font.name = *text;
        family = true;
      }
    } else if (name == "image") {
      if (StyleSheet::retrieveURL(p, url)) {
        imagePath = url;
        hasImage = true;
      }
    } else if (name == "dye-mask") {
      if (StyleSheet::retrieveURL(p, url)) {
        dyeMaskPath = url;
        hasDyeMask = true;
      }
    } else if (name == "animations") {
      if (p.getUnit() == Property::eNone && i) pictureProperties.setNumAnimations(static_cast<unsigned>(*i));
    } else if (name == "dye-mask-animations") {
      if (p.getUnit() == Property::eNone && i) dyeMaskProperties.setNumAnimations(static_cast<unsigned>(*i));
    } else if (name == "fixed") {
      if (isPxOrNone(p) && i) {
        both(&UIA::PictureProperties::setFixedTop, *i);
        both(&UIA::PictureProperties::setFixedBottom, *i);
        both(&UIA::PictureProperties::setFixedLeft, *i);
        both(&UIA::PictureProperties::setFixedRight, *i);
        bothFlag(&UIA::PictureProperties::setVertResizable);
        bothFlag(&UIA::PictureProperties::setHorzResizable);
      }
    } else if (name == "fixed-top" || name == "fixed-bottom") {
      if (isPxOrNone(p) && i) {
        both(name == "fixed-top" ? &UIA::PictureProperties::setFixedTop : &UIA::PictureProperties::setFixedBottom, *i);
        bothFlag(&UIA::PictureProperties::setVertResizable);
      }
    } else if (name == "fixed-left" || name == "fixed-right") {
      if (isPxOrNone(p) && i) {
        both(name == "fixed-left" ? &UIA::PictureProperties::setFixedLeft : &UIA::PictureProperties::setFixedRight,
             *i);
        bothFlag(&UIA::PictureProperties::setHorzResizable);
      }
    } else if (name == "relative-left" || name == "relative-top") {
      if (isPxOrNone(p) && i) {
        (name == "relative-left" ? pictureDisplacement.x : pictureDisplacement.y) = *i;
        hasPictureDisplacement = true;
      }
    } else if (name == "foreground-relative-left" || name == "foreground-relative-top") {
      if (isPxOrNone(p) && i) {
        (name == "foreground-relative-left" ? textDisplacement.x : textDisplacement.y) = *i;
        hasTextDisplacement = true;
      }
    }
  }
};

} // namespace

StyleSheet::StyleSheet(ManagerContainer& resources) : m_pResources(&resources) { newCache(); }

StyleSheet::StyleSheet(const StyleSheet& other)
    : m_pResources(other.m_pResources), m_rules(other.m_rules), m_propertyCache(other.m_propertyCache) {
  // The cached lists point into the other sheet's rules: start afresh.
  newCache();
}

void StyleSheet::newCache() const {
  m_propertyCache.clear();
  m_propertyCache.max_load_factor(1.0f);
  m_propertyCache.rehash(2048);
}

void StyleSheet::load(GP::CharSequence<char> name) {
  const std::string text = name.str();
  StyleParser2 parser(this);
  // Messages of the sheet itself are filed under its name.
  parser.setPath(text);
  // A sheet that cannot be opened or parsed leaves the previous rules and import set in place.
  if (auto stream = openStyleSheetResource(text)) {
    if (parser.processStream(*stream, text)) {
      transferParsedRules(parser);
      m_setImports = parser.getImports();
    }
  }
  clearCache();
}

void StyleSheet::createDirect(GP::CharSequence<char> text) {
  StyleParser2 parser(this);
  if (parser.processString(text)) transferParsedRules(parser);
  clearCache();
}

std::shared_ptr<GP::Stream> StyleSheet::openStyleSheetResource(const std::string& name) const {
  return m_pResources->getResourceStream(name, ManagerContainer::eStyleSheets, true);
}

bool StyleSheet::retrieveURL(const Property& property, std::string& out) {
  const std::string* text = property.get<std::string>();
  if (property.getUnit() == Property::eUrl && text) {
    out = *text;
    return true;
  }
  // The switch-off value counts as success with an empty path. transferParsedRules then stores an
  // empty picture, which hides the pictures of less specific rules, whereas a false result stores
  // none.
  if (property.isNo()) {
    out.clear();
    return true;
  }
  return false;
}

void StyleSheet::insertRulesIntoTemporary(const std::vector<Selector>& selectors, const Property& property) {
  // Each selector gets its own copy of the property, so one declaration under two selectors makes
  // two entries, each filed by its own specificity.
  auto& bySpecificity = m_temporary[property.getName()];
  for (const auto& selector : selectors) bySpecificity[selector.getSpecifity()].emplace_back(selector, property);
}

void StyleSheet::transferParsedRules(const StyleParser2& parser) {
  // The new rules replace the old ones instead of joining them. Cached lists still point at the
  // old entries from here on, so callers must clear the cache before the next lookup.
  m_rules.clear();
  m_temporary.clear();
  const UIA::Font::CreateData& defaults = ManagerContainer::getDefaultFontData();

  for (const auto& rule : parser.getRules()) {
    tComposites c;
    c.font = defaults;
    for (const auto& property : rule.properties) {
      // Declarations are stored as they come, but composites wait for the end of the rule, so
      // their order does not matter: with "image" written before "fixed", the picture still gets
      // its fixed borders.
      c.take(property);
      insertRulesIntoTemporary(rule.selectors, property);
    }
    if (c.hasImage) {
      LazyPicture picture = c.imagePath.empty() ? LazyPicture() : m_pResources->getImage(c.imagePath, c.pictureProperties);
      insertRulesIntoTemporary(rule.selectors, Property(s_pictureSymbol, picture, Property::ePicture));
    }
    if (c.hasDyeMask) {
      LazyPicture picture =
          c.dyeMaskPath.empty() ? LazyPicture() : m_pResources->getImage(c.dyeMaskPath, c.dyeMaskProperties);
      insertRulesIntoTemporary(rule.selectors, Property(s_dyeMaskPictureSymbol, picture, Property::ePicture));
    }
    if (c.hasPictureDisplacement)
      insertRulesIntoTemporary(rule.selectors,
                               Property(s_pictureDisplacementSymbol, c.pictureDisplacement, Property::ePoint));
    if (c.hasTextDisplacement)
      insertRulesIntoTemporary(rule.selectors, Property(s_textDisplacementSymbol, c.textDisplacement, Property::ePoint));

    UIA::Font::CreateData request;
    bool wantFont = true;
    // A font name wins over a resource id, which is then requested as 0. Without a name, a font is
    // built only if the id, size or flags differ from the defaults: with a default size of 12,
    // "font-size" 16 requests size 16 with the default id and flags. Otherwise the rule stores no
    // font, and a less specific rule can still supply one.
    if (!c.font.name.empty()) {
      request.name = c.font.name;
      request.resourceId = 0;
      request.pixelSize = c.font.pixelSize;
      request.flags = c.font.flags | (c.family ? 8u : 0u);
    } else if (c.font.resourceId == defaults.resourceId && c.font.pixelSize == defaults.pixelSize &&
               c.font.flags == defaults.flags) {
      wantFont = false;
    } else {
      request.resourceId = c.font.resourceId;
      request.pixelSize = c.font.pixelSize;
      request.flags = c.font.flags;
    }
    if (wantFont) {
      request.engine = defaults.engine;
      const UIA::Font* font = m_pResources->getFont(request);
      insertRulesIntoTemporary(rule.selectors, Property(s_fontSymbol, font, Property::eFont));
    }
  }

  // Descending specificity; equal ones keep the order of the text.
  for (auto& [name, bySpecificity] : m_temporary) {
    // findProperty relies on this order to stop at its first hit: "Bar:down" scores 0x100 + 1 =
    // 0x101 and so comes before "Bar" with 1.
    auto& out = m_rules[name];
    std::size_t count = 0;
    for (const auto& [specificity, entries] : bySpecificity) count += entries.size();
    out.reserve(count);
    for (auto& [specificity, entries] : bySpecificity)
      for (auto& entry : entries) out.push_back(std::move(entry));
  }
  m_temporary.clear();
}

const StyleSheet::tCachedList& StyleSheet::getPropertyCache(const Widget& widget, const qz::symbol& name) const {
  tWidgetCache& cache = m_propertyCache[&widget];
  auto found = cache.find(name);
  if (found != cache.end()) return found->second;
  // The list is created before the rules are searched, so a property without matching rules is
  // remembered as an empty list and not searched for again.
  tCachedList& list = cache[name];
  auto rules = m_rules.find(name);
  if (rules != m_rules.end()) {
    // Only class, style and id are tested here, for the widget and its ancestors. When one of them
    // changes, the stored list is out of date until the widget's cache entry is removed.
    // Attributes and states are left to the callers, so they may change without touching the
    // cache.
    for (const auto& entry : rules->second)
      if (entry.first.doClassIdsApply(widget)) list.push_back(&entry);
  }
  return list;
}

// The first entry that passes is the most specific one, so the search ends there. The result
// points into m_rules and is valid only until the rules are replaced; null means that no rule
// applies in the current state.
const Property* StyleSheet::findProperty(const Widget& widget, const qz::symbol& name) const {
  for (const tRuleEntry* entry : getPropertyCache(widget, name)) {
    if (entry->first.doesWidgetApply(widget, true) && entry->first.getStateSelector().doesApply(widget))
      return &entry->second;
  }
  return nullptr;
}

// Unlike findProperty, this ignores the state conditions and goes through the whole list, so it
// also returns rules that would apply only in another state, still in descending specificity.
std::vector<const StyleSheet::tRuleEntry*> StyleSheet::collectPropertyRules(const Widget& widget,
                                                                          const qz::symbol& name) const {
  std::vector<const tRuleEntry*> out;
  for (const tRuleEntry* entry : getPropertyCache(widget, name))
    if (entry->first.doesWidgetApply(widget, true)) out.push_back(entry);
  return out;
}

} // namespace QZ::VWK
