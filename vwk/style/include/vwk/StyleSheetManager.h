#pragma once
// Owns the style sheets of the process (the default sheet first) and the
// drawing caches of the painted widgets.

#include "gp/CharSequence.h"
#include "vwk/StyleSheet.h"

#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace QZ::VWK {

class DrawingCache;
class ManagerContainer;
class Widget;

class StyleSheetManager {
public:
  using tSheets = std::list<std::pair<std::string, StyleSheet>>;
  using tDrawingCaches = std::map<const Widget*, std::unique_ptr<DrawingCache>>;

  // The built-in look that is in force until the application's sheet parses.
  static const char s_defaultStyleSheet[];

  explicit StyleSheetManager(ManagerContainer& resources);
  StyleSheetManager(const StyleSheetManager&) = delete;
  StyleSheetManager& operator=(const StyleSheetManager&) = delete;
  ~StyleSheetManager();

  // The manager of the widget library's resource manager (between Lib::init and Lib::deInit).
  static StyleSheetManager& get();

  // Loads the resource `name` into the default sheet, unless it is the name
  // last loaded (stored before loading, so a failed name is not retried).
  void loadDefault(const std::string& name);

  StyleSheet& getDefaultSheet() { return m_sheets.front().second; }
  const std::string& getDefaultSheetName() const { return m_sheets.front().first; }
  tSheets& getStyleSheets() { return m_sheets; }
  // Drops the widget's own cached property lists from every sheet.
  void removeFromCache(const Widget* widget);

  ManagerContainer& getResourceManager() const { return *m_pResources; }
  // The widget's drawing cache, made on first use.
  DrawingCache& getDrawingCache(const Widget& widget);
  void eraseDrawingCache(const Widget* widget);
  std::size_t getDrawingCacheCount() const { return m_drawingCaches.size(); }

private:
  ManagerContainer* m_pResources;
  tSheets m_sheets;
  tDrawingCaches m_drawingCaches;
};

} // namespace QZ::VWK
