// The widget library's start and stop.

#include <vwk/Lib.h>
#include <vwk/ManagerContainer.h>

#include <gp/Assertion.h>
#include <gp/Region.h>

namespace QZ::VWK {

std::unique_ptr<ManagerContainer> Lib::s_pContainer;
bool Lib::s_bInitialized = false;
bool Lib::s_bSearchSkinDirectory = false;

bool Lib::init() {
  if (s_bInitialized) GP::Assertion::DoFail("Init_VWK", 27, "QZ::VWK::Lib::init called twice");
  GP::Region::init();
  auto container = std::make_unique<ManagerContainer>();
  s_pContainer = std::move(container); // any previous container goes here
  s_bInitialized = true;
  return true;
}

void Lib::deInit() {
  // The container's fonts must go while the font engine still exists.
  s_pContainer.reset();
  if (s_bInitialized) GP::Region::deInit();
  s_bInitialized = false;
}

} // namespace QZ::VWK
