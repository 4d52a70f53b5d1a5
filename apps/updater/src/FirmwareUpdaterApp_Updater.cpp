// The updater's application object.

#include "updater/FirmwareUpdaterApp.h"

#include "updater/UpdateWizardMainWidget.h"

#include <uia/AppModule.h>
#include <uia/ApplicationInstanceSingleton.h>
#include <uia/EventData.h>
#include <uia/EventIds.h>
#include <uia/FileDialog.h>
#include <uia/Menu.h>

#include <vwk/StyleSheetManager.h>

#include <gp/Message.h>

#include <chrono>

namespace QZ {

const char* const FirmwareUpdaterApp::s_knowledgeBaseUrl = "https://support.orrerylabs.com/brevik-arc";
const char* const FirmwareUpdaterApp::s_homePageUrl = "https://www.orrerylabs.com/";
const char* const FirmwareUpdaterApp::s_quitQuestion =
    "An update is currently in progress. Interrupting the update process may damage the device.\n"
    "Do you really want to quit ?";

namespace {
constexpr int kWindowWidth = 627;
constexpr int kWindowHeight = 335;
// The content-size flag and the platform's default position.
constexpr unsigned kCreateFlags = UIA::Window::CreateData::eSizeValid | UIA::Window::CreateData::eDefaultPosition;
// How often the program looks whether the worker has ended, once the user
// chose to quit during an update.
constexpr std::chrono::milliseconds kWorkerPoll{100};
} // namespace

FirmwareUpdaterApp::FirmwareUpdaterApp(const FirmwareUpdaterConfig& config) : m_config(&config) {}

FirmwareUpdaterApp::~FirmwareUpdaterApp() {
  m_aboutCommand.clear();
  m_wizard.reset();
}

bool FirmwareUpdaterApp::init() {
  setApplicationTitle(m_config->applicationTitle.c_str());
  if (!UIA::Application::init()) return false;
  if (UIA::ApplicationInstanceSingleton::hasConflictingInstance(m_config->instanceId,
                                                                UIA::ApplicationInstanceSingleton::Mode::eSystem))
    return false;
  VWK::StyleSheetManager::get().loadDefault("FirmwareUpdaterStyles.txt");

  // The menu bar with the Help menu; its items send their commands to this
  // application, which opens the addresses (onEvent).
  UIA::HMenuBar bar;
  bar.create();
  UIA::HPopupMenu help;
  help.create(1);
  help.insertCommandAt(-1, "Visit the Knowledge Base", kCommandKnowledgeBase, 0, 0);
  help.insertCommandAt(-1, "Visit Orrery Labs on the web", kCommandHomePage, 0, 0);
  bar.insertSubMenuAt(-1, "&Help", help);
  setMenu(bar);

  const FirmwareUpdaterConfig& c = *m_config;
  m_wizard = std::make_shared<UpdateWizardMainWidget>(c.productName, c.productImageId, c.productCode,
                                                      c.applicationName, c.applicationTitle, c.copyright,
                                                      c.versionText, c.contributors1, c.contributors2,
                                                      c.contributors3, c.contributors4, c.contributors5);
  std::shared_ptr<UpdateWizardMainWidget> wizard = m_wizard;
  m_aboutCommand = [wizard] { wizard->showAbout(); };
  m_wizard->run(c.connectInNormalMode, c.resetIntoUpdateMode, c.connectInUpdateMode, c.performUpdate,
                c.getDeviceInfo);

  auto* window = new VWK::Window<UIA::StandaloneWindow>();
  window->setAutoDelete(true);
  window->setRoot(m_wizard, "FirmwareUpdaterMainWidget");
  UIA::Window::CreateData record;
  record.setTitle(c.windowTitle.c_str());
  record.flags |= kCreateFlags;
  record.style |= UIA::Window::CreateData::eStyleFixedSize;
  record.rect = GP::Rect{0, 0, kWindowWidth, kWindowHeight};
  window->create(record);
  window->setWindowIcon(UIA::AppModule::getCurrentModule(), 1);
  window->show(true);
  // The wizard is owned by the window's pane and the About command only.
  m_wizard.reset();
  m_wizardView = wizard;
  return true;
}

void FirmwareUpdaterApp::deInit(bool initResult) { UIA::Application::deInit(initResult); }

bool FirmwareUpdaterApp::onQueryQuit(bool& allow) {
  if (m_quitAfterWorker) {
    // Already ending: the program quits as soon as the worker has.
    allow = false;
    return true;
  }
  if (!m_config->isUpdateRunning()) return false;
  const GP::Message::eButton answer = GP::Message::show(s_quitQuestion, GP::Message::eYesNo, GP::Message::eButtonNo,
                                                        GP::Message::eIconQuestion, nullptr);
  if (answer != GP::Message::eButtonYes) {
    allow = false;
    return true;
  }
  m_config->applicationCloseRequest();
  if (!m_config->isUpdateRunning()) return true;
  // The worker still writes the controller: the window stays, with nothing
  // left to press, until the worker has ended; then the program ends.
  allow = false;
  m_quitAfterWorker = true;
  if (auto wizard = m_wizardView.lock()) wizard->hideButtons();
  quitWhenWorkerEnded();
  return true;
}

void FirmwareUpdaterApp::quitWhenWorkerEnded() {
  executeAfter(kWorkerPoll, [this] {
    if (m_config->isUpdateRunning()) {
      quitWhenWorkerEnded();
      return;
    }
    m_quitAfterWorker = false;
    postQuit();
  });
}

bool FirmwareUpdaterApp::onEvent(unsigned id, UIA::EventData* data) {
  if (id == UIA::EVENT_APP_QUERY_QUIT && data) {
    bool& allow = *UIA::fromEventData<bool>(data);
    if (onQueryQuit(allow)) return true;
    return UIA::Application::onEvent(id, data);
  }
  if (id == UIA::EVENT_COMMAND && data) {
    const unsigned command = static_cast<unsigned>(UIA::fromEventData<UIA::CommandEventData>(data)->command);
    switch (command) {
    case kCommandKnowledgeBase:
      UIA::External::openURL(s_knowledgeBaseUrl);
      return true;
    case kCommandHomePage:
      UIA::External::openURL(s_homePageUrl);
      return true;
    case kCommandAbout:
      m_aboutCommand();
      return true;
    default:
      break;
    }
  }
  return UIA::Application::onEvent(id, data);
}

} // namespace QZ
