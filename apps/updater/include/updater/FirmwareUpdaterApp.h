#pragma once
// The updater's application object: refuses a second copy, loads the skin's
// style sheet, builds the Help menu, creates the wizard and its 627 x 335
// window, and answers the quit question, the Help and the About commands.

#include <updater/FirmwareUpdaterConfig.h>

#include <vwk/Window.h>

#include <boost/function.hpp>

#include <memory>

namespace QZ {

class UpdateWizardMainWidget;
class QuitSignals;
class ProgramEnd;
class AccessNotice;

class FirmwareUpdaterApp : public VWK::App {
public:
  static constexpr unsigned kCommandKnowledgeBase = 40000;
  static constexpr unsigned kCommandHomePage = 40001;
  static constexpr unsigned kCommandAbout = 0x61626F75; // 'abou'
  static const char* const s_knowledgeBaseUrl;
  static const char* const s_homePageUrl;
  static const char* const s_quitQuestion;
  // The line a termination signal during an update prints.
  static const char* const s_signalDuringUpdate;

  explicit FirmwareUpdaterApp(const FirmwareUpdaterConfig& config);
  ~FirmwareUpdaterApp() override;

  bool onEvent(unsigned id, UIA::EventData* data) override;
  bool init() override;
  void deInit(bool initResult) override;
  // The framework's own end (the wizard's quit button, the main window's
  // end) goes through the program's end too (ProgramEnd_Updater.h).
  void postQuit() override;

  // The wizard while its window or the About command keeps it.
  std::shared_ptr<UpdateWizardMainWidget> getWizard() const { return m_wizardView.lock(); }
  // Set once the end is decided during an update (the user's Yes, a signal,
  // a lost display): the program ends when the worker has.
  bool isQuittingAfterUpdate() const;

  // A termination signal (on the main thread): outside an update the
  // program quits as the Quit command does; during one it ends after the
  // worker, and the first such signal says so on stderr.
  void onTerminationSignal(int signal);

private:
  bool askQuitQuestion();

  boost::function<void()> m_aboutCommand;
  const FirmwareUpdaterConfig* m_config;
  std::shared_ptr<UpdateWizardMainWidget> m_wizard; // only during init
  std::weak_ptr<UpdateWizardMainWidget> m_wizardView;
  std::shared_ptr<ProgramEnd> m_end;
  std::unique_ptr<QuitSignals> m_signals;
  // Tells of a controller this user may not open (AccessNotice_Updater.h).
  std::unique_ptr<AccessNotice> m_accessNotice;
};

} // namespace QZ
