#include <uia/AppModule.h>

#include <gp/Assertion.h>
#include <gp/Bundle.h>
#include <gp/Lib.h>
#include <gp/Registry.h>
#include <gp/StringCF.h>

#include <corefoundation/CFBundle.h>
#include <corefoundation/CFString.h>

#include <cstdlib>
#include <vector>

namespace QZ::UIA {

namespace {
// Raised by an exit handler registered whenever an application is attached:
// after its module was constructed, so it runs before the module's
// destructor when that is a static one.
bool s_processEnding = false;
void onProcessEnd() { s_processEnding = true; }
// The applications left to the process's end, still reachable.
std::vector<IApplication*>& leftAtExit() {
  static auto* left = new std::vector<IApplication*>(); // lives for the process
  return *left;
}
} // namespace

AppModule* AppModule::s_currentModule = nullptr;
int CLI::s_argc = 0;
char** CLI::s_argv = nullptr;
std::string CLI::s_commandLineFile;

AppModule::AppModule() {
  if (!s_currentModule) s_currentModule = this;
}

AppModule::~AppModule() {
  // exit() while the application runs: its teardown would reach statics of
  // other files (run loop, windows, menus, displays) that the exit handlers
  // may have destroyed already. The process's end takes it.
  if (s_processEnding && m_application) {
    leftAtExit().push_back(m_application);
    m_application = nullptr;
  }
  destroyApplication();
  if (s_currentModule == this) s_currentModule = nullptr;
}

bool AppModule::isProcessEnding() { return s_processEnding; }

bool AppModule::create() {
  bool useRegistry = initRegistry();
  if (GP::getCurrentDSOHandle()) GP::Lib::initLocale(getLocale(useRegistry).c_str());
  else GP::Lib::initLocale(nullptr);
  GP::Assertion::setSilent(false);
  m_initResult = init();
  return m_initResult;
}

bool AppModule::attachApplication(IApplication* application) {
  if (m_application || !application) return false;
  (void)std::atexit(&onProcessEnd);
  m_application = application;
  application->setModuleOwner(this);
  if (application->init()) return true;
  application->deInit(false);
  return false;
}

void AppModule::destroyApplication() {
  IApplication* app = m_application;
  if (!app) return;
  app->deInit(m_initResult);
  app->setModuleOwner(nullptr);
  m_application = nullptr;
  delete app;
}

std::string AppModule::getLocaleInRegistry() const {
  std::vector<std::string> languages;
  if (!GP::Registry::get("AppleLanguages", languages, GP::Registry::eGetMerged) || languages.empty()) return {};
  return languages.front();
}

bool AppModule::getVersionInfo(std::string& text) {
  return DETAIL::getBundleVersionInfo(GP::getCurrentDSOHandle(), text);
}

bool DETAIL::getBundleVersionInfo(corefoundation::CFBundleRef bundle, std::string& text) {
  namespace cf = corefoundation;
  if (bundle) {
    cf::CFTypeRef value = cf::CFBundleGetValueForInfoDictionaryKey(bundle, cf::CFSTR("CFBundleShortVersionString"));
    if (!value) value = cf::CFBundleGetValueForInfoDictionaryKey(bundle, cf::CFSTR("CFBundleVersion"));
    if (value && cf::CFGetTypeID(value) == cf::CFStringGetTypeID()) {
      const GP::StringCF utf8(static_cast<cf::CFStringRef>(value));
      text = utf8.substr(0, utf8.find(','));
      return true;
    }
  }
  text += "?.??.???";
  return false;
}

} // namespace QZ::UIA
