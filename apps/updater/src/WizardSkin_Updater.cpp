// The wizard's skin: where it comes from, and a word for each file of it that
// cannot be used.

#include "updater/WizardSkin.h"

#include <vwk/ManagerContainer.h>
#include <vwk/StyleSheet.h>
#include <vwk/StyleSheetErrorsLogSource.h>
#include <vwk/StyleSheetManager.h>

#include <gp/Stream.h>
#include <gp/Symbol.h>

#include <uia/Font.h>

#include <ostream>
#include <set>

namespace QZ {

namespace {

using VWK::ManagerContainer;

// The first of the parser's messages the style-sheet sinks receive while it
// lives, and how many came (resource messages, such as a font's, are not
// the sheet's and are left out).
class MessageCatcher {
public:
  MessageCatcher() : m_index(VWK::StyleSheetErrorsLogSource::m_logSinks.size()) {
    VWK::StyleSheetErrorsLogSource::m_logSinks.push_back([this](std::string m) {
      if (m.rfind("Stylesheet error", 0) != 0) return;
      if (m_count++ == 0) m_first = std::move(m);
    });
  }
  ~MessageCatcher() {
    auto& sinks = VWK::StyleSheetErrorsLogSource::m_logSinks;
    sinks.erase(sinks.begin() + static_cast<std::ptrdiff_t>(m_index));
  }
  MessageCatcher(const MessageCatcher&) = delete;
  MessageCatcher& operator=(const MessageCatcher&) = delete;

  const std::string& first() const { return m_first; }
  int count() const { return m_count; }

private:
  std::size_t m_index;
  std::string m_first;
  int m_count = 0;
};

// What one look at the sheet found: "<file>: <reason>" or empty, and
// whether it gives rules to use.
struct SheetCheck {
  std::string problem;
  bool usable = false;
};

// Parses the sheet of the skin in use apart from the default sheet, which
// keeps what it has unless the sheet gives rules.
SheetCheck checkSheet(ManagerContainer& resources, const std::string& name) {
  SheetCheck check;
  check.problem = resources.getResourceProblem(name, ManagerContainer::eStyleSheets);
  if (!check.problem.empty()) return check;
  const std::string path = resources.getResourcePath(name, ManagerContainer::eStyleSheets);
  VWK::StyleSheet probe(resources);
  MessageCatcher messages;
  probe.load(name);
  check.usable = !probe.getRules().empty();
  if (messages.count() > 0) {
    check.problem = path + ": " + messages.first();
    if (messages.count() > 1) check.problem += " (and " + std::to_string(messages.count() - 1) + " more)";
  } else if (!check.usable) {
    check.problem = path + ": the sheet holds no rules";
  }
  return check;
}

void loadSheet(ManagerContainer& resources, const std::string& name) {
  VWK::StyleSheetManager& manager = resources.getStyleSheetManager();
  if (manager.getDefaultSheetName() == name)
    manager.getDefaultSheet().load(name); // loadDefault does not load one name twice
  else
    manager.loadDefault(name);
}

// The fonts the sheet names (font-name values) that the skin cannot give as
// usable fonts, each reported once.
void checkFonts(ManagerContainer& resources, std::ostream& problems) {
  const VWK::StyleSheet& sheet = resources.getStyleSheetManager().getDefaultSheet();
  auto it = sheet.getRules().find(qz::symbol("font-name"));
  if (it == sheet.getRules().end()) return;
  std::set<std::string> names;
  for (const auto& entry : it->second) {
    std::string name;
    if (VWK::StyleSheet::retrieveURL(entry.second, name) && !name.empty()) names.insert(name);
  }
  for (const std::string& name : names) {
    std::string problem = resources.getResourceProblem(name, ManagerContainer::eFonts);
    if (problem.empty()) {
      UIA::Font::CreateData data = ManagerContainer::getDefaultFontData();
      data.resourceId = 0;
      data.name = name;
      std::shared_ptr<GP::Stream> stream = resources.getResourceStream(name, ManagerContainer::eFonts, false);
      const std::string path = resources.getResourcePath(name, ManagerContainer::eFonts);
      if (!stream)
        problem = path + ": cannot be read";
      else if (UIA::Font font(*stream, data); !font.getRenderCache())
        problem = path + ": not a usable font file";
    }
    if (!problem.empty()) problems << problem << "; text in it uses the default font\n";
  }
}

} // namespace

bool WizardSkin::load(const std::string& sheetName, std::ostream& problems) {
  ManagerContainer& resources = *ManagerContainer::get();
  resources.checkResourcesLocation();
  const bool folder = resources.getResourceLocation() == ManagerContainer::eSkinFolder;
  if (folder) problems << "Using the skin folder " << resources.getSkinFolder() << " in place of the bundle's skin\n";
  SheetCheck check = checkSheet(resources, sheetName);
  if (!check.usable && folder) {
    problems << check.problem << "; using the skin in the bundle's resources\n";
    resources.useBundleSkin();
    check = checkSheet(resources, sheetName);
  }
  if (!check.problem.empty()) problems << check.problem << "\n";
  if (!check.usable) return false;
  loadSheet(resources, sheetName);
  checkFonts(resources, problems);
  return true;
}

} // namespace QZ
