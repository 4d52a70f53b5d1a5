// The updater's application object.

#include "updater/FirmwareUpdaterApp.h"

#include "updater/UpdateWizardMainWidget.h"
#include "updater/WizardSkin.h"

#include "AccessNotice_Updater.h"
#include "ProgramEnd_Updater.h"
#include "QuitSignals_Updater.h"

#include <uia/AppModule.h>
#include <uia/ApplicationInstanceSingleton.h>
#include <uia/EventData.h>
#include <uia/EventIds.h>
#include <uia/FileDialog.h>
#include <uia/Menu.h>

#include <gp/Message.h>

#include "appkit/NSApplication.h"
#include "appkit/NSMenu.h"
#include "libsystem/StandardLines.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <utility>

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
  if (!UIA::External::openURL(url)) libsystem::printErrorLine("Could not open %s", url);
}

constexpr int kWindowWidth = 627;
constexpr int kWindowHeight = 335;
// The content-size flag and the platform's default position.
constexpr unsigned kCreateFlags = UIA::Window::CreateData::eSizeValid | UIA::Window::CreateData::eDefaultPosition;

// Through the stderr queue: the main thread never waits for a reader.
void say(const char* line) { libsystem::printErrorLine("%s: %s", program_invocation_short_name, line); }

// The wizard's window. Its end before the program's (another program
// destroyed it) is told to the program's end before the framework asks for
// the quit.
class WizardWindow : public VWK::Window<UIA::StandaloneWindow> {
public:
  explicit WizardWindow(std::function<void()> destroyed) : m_destroyed(std::move(destroyed)) {}
  bool onEvent(unsigned id, UIA::EventData* data) override {
    if (id == UIA::EVENT_WINDOW_DESTROYED && m_destroyed) std::exchange(m_destroyed, nullptr)();
    return Window::onEvent(id, data);
  }

private:
  std::function<void()> m_destroyed;
};
} // namespace

FirmwareUpdaterApp::FirmwareUpdaterApp(const FirmwareUpdaterConfig& config) : m_config(&config) {
  ProgramEnd::Hooks hooks;
  hooks.isUpdateRunning = [this] { return m_config->isUpdateRunning(); };
  hooks.closeRequest = [this] { m_config->applicationCloseRequest(); };
  hooks.ask = [this] { return askQuitQuestion(); };
  hooks.waitingForWorker = [this] {
    if (auto wizard = m_wizardView.lock()) wizard->hideButtons();
  };
  hooks.outcome = [this] {
    const auto wizard = m_wizardView.lock();
    const int published = wizard ? wizard->getUpdateResult() : 0;
    if (published != 0 || !m_config->writtenResult) return published;
    return m_config->writtenResult();
  };
  hooks.endNestedRuns = [](bool forGood) { return UIA::Application::endNestedRuns(forGood); };
  hooks.later = [this](std::function<void()> fn, unsigned ms) {
    executeAfter(std::chrono::milliseconds(ms), std::move(fn));
  };
  hooks.quit = [this](int status) {
    // Not a success: the platform's own status for a lost display.
    if (status != 0) appkit::NSApplication::sharedApplication()->DETAIL_setTerminationStatus(status);
    UIA::Application::postQuit();
  };
  hooks.say = &say;
  m_end = std::make_shared<ProgramEnd>(std::move(hooks));
}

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
  m_signals = std::make_unique<QuitSignals>([this](int signal) { onTerminationSignal(signal); });
  std::ostringstream problems;
  WizardSkin::load("FirmwareUpdaterStyles.txt", problems);
  std::istringstream lines(problems.str());
  for (std::string line; std::getline(lines, line);) libsystem::postErrorLine(line);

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
  // Before the wizard's first scan.
  m_accessNotice = std::make_unique<AccessNotice>(
      c.productName, [this](std::function<void()> fn) { executeOnMainThread(std::move(fn)); });
  m_wizard->run(c.connectInNormalMode, c.resetIntoUpdateMode, c.connectInUpdateMode, c.performUpdate,
                c.getDeviceInfo);

  // The window may outlive the application object.
  auto* window = new WizardWindow([end = std::weak_ptr<ProgramEnd>(m_end)] {
    if (const auto e = end.lock()) e->windowDestroyed();
  });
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

bool FirmwareUpdaterApp::askQuitQuestion() {
  return GP::Message::show(s_quitQuestion, GP::Message::eYesNo, GP::Message::eButtonNo, GP::Message::eIconQuestion,
                           nullptr) == GP::Message::eButtonYes;
}

bool FirmwareUpdaterApp::isQuittingAfterUpdate() const {
  return m_end->state() == ProgramEnd::eState::eWaitingForWorker;
}

void FirmwareUpdaterApp::onTerminationSignal(int signal) { m_end->signal(signal); }

void FirmwareUpdaterApp::postQuit() { m_end->frameworkRequest(); }

bool FirmwareUpdaterApp::onEvent(unsigned id, UIA::EventData* data) {
  if (id == UIA::EVENT_APP_QUERY_QUIT && data) {
    bool& allow = *UIA::fromEventData<bool>(data);
    switch (m_end->answerUserRequest()) {
    case ProgramEnd::eAnswer::eNoUpdate:
      // Nothing to ask: the framework's own handling, which leaves the
      // answer as it is.
      return UIA::Application::onEvent(id, data);
    case ProgramEnd::eAnswer::eAllowed: allow = true; return true;
    case ProgramEnd::eAnswer::eRefused: allow = false; return true;
    }
    return true;
  }
  if (id == UIA::EVENT_APP_DISPLAY_LOST) {
    m_end->displayLost();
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
