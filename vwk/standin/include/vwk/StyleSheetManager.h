/*
 * Holds one style sheet and one drawing cache per widget, created on first request; both draw on
 * the same resource container.
 */
#pragma once
// Stand-in of the style-sheet manager, used until the style-sheet library is
// merged.

#include <vwk/DrawingCache.h>
#include <vwk/StyleSheet.h>

#include <map>
#include <memory>
#include <string>

namespace QZ::VWK {

class ManagerContainer;

class StyleSheetManager {
public:
  explicit StyleSheetManager(ManagerContainer& resources);
  ~StyleSheetManager();
  static StyleSheetManager& get();

  StyleSheet& getDefaultSheet() { return m_default; }
  void removeFromCache(const Widget* widget) { m_default.removeFromCache(widget); }
  DrawingCache& getDrawingCache(const Widget& widget);
  void eraseDrawingCache(const Widget* widget) { m_caches.erase(widget); }
  void loadDefault(const std::string& name);

private:
  ManagerContainer& m_resources;
  std::string m_defaultName;
  StyleSheet m_default;
  // Keyed by address: an entry must go before its widget dies, or a new widget at that address
  // would get the old cache.
  std::map<const Widget*, std::unique_ptr<DrawingCache>> m_caches;
};

} // namespace QZ::VWK
