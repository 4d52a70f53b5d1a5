// The updater's application object.

#include "updater/FirmwareUpdaterApp.h"

#include "updater/UpdateWizardMainWidget.h"
#include "updater/WizardSkin.h"

#include "QuitSignals_Updater.h"

#include <uia/AppModule.h>
#include <uia/ApplicationInstanceSingleton.h>
#include <uia/EventData.h>
#include <uia/EventIds.h>
#include <uia/FileDialog.h>
#include <uia/Menu.h>

#include <gp/Message.h>

#include "appkit/NSMenu.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <iostream>

namespace QZ {

const char* const FirmwareUpdaterApp::s_knowledgeBaseUrl = "https://support.orrerylabs.com/brevik-arc";
const char* const FirmwareUpdaterApp::s_homePageUrl = "https://www.orrerylabs.com/";
const char* const FirmwareUpdaterApp::s_quitQuestion =
    "An update is currently in progress. Interrupting the update process may damage the device.\n"
    "Do you really want to quit ?";
const char* const FirmwareUpdaterApp::s_signalDuringUpdate =
    "an update is being written; the program ends when it is done";

namespace {
// A Help address the system could not open goes to stderr, so that the user
// can copy it into a browser.
void openHelpLink(const char* url) {
  if (!UIA::External::openURL(url)) std::fprintf(stderr, "Could not open %s\n", url);
}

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
  m_signals.reset();
  m_aboutCommand.clear();
  m_wizard.reset();
}

bool FirmwareUpdaterApp::init() {
  setApplicationTitle(m_config->applicationTitle.c_str());
  if (!UIA::Application::init()) return false;
  if (UIA::ApplicationInstanceSingleton::hasConflictingInstance(m_config->instanceId,
                                                                UIA::ApplicationInstanceSingleton::Mode::eSystem))
    return false;
  m_signals = std::make_unique<QuitSignals>([this](std::function<void()> fn) { executeOnMainThread(std::move(fn)); },
                                            [this](int signal) { onTerminationSignal(signal); });
  WizardSkin::load("FirmwareUpdaterStyles.txt", std::cerr);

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
  // The application keeps the menus it adopted until its end; their maker
  // lets go of them here.
  help.getNSMenu()->release();
  bar.getNSMenu()->release();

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
  if (m_asking) {
    // The question is open already (the platform brings it forward): one at
    // a time.
    allow = false;
    return true;
  }
  if (!m_config->isUpdateRunning()) return false;
  m_asking = true;
  const GP::Message::eButton answer = GP::Message::show(s_quitQuestion, GP::Message::eYesNo, GP::Message::eButtonNo,
                                                        GP::Message::eIconQuestion, nullptr);
  m_asking = false;
  if (m_quitAfterWorker) {
    // A signal came while the question was open: the program ends after
    // the worker whatever the answer.
    allow = false;
    return true;
  }
  if (answer != GP::Message::eButtonYes) {
    allow = false;
    return true;
  }
  m_config->applicationCloseRequest();
  if (!m_config->isUpdateRunning()) return true;
  allow = false;
  quitAfterWorker();
  return true;
}

void FirmwareUpdaterApp::quitAfterWorker() {
  // The worker still writes the controller: the window stays, with nothing
  // left to press, until the worker has ended; then the program ends.
  m_quitAfterWorker = true;
  if (auto wizard = m_wizardView.lock()) wizard->hideButtons();
  quitWhenWorkerEnded();
}

void FirmwareUpdaterApp::onTerminationSignal(int) {
  if (m_quitAfterWorker) return; // ending already
  if (!m_config->isUpdateRunning()) {
    if (m_asking) return; // the question's answer decides
    postQuit();
    return;
  }
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, s_signalDuringUpdate);
  quitAfterWorker();
}

void FirmwareUpdaterApp::quitWhenWorkerEnded() {
  executeAfter(kWorkerPoll, [this] {
    if (m_config->isUpdateRunning()) {
      quitWhenWorkerEnded();
      return;
    }
    m_quitAfterWorker = false;
    if (m_displayLost) {
      const auto wizard = m_wizardView.lock();
      const int result = wizard ? wizard->getUpdateResult() : 0;
      const char* how = result == 1    ? "the update was written whole"
                        : result == -1 ? "no firmware was written (the controller was not in update mode)"
                                       : "the update failed";
      std::fprintf(stderr, "%s: the display was lost; %s\n", program_invocation_short_name, how);
    }
    postQuit();
  });
}

void FirmwareUpdaterApp::onDisplayLost() {
  if (m_displayLost) return;
  m_displayLost = true;
  // Nothing is drawn any more; a worker that writes the controller is let
  // end first, within its own bounded waits.
  if (m_quitAfterWorker) return;
  if (m_config->isUpdateRunning()) {
    quitAfterWorker();
    return;
  }
  std::fprintf(stderr, "%s: the display was lost; no update was running\n", program_invocation_short_name);
  postQuit();
}

bool FirmwareUpdaterApp::onEvent(unsigned id, UIA::EventData* data) {
  if (id == UIA::EVENT_APP_QUERY_QUIT && data) {
    bool& allow = *UIA::fromEventData<bool>(data);
    if (onQueryQuit(allow)) return true;
    return UIA::Application::onEvent(id, data);
  }
  if (id == UIA::EVENT_APP_DISPLAY_LOST) {
    onDisplayLost();
    return true;
  }
  if (id == UIA::EVENT_COMMAND && data) {
    const unsigned command = static_cast<unsigned>(UIA::fromEventData<UIA::CommandEventData>(data)->command);
    switch (command) {
    case kCommandKnowledgeBase:
      openHelpLink(s_knowledgeBaseUrl);
      return true;
    case kCommandHomePage:
      openHelpLink(s_homePageUrl);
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
