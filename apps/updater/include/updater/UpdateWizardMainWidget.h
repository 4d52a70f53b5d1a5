#pragma once
// The updater's wizard: the root widget of its only window. It builds the
// widget tree (title with About button, firmware panel, info panel, buttons,
// About overlay) and runs the seven pages of one firmware update over the
// engine's callbacks.

#include <updater/FirmwareUpdaterConfig.h>

#include <vwk/Bar.h>
#include <vwk/Button.h>
#include <vwk/Label.h>
#include <vwk/MultilineLabel.h>

#include <atomic>
#include <memory>
#include <string>

namespace QZ {

// The spinner of page 3: advances one step on every second timer call.
class SpinningProgressWheel : public VWK::Bar {
public:
  ~SpinningProgressWheel() override;
  void onTimer() override;

  void setSpinning(bool on) { m_spinning = on; }
  bool isSpinning() const { return m_spinning; }
  // Back to the first step; the "step" attribute keeps its value until the
  // next step is taken.
  void reset() {
    m_tickCounter = 0;
    m_step = 0;
  }
  int getTickCounter() const { return m_tickCounter; }
  unsigned getStep() const { return m_step; }

private:
  bool m_spinning = false;
  int m_tickCounter = 0;
  unsigned m_step = 0; // 0 to 11
};

namespace GUI {
// One row of the firmware panel: a bar (breadth of its largest child,
// left to right) with the value label "Value" and the caption "Label".
template <class TLabel>
std::shared_ptr<VWK::Bar> createControlWithLabel(std::shared_ptr<TLabel>& value, const std::string& valueStyle,
                                                 const std::string& labelStyle, const std::string& caption);
extern template std::shared_ptr<VWK::Bar> createControlWithLabel<VWK::Label>(std::shared_ptr<VWK::Label>&,
                                                                             const std::string&,
                                                                             const std::string&,
                                                                             const std::string&);
} // namespace GUI

class UpdateWizardMainWidget : public VWK::Bar {
public:
  enum ePage : int {
    eNoDeviceConnected = 0,
    eNoUpdateAvailable = 1,
    eUpdateAvailable = 2,
    eUpdating = 3,
    eNoUpdateMode = 4,
    eUpdateSuccessful = 5,
    eUpdateFailed = 6,
  };

  UpdateWizardMainWidget(const std::string& productName, std::string productImageId, std::string productCode,
                         std::string applicationName, std::string applicationTitle, std::string copyright,
                         std::string versionText, std::string contributors1, std::string contributors2,
                         std::string contributors3, std::string contributors4, std::string contributors5);
  ~UpdateWizardMainWidget() override;

  // Stores the callbacks, shows page 0 and runs the first scan.
  void run(FirmwareUpdaterConfig::tConnectInNormalMode connectInNormalMode,
           FirmwareUpdaterConfig::tResetIntoUpdateMode resetIntoUpdateMode,
           FirmwareUpdaterConfig::tConnectInUpdateMode connectInUpdateMode,
           FirmwareUpdaterConfig::tPerformUpdate performUpdate,
           FirmwareUpdaterConfig::tGetDeviceInfo getDeviceInfo);

  // The action and quit buttons' click handlers.
  void onAction();
  void onQuit();
  // Polls the update result on page 3, then checks the controller.
  void onTimer() override;
  void onChildsAligned() override;

  void showAbout();
  void hideAbout();
  // While the program waits for the worker to end before quitting: no
  // button can be pressed any more.
  void hideButtons();

  void showPageNoDeviceConnected();
  void showPageNoUpdateAvailable();
  void showPageUpdateAvailable();
  void showPageUpdating();
  void showPageNoUpdateMode();
  void showPageUpdateSuccessful();
  void showPageUpdateFailed();

  void resetFirmwareRevisionsAndSerialNumber();
  void setInfoPanelInfo(const std::string& text);
  void setInfoPanelSuccess(const std::string& text);
  void setInfoPanelFailure(const std::string& text);
  void setFocusOnButton(std::shared_ptr<VWK::Button> button);

  int getPageState() const { return m_pageState; }
  int getUpdateResult() const;

  // The widgets the pages change (tests and the application read them).
  const std::shared_ptr<VWK::Button>& getAboutButton() const { return m_aboutButton; }
  const std::shared_ptr<VWK::Bar>& getDeviceImage() const { return m_deviceImage; }
  const std::shared_ptr<VWK::Label>& getDeviceImageOverlay() const { return m_deviceImageOverlay; }
  const std::shared_ptr<VWK::Label>& getUpdaterFirmwareValue() const { return m_updaterFirmwareValue; }
  const std::shared_ptr<VWK::Label>& getInstalledFirmwareValue() const { return m_installedFirmwareValue; }
  const std::shared_ptr<VWK::Label>& getSerialNumberValue() const { return m_serialNumberValue; }
  const std::shared_ptr<VWK::Bar>& getInfoPanel() const { return m_infoPanel; }
  const std::shared_ptr<VWK::Label>& getInfoIcon() const { return m_infoIcon; }
  const std::shared_ptr<VWK::MultilineLabel>& getInfoLabel() const { return m_infoLabel; }
  const std::shared_ptr<VWK::Button>& getActionButton() const { return m_actionButton; }
  const std::shared_ptr<VWK::Button>& getQuitButton() const { return m_quitButton; }
  const std::shared_ptr<VWK::Button>& getAboutOverlay() const { return m_aboutOverlay; }
  const std::shared_ptr<VWK::Bar>& getAboutPanel() const { return m_aboutPanel; }
  const std::shared_ptr<VWK::Label>& getAboutTitle() const { return m_aboutTitle; }
  const std::shared_ptr<VWK::Label>& getAboutVersion() const { return m_aboutVersion; }
  const std::shared_ptr<SpinningProgressWheel>& getSpinner() const { return m_spinner; }

private:
  void createTitle();
  void createBody();
  void createFirmwarePanel();
  void createInfoPanel();
  void createButtonPanel();
  void createAboutOverlay();
  void addContributorLine(std::shared_ptr<VWK::Bar> bar, const std::string& line);
  void enterUpdating();
  // Device info into the three value labels.
  void readDeviceInfo(DVL2::USBDeviceInfo& info, std::string& installed, std::string& offered, bool& needed);
  void showValues(const DVL2::USBDeviceInfo& info, const std::string& installed, const std::string& offered);
  // A connected controller with its values: page 2 when it needs the
  // update, else page 1; it is the one UPDATE confirms.
  void showController(const DVL2::USBDeviceInfo& info, const std::string& installed, const std::string& offered,
                      bool needed);
  // After the write: whether the controller that was written is back in
  // its application with the offered firmware.
  bool verifyUpdatedController();

  std::string m_productName;
  std::string m_productImageId;
  std::string m_productCode;
  std::string m_applicationName;
  std::string m_applicationTitle;
  std::string m_copyright;
  std::string m_versionText;
  std::string m_contributors1;
  std::string m_contributors2;
  std::string m_contributors3;
  std::string m_contributors4;
  std::string m_contributors5;

  std::shared_ptr<VWK::Bar> m_titlePanel;
  std::shared_ptr<VWK::Button> m_aboutButton;
  std::shared_ptr<VWK::Bar> m_bodyPanel;
  std::shared_ptr<VWK::Bar> m_firmwarePanel;
  std::shared_ptr<VWK::Bar> m_deviceImage;
  std::shared_ptr<VWK::Label> m_deviceImageOverlay;
  std::shared_ptr<VWK::Label> m_updaterFirmwareValue;
  std::shared_ptr<VWK::Label> m_installedFirmwareValue;
  std::shared_ptr<VWK::Label> m_serialNumberValue;
  std::shared_ptr<VWK::Bar> m_infoPanel;
  std::shared_ptr<VWK::Label> m_infoIcon;
  std::shared_ptr<VWK::MultilineLabel> m_infoLabel;
  std::shared_ptr<VWK::Bar> m_buttonPanel;
  std::shared_ptr<VWK::Button> m_actionButton;
  std::shared_ptr<VWK::Button> m_quitButton;
  std::shared_ptr<VWK::Button> m_aboutOverlay;
  std::shared_ptr<VWK::Bar> m_aboutPanel;
  std::shared_ptr<VWK::Bar> m_aboutInfos;
  std::shared_ptr<VWK::Label> m_aboutTitle;
  std::shared_ptr<VWK::Label> m_aboutVersion;
  std::shared_ptr<VWK::Label> m_aboutCopyright;
  std::shared_ptr<VWK::Label> m_aboutFirmwareRevision;
  std::shared_ptr<SpinningProgressWheel> m_spinner;

  FirmwareUpdaterConfig::tConnectInNormalMode m_connectInNormalMode;
  FirmwareUpdaterConfig::tResetIntoUpdateMode m_resetIntoUpdateMode;
  FirmwareUpdaterConfig::tConnectInUpdateMode m_connectInUpdateMode;
  FirmwareUpdaterConfig::tPerformUpdate m_performUpdate;
  FirmwareUpdaterConfig::tGetDeviceInfo m_getDeviceInfo;
  int m_pageState = 0;
  // Written by the engine's worker (release), read here with acquire;
  // mutable so that the const reader can take a std::atomic_ref<int> on it.
  alignas(std::atomic_ref<int>::required_alignment) mutable int m_updateResult = 0;
  // The serial number of the controller shown with its values, the only one
  // an update writes and the one looked for after the write.
  std::string m_updatedSerialNumber;
};

} // namespace QZ
