/*
 * Forwards startup and shutdown to the current module; without one, init reports failure and
 * deInit returns before clearing the resource map.
 */
#include <uia/AppModule.h>
#include <uia/ResourceFacade.h>

namespace QZ::UIA::DETAIL {

bool AppModuleStartup::init() {
  AppModule* module = AppModule::getCurrentModule();
  return module && module->create();
}

void AppModuleStartup::deInit() {
  AppModule* module = AppModule::getCurrentModule();
  if (!module) return;
  module->deInit(module->getInitResult());
  ResourceFacade::clearResourceMap();
}

} // namespace QZ::UIA::DETAIL
