/*
 * Starts the library-wide services in order and stops them in reverse. The && chain ends at the
 * first failure, after which deInit runs for all five, so each must accept being stopped without
 * having been started.
 */
#include <uia/AsyncEventTarget.h>
#include <uia/Cursor.h>
#include <uia/Keys.h>
#include <uia/Lib.h>
#include <uia/Menu.h>
#include <uia/Window.h>

namespace QZ::UIA {

bool Lib::s_bInitialized = false;
bool Lib::s_bCocoaDrawRectUnion = true;
double Lib::s_iCocoaScrollSensX = 0.33333;
double Lib::s_iCocoaScrollSensY = 0.8;

bool Lib::init() {
  bool ok = DETAIL::Keys::init() && HMenu::globalInit() && Window::globalInit() && CursorManager::init() &&
            AsyncEventTargetImpl::init(false);
  if (!ok) {
    deInit();
    return false;
  }
  s_bInitialized = true;
  return true;
}

void Lib::deInit() {
  AsyncEventTargetImpl::deInit();
  CursorManager::deInit();
  Window::globalDeinit();
  HMenu::globalDeinit();
  DETAIL::Keys::deInit();
  s_bInitialized = false;
}

} // namespace QZ::UIA
