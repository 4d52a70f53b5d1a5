/*
 * Hands main-thread calls to the platform part, ends nested menu and modal loops, and installs a
 * menu bar together with the command shortcuts.
 */
#include <uia/Application.h>

#include "macos/src/Application/ImplApplication_UIA_MACOS.h"

#include <uia/Menu.h>

#include "appkit/NSApplication.h"
#include "appkit/NSMenu.h"

namespace QZ::UIA {

using namespace appkit;

void Application::executeOnMainThread(std::function<void()> fn) {
  DETAIL::ImplApplication::executeOnMainThread(std::move(fn));
}

bool Application::endNestedRuns(bool forGood) {
  NSApplication* app = NSAppOrNull();
  // Sampled before the calls below close the popups and modals; the result is true only if neither
  // was open.
  const bool open = appkit::DETAIL::currentMenuPopup() || (app && app->modalWindow());
  appkit::DETAIL::dismissMenuPopups(forGood);
  if (app) app->DETAIL_abortAllModals();
  return !open;
}

void Application::setMenu(const HMenuBar& bar) {
  m_menuBar = bar;
  if (NSMenu* m = bar.getNSMenu()) NSApplication::sharedApplication()->setMainMenu(m);
  for (const auto& [shortcut, command] : HMenu::s_mapCommandShortcuts) m_accelerators.add(shortcut, command);
}

} // namespace QZ::UIA
