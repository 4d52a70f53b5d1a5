/*
 * Keeps a flag that globalInit sets and globalDeinit clears; initialisation always succeeds.
 */
#include <uia/Menu.h>

namespace QZ::UIA {

bool HMenu::s_bInitialized = false;

bool HMenu::globalInit() {
  s_bInitialized = true;
  return true;
}

void HMenu::globalDeinit() { s_bInitialized = false; }

} // namespace QZ::UIA
