#include "vwk/StyleSheetManager.h"

#include "gp/Assertion.h"
#include "vwk/DrawingCache.h"
#include "vwk/Lib.h"
#include "vwk/ManagerContainer.h"

namespace QZ::VWK {

// Four lines, each ended by a line feed: every widget a light grey panel with
// a mid-grey border and black text, darker while pressed, lighter under the
// mouse, and every Bar near black. The trailing spaces are part of the text.
const char StyleSheetManager::s_defaultStyleSheet[] =
    " * { background-color:rgb(192, 192, 192); background-border-color:rgb(128, 128, 128);  "
    "foreground-color:rgb(0, 0, 0); } \n"
    "*:down { background-color:rgb(176, 176, 176); }                           \n"
    "*:over { background-color:rgb(208, 208, 208); }                           \n"
    "Bar { background-color:rgb(32, 32, 32); /*margin:2; spacing:2;*/ }        \n";

static_assert(sizeof(StyleSheetManager::s_defaultStyleSheet) == 346 + 1);

StyleSheetManager::StyleSheetManager(ManagerContainer& resources) : m_pResources(&resources) {
  m_sheets.emplace_back(std::string(), StyleSheet(resources));
  getDefaultSheet().createDirect(s_defaultStyleSheet);
}

StyleSheetManager::~StyleSheetManager() = default;

StyleSheetManager& StyleSheetManager::get() { return Lib::getManagerContainer()->getStyleSheetManager(); }

void StyleSheetManager::loadDefault(const std::string& name) {
  auto& entry = m_sheets.front();
  if (entry.first == name) return;
  entry.first = name;
  entry.second.load(name);
}

void StyleSheetManager::removeFromCache(const Widget* widget) {
  for (auto& [name, sheet] : m_sheets) sheet.removeFromCache(widget);
}

DrawingCache& StyleSheetManager::getDrawingCache(const Widget& widget) {
  auto& cache = m_drawingCaches[&widget];
  if (!cache) cache = std::make_unique<DrawingCache>(widget, *m_pResources);
  return *cache;
}

void StyleSheetManager::eraseDrawingCache(const Widget* widget) { m_drawingCaches.erase(widget); }

} // namespace QZ::VWK
