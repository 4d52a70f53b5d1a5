#pragma once
// Stand-in of the style-sheet store, used until the style-sheet library is
// merged. createDirect reads a small subset of the sheet language.

#include <vwk/Property.h>
#include <vwk/Selector.h>

#include <gp/CharSequence.h>

#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

namespace QZ::VWK {

class ManagerContainer;
class Widget;

class StyleSheet {
public:
  using tRuleEntry = std::pair<Selector, Property>;

  explicit StyleSheet(ManagerContainer& resources) : m_resources(resources) {}

  const Property* findProperty(const Widget& widget, const qz::symbol& name);
  std::vector<const tRuleEntry*> collectPropertyRules(const Widget& widget, const qz::symbol& name);
  void removeFromCache(const Widget* widget) { m_cache.erase(widget); }
  void createDirect(GP::CharSequence<char> text);
  void load(GP::CharSequence<char> name);
  bool isCached(const Widget* widget) const { return m_cache.count(widget) != 0; }

private:
  const std::vector<const tRuleEntry*>& cached(const Widget& widget, const qz::symbol& name);

  ManagerContainer& m_resources;
  std::map<qz::symbol, std::vector<tRuleEntry>> m_rules;
  std::unordered_map<const Widget*, std::map<qz::symbol, std::vector<const tRuleEntry*>>> m_cache;
};

} // namespace QZ::VWK
