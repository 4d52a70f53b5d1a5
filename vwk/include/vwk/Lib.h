#pragma once
// The widget library's start and stop, and its process-wide settings.

#include <memory>

namespace QZ::VWK {

class ManagerContainer;

class Lib {
public:
  // Starts the region pool and makes the resource manager (which makes the
  // style-sheet manager with its built-in sheet). A second call while
  // started is a programming error.
  static bool init();
  // Destroys the resource manager (fonts go before the font engine) and
  // stops the region pool. Safe to call when not started.
  static void deInit();
  static bool isInitialized() { return s_bInitialized; }

  // The resource manager; null before init and after deInit.
  static ManagerContainer* getManagerContainer() { return s_pContainer.get(); }

  // The skin-folder search, read once by the first resource lookup.
  static void setSearchSkinDirectory(bool on) { s_bSearchSkinDirectory = on; }
  static bool getSearchSkinDirectory() { return s_bSearchSkinDirectory; }

  static bool isSetUseLegacyAlphaCompositing() { return false; }
  static bool isFontHintingEnabled() { return false; }

private:
  static std::unique_ptr<ManagerContainer> s_pContainer;
  static bool s_bInitialized;
  static bool s_bSearchSkinDirectory;
};

} // namespace QZ::VWK
