#pragma once
// The rules of one parsed style sheet, ordered so that the first rule that
// matches a widget wins, and the per-widget cache of candidate rules.

#include "gp/CharSequence.h"
#include "gp/Symbol.h"
#include "vwk/Property.h"
#include "vwk/Selector.h"

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace QZ::GP {
class Stream;
}

namespace QZ::VWK {

class ManagerContainer;
class StyleParser2;
class Widget;

class StyleSheet {
public:
  using tRuleEntry = std::pair<Selector, Property>;
  using tRuleList = std::vector<tRuleEntry>;
  using tRules = std::map<qz::symbol, tRuleList>;
  using tCachedList = std::vector<const tRuleEntry*>;
  using tWidgetCache = std::map<qz::symbol, tCachedList>;

  explicit StyleSheet(ManagerContainer& resources);
  // Copies the rules and the cache; the imported names start empty.
  StyleSheet(const StyleSheet& other);
  StyleSheet& operator=(const StyleSheet&) = delete;

  // Reads the style-sheet resource `name` and parses it under that name. A
  // successful parse replaces the rules; the cache is emptied in every case.
  void load(GP::CharSequence<char> name);
  // Parses a text held in memory; as `load`, imported names left alone.
  void createDirect(GP::CharSequence<char> text);

  void transferParsedRules(const StyleParser2& parser);

  // The value that applies to the widget in its current state, or null.
  const Property* findProperty(const Widget& widget, const qz::symbol& name) const;
  // Every entry whose selector applies to the widget, whatever its state.
  std::vector<const tRuleEntry*> collectPropertyRules(const Widget& widget, const qz::symbol& name) const;
  // The entries whose class, style and id chain can match the widget.
  const tCachedList& getPropertyCache(const Widget& widget, const qz::symbol& name) const;

  void removeFromCache(const Widget* widget) const { m_propertyCache.erase(widget); }
  void clearCache() const { m_propertyCache.clear(); }

  // url: the text; the string "no": empty; true for both, false otherwise.
  static bool retrieveURL(const Property& property, std::string& out);

  // The stream of a style-sheet resource (imports find their sheets here).
  std::shared_ptr<GP::Stream> openStyleSheetResource(const std::string& name) const;

  ManagerContainer& getResourceManager() const { return *m_pResources; }
  const tRules& getRules() const { return m_rules; }
  const std::set<std::string>& getImports() const { return m_setImports; }
  std::size_t getCachedWidgetCount() const { return m_propertyCache.size(); }

private:
  // Per name and specificity (largest first), the entries in text order.
  using tTemporary = std::map<qz::symbol, std::map<std::uint32_t, tRuleList, std::greater<std::uint32_t>>>;

  void insertRulesIntoTemporary(const std::vector<Selector>& selectors, const Property& property);
  void newCache() const;

  ManagerContainer* m_pResources;
  tRules m_rules;
  tTemporary m_temporary;
  std::set<std::string> m_setImports;
  mutable std::unordered_map<const Widget*, tWidgetCache> m_propertyCache;
};

} // namespace QZ::VWK
