// The wizard's pages and its state machine over the engine's callbacks.

#include "updater/UpdateWizardMainWidget.h"

#include "WizardSymbols_Updater.h"

#include <gp/Format.h>

#include <uia/Application.h>

#include <boost/format.hpp>

#include <libsystem/Clock.h>

#include <atomic>
#include <chrono>
#include <cstdio>

namespace QZ {

namespace {
// How long the controller may take to come back after the write before the
// second and last try.
constexpr std::chrono::milliseconds kRestartWait{5000};

// Drives the wizard from page to page: run stores the engine's callbacks, shows the first page and
// scans at once. m_pageState decides what the action button does, and each transition shows a page
// and then sets the state. An update starts in onAction, which arms a timer; onTimer then polls
// the shared result, turns the wheel while it is zero, and ends on the success or failure page. A
// positive result alone is not success, since the written controller must come back with the
// offered firmware. The serial number kept by showController ties these steps to one controller.
std::string formatProduct(const char* text, const std::string& product) {
  boost::format f(text);
  // Turns off exceptions for the steps that follow, so a text without %1% does not throw when the
  // product is fed in. The constructor has parsed the text before this takes effect.
  f.exceptions(boost::io::no_error_bits);
  f % product;
  return f.str();
}
} // namespace

SpinningProgressWheel::~SpinningProgressWheel() = default;

// Called by the wizard's onTimer, not by a timer of its own, so the wheel turns only while an
// update is polled.
void SpinningProgressWheel::onTimer() {
  if (!m_spinning) return;
  const int old = m_tickCounter++;
  // Moves on every second call: from a counter of 0, the first call only counts and the second
  // takes a step.
  if (old % 2 == 0) return;
  // Runs from 0 to 11 and wraps, so the attribute goes from S11 back to S0. The longest text, S11
  // with its terminator, takes 4 of the 8 bytes.
  m_step = (m_step + 1) % 12;
  char text[8];
  std::snprintf(text, sizeof text, "S%u", m_step);
  setAttribute(DETAIL::s_attrStep, text);
}

// The callbacks must be stored before the first page is shown, because that page already calls
// m_getDeviceInfo. They are called without a test for empty, so all five have to be set.
void UpdateWizardMainWidget::run(FirmwareUpdaterConfig::tConnectInNormalMode connectInNormalMode,
                                 FirmwareUpdaterConfig::tResetIntoUpdateMode resetIntoUpdateMode,
                                 FirmwareUpdaterConfig::tConnectInUpdateMode connectInUpdateMode,
                                 FirmwareUpdaterConfig::tPerformUpdate performUpdate,
                                 FirmwareUpdaterConfig::tGetDeviceInfo getDeviceInfo) {
  m_connectInNormalMode = std::move(connectInNormalMode);
  m_resetIntoUpdateMode = std::move(resetIntoUpdateMode);
  m_connectInUpdateMode = std::move(connectInUpdateMode);
  m_performUpdate = std::move(performUpdate);
  m_getDeviceInfo = std::move(getDeviceInfo);
  showPageNoDeviceConnected();
  m_pageState = eNoDeviceConnected;
  // Acts as a first click on RESCAN, so a controller that is already connected leads straight to
  // its page.
  onAction();
}

// Reads and shows in one go. onAction keeps the two apart, so that it can compare serial numbers
// before anything is displayed.
void UpdateWizardMainWidget::readDeviceInfo(DVL2::USBDeviceInfo& info, std::string& installed,
                                            std::string& offered, bool& needed) {
  m_getDeviceInfo(info, installed, offered, needed);
  showValues(info, installed, offered);
}

void UpdateWizardMainWidget::showValues(const DVL2::USBDeviceInfo& info, const std::string& installed,
                                        const std::string& offered) {
  m_serialNumberValue->setText(info.m_serialNumber);
  m_installedFirmwareValue->setText(installed);
  m_updaterFirmwareValue->setText(offered);
}

void UpdateWizardMainWidget::showController(const DVL2::USBDeviceInfo& info, const std::string& installed,
                                            const std::string& offered, bool needed) {
  showValues(info, installed, offered);
  // Remembers which controller the user was shown. The retry in onAction and the check after the
  // write both compare against this number.
  m_updatedSerialNumber = info.m_serialNumber;
  if (needed) {
    showPageUpdateAvailable();
    m_pageState = eUpdateAvailable;
  } else {
    showPageNoUpdateAvailable();
    m_pageState = eNoUpdateAvailable;
  }
}

// The state must be eUpdating before onAction is called again, since that is the branch which
// starts the write.
void UpdateWizardMainWidget::enterUpdating() {
  showPageUpdating();
  m_pageState = eUpdating;
  onAction();
}

void UpdateWizardMainWidget::onAction() {
  switch (m_pageState) {
  case eNoDeviceConnected: {
    // With no controller found, the page stays and the user can scan again.
    if (!m_connectInNormalMode()) return;
    DVL2::USBDeviceInfo info;
    std::string installed, offered;
    bool needed = false;
    m_getDeviceInfo(info, installed, offered, needed);
    showController(info, installed, offered, needed);
    return;
  }
  case eUpdateAvailable:
    if (m_resetIntoUpdateMode()) {
      enterUpdating();
    } else {
      showPageNoUpdateMode();
      m_pageState = eNoUpdateMode;
    }
    return;
  case eUpdating:
    // Must come before m_performUpdate: onTimer takes zero as still running, so a value left from
    // an earlier run would end this one at its first tick.
    std::atomic_ref<int>(m_updateResult).store(0, std::memory_order_release);
    // True means only that the update has started; its outcome arrives later in m_updateResult.
    if (m_performUpdate(m_updateResult)) {
      setTimer(1);
    } else {
      showPageUpdateFailed();
      m_pageState = eUpdateFailed;
    }
    return;
  case eNoUpdateMode: {
    // The switch into update mode looks for the confirmed controller's
    // serial number only.
    if (m_connectInUpdateMode()) {
      enterUpdating();
      return;
    }
    // Neither mode answers, so the page stays for another RETRY.
    if (!m_connectInNormalMode()) return;
    DVL2::USBDeviceInfo info;
    std::string installed, offered;
    bool needed = false;
    m_getDeviceInfo(info, installed, offered, needed);
    if (info.m_serialNumber != m_updatedSerialNumber) {
      // Another controller: the user sees its values and confirms it first.
      showController(info, installed, offered, needed);
      return;
    }
    // The same controller is back in normal mode, so the switch is tried once more. If it fails,
    // the page stays as it is.
    if (m_resetIntoUpdateMode()) enterUpdating();
    return;
  }
  // In the remaining states the action button is inactive and there is nothing to do.
  default:
    return;
  }
}

void UpdateWizardMainWidget::onQuit() {
  // Holds even if a quit request gets here some other way than by the button, which the updating
  // page has switched off.
  if (m_pageState == eUpdating) return;
  if (UIA::Application* app = UIA::Application::getApplication()) app->postQuit();
}

// Tries twice, with the wait of 5000 ms between. The sleep blocks the thread that runs onTimer, so
// the wheel stands still meanwhile.
bool UpdateWizardMainWidget::verifyUpdatedController() {
  // Another controller on the bus is not the one that was written: only the
  // written one (same serial number) counts as back.
  auto connectWritten = [this] {
    if (!m_connectInNormalMode()) return false;
    DVL2::USBDeviceInfo info;
    std::string installed, offered;
    bool needed = false;
    // Read into locals and not displayed, so the values of a different controller do not appear on
    // the page.
    m_getDeviceInfo(info, installed, offered, needed);
    return info.m_serialNumber == m_updatedSerialNumber;
  };
  if (!connectWritten()) {
    libsystem::clock::sleepFor(kRestartWait);
    if (!connectWritten()) return false;
  }
  DVL2::USBDeviceInfo info;
  std::string installed, offered;
  bool needed = false;
  // Reads once more, this time to display the values, so the result page shows the firmware now
  // installed.
  readDeviceInfo(info, installed, offered, needed);
  // A controller that came back still waiting in update mode reports its
  // loader's release, which may read like the offered one; the engine says
  // such a controller still needs the update.
  return installed == offered && !needed;
}

void UpdateWizardMainWidget::onTimer() {
  // Drops a tick that arrives after the update has ended.
  if (m_pageState != eUpdating) return;
  const int r = getUpdateResult();
  if (r == 0) {
    m_spinner->onTimer();
    // The timer is armed anew for each poll, and polling stops as soon as a result other than zero
    // is seen.
    setTimer(1);
    return;
  }
  if (r < 0) {
    showPageUpdateFailed();
    m_pageState = eUpdateFailed;
    return;
  }
  if (verifyUpdatedController()) {
    showPageUpdateSuccessful();
    m_pageState = eUpdateSuccessful;
  } else {
    showPageUpdateFailed();
    m_pageState = eUpdateFailed;
  }
}

// ---- pages ----------------------------------------------------------------------

void UpdateWizardMainWidget::resetFirmwareRevisionsAndSerialNumber() {
  DVL2::USBDeviceInfo info;
  std::string installed, offered;
  bool needed = false;
  // Only the offered version is used from this call. It runs with no controller connected, so the
  // callback has to cope with that.
  m_getDeviceInfo(info, installed, offered, needed);
  m_installedFirmwareValue->setText("-");
  m_serialNumberValue->setText("-");
  m_updaterFirmwareValue->setText(offered);
}

// Like its two siblings, it sets both background and icon, so nothing of the previous page's look
// remains.
void UpdateWizardMainWidget::setInfoPanelInfo(const std::string& text) {
  m_infoPanel->setAttribute(DETAIL::s_attrBackground, "info");
  m_infoIcon->setAttribute(DETAIL::s_attrIcon, "error");
  m_infoLabel->setText(text);
}

void UpdateWizardMainWidget::setInfoPanelSuccess(const std::string& text) {
  m_infoPanel->setAttribute(DETAIL::s_attrBackground, "ok");
  m_infoIcon->setAttribute(DETAIL::s_attrIcon, "ok");
  m_infoLabel->setText(text);
}

void UpdateWizardMainWidget::setInfoPanelFailure(const std::string& text) {
  m_infoPanel->setAttribute(DETAIL::s_attrBackground, "error");
  m_infoIcon->setAttribute(DETAIL::s_attrIcon, "error");
  m_infoLabel->setText(text);
}

// Writes both buttons, so the mark moves rather than adds up. A pointer to neither button clears
// both.
void UpdateWizardMainWidget::setFocusOnButton(std::shared_ptr<VWK::Button> button) {
  m_actionButton->setAttribute(DETAIL::s_attrHasFocus, button == m_actionButton ? "true" : "false");
  m_quitButton->setAttribute(DETAIL::s_attrHasFocus, button == m_quitButton ? "true" : "false");
}

namespace {
// Hiding alone is not enough: the wheel's onTimer looks at the spinning flag, not at whether the
// widget is active.
void stopSpinner(SpinningProgressWheel& spinner) {
  spinner.setActive(false);
  spinner.setSpinning(false);
}
} // namespace

void UpdateWizardMainWidget::showPageNoDeviceConnected() {
  resetFirmwareRevisionsAndSerialNumber();
  setInfoPanelInfo(formatProduct("Please connect your %1% and click RESCAN.", m_productName));
  m_actionButton->setText("RESCAN");
  m_actionButton->setActive(true);
  m_quitButton->setActive(true);
  m_infoIcon->setActive(true);
  stopSpinner(*m_spinner);
  setFocusOnButton(m_actionButton);
}

void UpdateWizardMainWidget::showPageNoUpdateAvailable() {
  setInfoPanelSuccess(formatProduct("Currently there is no newer firmware for your %1%.", m_productName));
  m_actionButton->setText("<disabled>");
  m_actionButton->setActive(false);
  m_quitButton->setActive(true);
  m_installedFirmwareValue->setAttribute(DETAIL::s_attrState, "success");
  m_deviceImageOverlay->setActive(false);
  m_infoIcon->setActive(true);
  stopSpinner(*m_spinner);
  setFocusOnButton(m_quitButton);
}

void UpdateWizardMainWidget::showPageUpdateAvailable() {
  setInfoPanelInfo(formatProduct("A firmware update is available for your %1%. To update the firmware now, close all "
                                 "internet browser software and click UPDATE. To update the firmware later, click "
                                 "QUIT.",
                                 m_productName));
  m_actionButton->setText("UPDATE");
  m_actionButton->setActive(true);
  m_quitButton->setActive(true);
  // Here "fail" marks the installed version as outdated; no step has failed.
  m_installedFirmwareValue->setAttribute(DETAIL::s_attrState, "fail");
  m_deviceImageOverlay->setActive(false);
  m_infoIcon->setActive(true);
  stopSpinner(*m_spinner);
  setFocusOnButton(m_actionButton);
}

// Both buttons go off, so the user can neither start a second update nor quit during the write.
void UpdateWizardMainWidget::showPageUpdating() {
  setInfoPanelInfo(formatProduct(
      "Please stand by while your %1% is being updated and do not disconnect it from USB.", m_productName));
  m_actionButton->setText("<disabled>");
  m_actionButton->setActive(false);
  m_quitButton->setActive(false);
  m_installedFirmwareValue->setAttribute(DETAIL::s_attrState, "neutral");
  m_infoIcon->setActive(false);
  m_spinner->setActive(true);
  m_spinner->setSpinning(true);
  m_spinner->reset();
}

void UpdateWizardMainWidget::showPageNoUpdateMode() {
  setInfoPanelFailure(formatProduct("Your %1% failed to boot into firmware update mode and could not be properly "
                                    "updated. To boot your %1% into firmware update mode, please power-cycle it and "
                                    "click RETRY.",
                                    m_productName));
  m_actionButton->setText("RETRY");
  m_actionButton->setActive(true);
  m_quitButton->setActive(true);
  m_installedFirmwareValue->setAttribute(DETAIL::s_attrState, "neutral");
  m_infoIcon->setActive(true);
  stopSpinner(*m_spinner);
  setFocusOnButton(m_actionButton);
}

// Shown only after verifyUpdatedController has agreed, so the revision values on the page are
// already the new ones.
void UpdateWizardMainWidget::showPageUpdateSuccessful() {
  setInfoPanelSuccess(formatProduct("The firmware of your %1% was successfully updated.", m_productName));
  m_actionButton->setText("<disabled>");
  m_actionButton->setActive(false);
  m_quitButton->setActive(true);
  // The text is not set back to QUIT, as no action leads on from this page.
  m_quitButton->setText("FINISH");
  m_installedFirmwareValue->setAttribute(DETAIL::s_attrState, "success");
  m_infoIcon->setActive(true);
  stopSpinner(*m_spinner);
  setFocusOnButton(m_quitButton);
}

void UpdateWizardMainWidget::showPageUpdateFailed() {
  boost::format text("An error occurred while updating your %1% (error %2%). Please disconnect the %1%, unpower it "
                     "and quit the %3%. Then reconnect the %1%, restart %3% and try performing the update again. "
                     "Alternatively contact the QZ Technical Support.");
  // The result is read when the page is built, so it must not be cleared before. A result of -3
  // reads "(error -3)"; the product name fills three places and the application name two.
  setInfoPanelFailure(GP::DETAIL::FormatApply<char>::apply(text, m_productName, getUpdateResult(), m_applicationName));
  m_actionButton->setText("<disabled>");
  m_actionButton->setActive(false);
  m_quitButton->setActive(true);
  m_infoIcon->setActive(true);
  stopSpinner(*m_spinner);
  setFocusOnButton(m_quitButton);
}

} // namespace QZ
