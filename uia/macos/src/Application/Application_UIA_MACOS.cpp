#include <uia/Application.h>

#include "macos/src/Application/ImplApplication_UIA_MACOS.h"

namespace QZ::UIA {

void Application::executeOnMainThread(std::function<void()> fn) {
  DETAIL::ImplApplication::executeOnMainThread(std::move(fn));
}

} // namespace QZ::UIA
