// The wizard's state machine over scripted engine callbacks: one row per
// transition, each driving the wizard from its start through its entry
// points and checking the page, the callbacks called in order, the texts and
// whether the program was asked to quit. Then the spinner's steps.

#include "HeadlessWindow.h"

#include "updater/UpdateWizardMainWidget.h"

#include <vwk/Lib.h>
#include <vwk/Window.h>

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <sstream>
#include <string>
#include <vector>

namespace {

using QZ::UpdateWizardMainWidget;
using Page = UpdateWizardMainWidget::ePage;

// One answer of the scripted engine about a controller. `needed` is set by hand instead of being
// worked out from the versions, so a script can make the two disagree.
struct Device {
  std::string serial;
  std::string installed;
  bool needed = false;
};
// The engine below offers 0.1.9. This one and kCurrent share a serial number, so listed one after
// the other they read as the same controller before and after a write.
const Device kOutdated{"BA-0001-7731", "0.1.8", true};
const Device kCurrent{"BA-0001-7731", "0.1.9", false};
// Already carries the offered version and still asks for an update: a check after the write that
// compared versions alone would take it for a success.
const Device kStuckInUpdateMode{"BA-0001-7731", "0.1.9", true};
// Differs from kCurrent in the serial number only, which is what the rows about a different
// controller turn on.
const Device kOther{"BA-0002-1188", "0.1.9", false};
const Device kOtherOutdated{"BA-0002-1188", "0.1.8", true};

// The engine as the wizard sees it: every callback answers from a script
// and notes its letter in the call log.
struct ScriptedEngine {
  // One answer per call, taken from the front. The queues are read when the callback runs, so a
  // test may refill them between two clicks.
  std::deque<bool> normal, reset, updateMode, perform;
  std::deque<Device> devices; // each get-device-info while connected takes the next; the last one stays
  bool connected = false;
  // Where the wizard wants the outcome written. It is null until performUpdate has been called, so
  // publish() may only follow a click that got as far as P.
  int* result = nullptr;
  std::string calls;

  // An exhausted script answers false, so a row lists only the calls it cares about and an
  // unexpected further call fails like a missing controller.
  static bool next(std::deque<bool>& q) {
    if (q.empty()) return false;
    bool b = q.front();
    q.pop_front();
    return b;
  }
  bool connectInNormalMode() {
    calls += 'N';
    // A failed attempt also clears an earlier connection, and getDeviceInfo then has no device to
    // tell of. The other two mode calls leave the flag alone.
    connected = next(normal);
    return connected;
  }
  bool resetIntoUpdateMode() {
    calls += 'R';
    return next(reset);
  }
  bool connectInUpdateMode() {
    calls += 'U';
    return next(updateMode);
  }
  bool performUpdate(int& r) {
    calls += 'P';
    // Kept before the script is asked, so the address is known whether or not the start succeeds.
    result = &r;
    if (!next(perform)) {
      // A start that fails leaves -1 behind as well as returning false; the rows where the worker
      // cannot start look for "(error -1)" in the text.
      std::atomic_ref<int>(r).store(-1, std::memory_order_release);
      return false;
    }
    // 0 means still running: the wizard goes on polling until publish() stores something else.
    std::atomic_ref<int>(r).store(0, std::memory_order_release);
    return true;
  }
  void getDeviceInfo(QZ::DVL2::USBDeviceInfo& info, std::string& installed, std::string& offered, bool& needed) {
    calls += 'I';
    // Set before the early return, because the offered version is known without a controller.
    // `info` and `installed` stay untouched in that case.
    offered = "0.1.9";
    if (!connected || devices.empty()) {
      needed = false;
      return;
    }
    // A copy, since pop_front() would destroy the element a reference points to.
    const Device d = devices.front();
    // With {kOutdated, kCurrent} the first connected call gives 0.1.8 and every later one 0.1.9.
    // With {kOutdated} alone the version stays 0.1.8 even after the write, which is how the row
    // with differing versions fails.
    if (devices.size() > 1) devices.pop_front();
    info.m_serialNumber = d.serial;
    installed = d.installed;
    needed = d.needed;
  }
  void publish(int value) { std::atomic_ref<int>(*result).store(value, std::memory_order_release); }
};

// One transition: the script, the events after `run` (a = action click,
// d = the second press of a double click on the action button, q = quit
// click, t = a timer call, 1/2/x/y = the worker publishes 1, -1, -2 ... see
// drive()), and what must hold afterwards.
struct Row {
  const char* name;
  std::deque<bool> normal, reset, updateMode, perform;
  std::vector<Device> devices;
  const char* events;
  int page;
  const char* calls;
  bool quits = false;
  const char* errorText = nullptr; // a part of the info text
};

// The initializers are positional: the four queues normal, reset, updateMode and perform, then the
// devices, the events and the expectations. An empty list is a callback that would answer false if
// called.
const std::vector<Row>& rows() {
  static const std::vector<Row> s_rows = {
      // start
      {"start without a controller", {false}, {}, {}, {}, {}, "", Page::eNoDeviceConnected, "IN"},
      {"start with an outdated controller", {true}, {}, {}, {}, {kOutdated}, "", Page::eUpdateAvailable, "INI"},
      {"start with an up-to-date controller", {true}, {}, {}, {}, {kCurrent}, "", Page::eNoUpdateAvailable, "INI"},
      // RESCAN on page 0
      {"RESCAN, still nothing", {false, false}, {}, {}, {}, {}, "a", Page::eNoDeviceConnected, "INN"},
      {"RESCAN finds an outdated one", {false, true}, {}, {}, {}, {kOutdated}, "a", Page::eUpdateAvailable, "INNI"},
      {"RESCAN finds an up-to-date one", {false, true}, {}, {}, {}, {kCurrent}, "a", Page::eNoUpdateAvailable,
       "INNI"},
      // UPDATE on page 2
      {"UPDATE starts the worker", {true}, {true}, {}, {true}, {kOutdated}, "a", Page::eUpdating, "INIRP"},
      {"UPDATE, no update mode", {true}, {false}, {}, {}, {kOutdated}, "a", Page::eNoUpdateMode, "INIR"},
      {"UPDATE, the worker cannot start", {true}, {true}, {}, {false}, {kOutdated}, "a", Page::eUpdateFailed,
       "INIRP", false, "(error -1)"},
      // RETRY on page 4
      {"RETRY finds it in update mode", {true}, {false}, {true}, {true}, {kOutdated}, "aa", Page::eUpdating,
       "INIRUP"},
      {"RETRY switches it anew", {true, true}, {false, true}, {false}, {true}, {kOutdated}, "aa", Page::eUpdating,
       "INIRUNIRP"},
      // another controller on RETRY is never written unconfirmed: page 2
      // shows it, UPDATE confirms it, and the check after the write looks for it
      {"RETRY finds another controller", {true, true}, {false}, {false}, {}, {kOutdated, kOtherOutdated}, "aa",
       Page::eUpdateAvailable, "INIRUNI"},
      {"RETRY finds another controller, UPDATE writes it", {true, true, true}, {false, true}, {false}, {true},
       {kOutdated, kOtherOutdated, kOther}, "aaat1", Page::eUpdateSuccessful, "INIRUNIRPNII"},
      {"RETRY, no controller", {true, false}, {false}, {false}, {}, {kOutdated}, "aa", Page::eNoUpdateMode,
       "INIRUN"},
      {"RETRY, still no update mode", {true, true}, {false, false}, {false}, {}, {kOutdated}, "aa",
       Page::eNoUpdateMode, "INIRUNIR"},
      {"RETRY, the worker cannot start", {true}, {false}, {true}, {false}, {kOutdated}, "aa", Page::eUpdateFailed,
       "INIRUP", false, "(error -1)"},
      // polling on page 3
      {"result 0 keeps polling", {true}, {true}, {}, {true}, {kOutdated}, "attt", Page::eUpdating, "INIRP"},
      {"result below 0", {true}, {true}, {}, {true}, {kOutdated}, "aty", Page::eUpdateFailed, "INIRP", false,
       "(error -2)"},
      {"result -1", {true}, {true}, {}, {true}, {kOutdated}, "atx", Page::eUpdateFailed, "INIRP", false,
       "(error -1)"},
      {"result above 0, back at once", {true, true, true}, {true}, {}, {true}, {kOutdated, kCurrent}, "at1",
       Page::eUpdateSuccessful, "INIRPNII"},
      {"result above 0, back after the wait", {true, false, true}, {true}, {}, {true}, {kOutdated, kCurrent}, "at1",
       Page::eUpdateSuccessful, "INIRPNNII"},
      {"result above 0, never back", {true, false, false}, {true}, {}, {true}, {kOutdated}, "at1",
       Page::eUpdateFailed, "INIRPNN", false, "(error 1)"},
      {"result above 0, versions differ", {true, true}, {true}, {}, {true}, {kOutdated}, "at1", Page::eUpdateFailed,
       "INIRPNII", false, "(error 1)"},
      {"result above 0, only the other controller", {true, true, true}, {true}, {}, {true}, {kOutdated, kOther},
       "at1", Page::eUpdateFailed, "INIRPNINI", false, "(error 1)"},
      {"result above 0, back stuck in update mode", {true, true}, {true}, {}, {true},
       {kOutdated, kStuckInUpdateMode}, "at1", Page::eUpdateFailed, "INIRPNII", false, "(error 1)"},
      // QUIT and FINISH
      {"QUIT on page 0", {false}, {}, {}, {}, {}, "q", Page::eNoDeviceConnected, "IN", true},
      {"QUIT on page 1", {true}, {}, {}, {}, {kCurrent}, "q", Page::eNoUpdateAvailable, "INI", true},
      {"QUIT on page 2", {true}, {}, {}, {}, {kOutdated}, "q", Page::eUpdateAvailable, "INI", true},
      {"QUIT on page 3 does nothing", {true}, {true}, {}, {true}, {kOutdated}, "aq", Page::eUpdating, "INIRP", false},
      {"QUIT on page 4", {true}, {false}, {}, {}, {kOutdated}, "aq", Page::eNoUpdateMode, "INIR", true},
      {"FINISH on page 5", {true, true}, {true}, {}, {true}, {kOutdated, kCurrent}, "at1q", Page::eUpdateSuccessful,
       "INIRPNII", true},
      {"QUIT on page 6", {true}, {true}, {}, {false}, {kOutdated}, "aq", Page::eUpdateFailed, "INIRP", true},
      // the second press of a double click is never a click of the next page
      {"double click on RESCAN", {false, true}, {true}, {}, {true}, {kOutdated}, "ad", Page::eUpdateAvailable,
       "INNI"},
      {"double click on UPDATE", {true}, {false}, {true}, {true}, {kOutdated}, "ad", Page::eNoUpdateMode, "INIR"},
  };
  return s_rows;
}

// Runs the wizard without a display or a real engine. The base class supplies m_app, whose quit
// flag the rows check.
class WizardStateMachine : public QZ::UIA::TEST::HeadlessAppTest<QZ::VWK::App> {
protected:
  void SetUp() override {
    HeadlessAppTest::SetUp();
    QZ::VWK::Lib::init();
  }
  void TearDown() override {
    // The reverse of the set-up order: the wizard goes first, while the library and the
    // application its widgets live in still exist.
    wizard.reset();
    QZ::VWK::Lib::deInit();
    HeadlessAppTest::TearDown();
  }
  // The callbacks hold `e` by reference, so no entry point of the wizard may be used once the
  // engine is gone. The first connection attempt happens inside `run`, before this returns.
  void start(ScriptedEngine& e) {
    // The expected texts further down spell out the product and program names given here; changing
    // one means changing the other.
    wizard = std::make_shared<UpdateWizardMainWidget>("Brevik Arc", "BVP", "BVP", "Brevik Arc Updater",
                                                      "BREVIK ARC UPDATER", "(c)", "1.0.0 (R279)", "a", "b", "c",
                                                      "d", "");
    wizard->run([&e] { return e.connectInNormalMode(); }, [&e] { return e.resetIntoUpdateMode(); },
                [&e] { return e.connectInUpdateMode(); }, [&e](int& r) { return e.performUpdate(r); },
                [&e](QZ::DVL2::USBDeviceInfo& i, std::string& a, std::string& b, bool& n) {
                  e.getDeviceInfo(i, a, b, n);
                });
  }
  // Raises the signal directly, past any mouse handling, so it reaches the handler even when the
  // button is inactive. That is why the row for QUIT on page 3 tests the handler itself and not
  // just the hidden button.
  static void click(QZ::VWK::Button& b, bool isDouble) {
    QZ::VWK::ButtonImpl::tSignalData d;
    d.isDouble = isDouble ? 1 : 0;
    b.m_onClicked(&d);
  }
  // The wizard's one-tick timer expires.
  void fire() {
    // Cleared first, so a timer pending afterwards can only be one that onTimer() armed anew.
    // Otherwise a leftover would look like polling after page 3 was left.
    wizard->clearPendingTimer();
    wizard->onTimer();
  }
  // Plays the events in order, each finished before the next begins. In "at1" the click starts the
  // worker, t polls while the result is still 0, and 1 publishes and polls again.
  void drive(ScriptedEngine& e, const char* events) {
    for (const char* c = events; *c; ++c) {
      switch (*c) {
      case 'a': click(*wizard->getActionButton(), false); break;
      case 'd': click(*wizard->getActionButton(), true); break;
      case 'q': click(*wizard->getQuitButton(), false); break;
      case 't': fire(); break;
      // The value has to be stored before the timer call that is to read it.
      case '1': e.publish(1), fire(); break;
      case 'x': e.publish(-1), fire(); break;
      case 'y': e.publish(-2), fire(); break;
      // FAIL leaves only this function; the checks of the row still run, under the row's name.
      default: FAIL() << "unknown event " << *c;
      }
    }
  }
  std::shared_ptr<UpdateWizardMainWidget> wizard;
};

TEST_F(WizardStateMachine, EveryTransition) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    ScriptedEngine e;
    // Copies, because the engine uses up its queues while the table is shared and constant.
    e.normal = row.normal, e.reset = row.reset, e.updateMode = row.updateMode, e.perform = row.perform;
    e.devices.assign(row.devices.begin(), row.devices.end());
    const bool quitBefore = m_app->getQuitFlag();
    // Stops the whole test: with the flag already set, no later row could tell whether its own
    // events asked to quit.
    ASSERT_FALSE(quitBefore) << "an earlier row quit";
    start(e);
    drive(e, row.events);
    EXPECT_EQ(wizard->getPageState(), row.page);
    EXPECT_EQ(e.calls, row.calls);
    EXPECT_EQ(m_app->getQuitFlag(), row.quits);
    if (row.errorText) {
      EXPECT_NE(wizard->getInfoLabel()->getText().find(row.errorText), std::string::npos)
          << wizard->getInfoLabel()->getText();
    }
    // Polling is armed exactly while the page is 3.
    EXPECT_EQ(wizard->getPendingTimer(), row.page == Page::eUpdating ? 1 : 0);
    if (row.quits) {
      // A new application for the next row: the quit flag is never cleared.
      TearDown();
      // Also leaves the fixture set up again, so the TearDown that the framework runs at the end
      // has something to match.
      SetUp();
    }
    // Releases the wizard while `e`, which its callbacks refer to, is still alive. After a row
    // that quits it is already null and this does nothing.
    wizard.reset();
  }
}

// Each page's widgets, texts and attributes, as the user sees them.
TEST_F(WizardStateMachine, PagesSetTheirWidgets) {
  ScriptedEngine e;
  // The three answers are the start (page 0), RESCAN (page 2) and the reconnection after the write
  // (page 5), so one wizard walks through four pages.
  e.normal = {false, true, true};
  e.reset = {true};
  e.perform = {true};
  e.devices = {kOutdated, kCurrent};
  start(e);
  // Turns an attribute that was never set into a visible word, which keeps it apart from an empty
  // one and avoids reading through a null pointer.
  auto attr = [](const QZ::VWK::Widget& w, const char* name) {
    const std::string* v = w.getAttribute(qz::symbol(name));
    return v ? *v : std::string("(absent)");
  };
  // page 0
  EXPECT_EQ(wizard->getInfoLabel()->getText(), "Please connect your Brevik Arc and click RESCAN.");
  EXPECT_EQ(wizard->getActionButton()->getText(), "RESCAN");
  // Filled in even with nothing connected; the two values that need a controller show a dash
  // instead.
  EXPECT_EQ(wizard->getUpdaterFirmwareValue()->getText(), "0.1.9");
  EXPECT_EQ(wizard->getInstalledFirmwareValue()->getText(), "-");
  EXPECT_EQ(wizard->getSerialNumberValue()->getText(), "-");
  // This attribute follows the walk: absent on page 0, fail on page 2, neutral on page 3, success
  // on page 5.
  EXPECT_EQ(attr(*wizard->getInstalledFirmwareValue(), "state"), "(absent)");
  EXPECT_EQ(attr(*wizard->getInfoPanel(), "background"), "info");
  EXPECT_EQ(attr(*wizard->getInfoIcon(), "icon"), "error");
  EXPECT_EQ(attr(*wizard->getActionButton(), "hasFocus"), "true");
  EXPECT_EQ(attr(*wizard->getQuitButton(), "hasFocus"), "false");
  EXPECT_TRUE(wizard->getDeviceImageOverlay()->isActive());
  // page 2
  click(*wizard->getActionButton(), false);
  // A wrong page would make every expectation after it fail for the same reason, so the test stops
  // here.
  ASSERT_EQ(wizard->getPageState(), Page::eUpdateAvailable);
  EXPECT_EQ(wizard->getInfoLabel()->getText(),
            "A firmware update is available for your Brevik Arc. To update the firmware now, close all internet "
            "browser software and click UPDATE. To update the firmware later, click QUIT.");
  EXPECT_EQ(wizard->getInstalledFirmwareValue()->getText(), "0.1.8");
  EXPECT_EQ(wizard->getSerialNumberValue()->getText(), "BA-0001-7731");
  EXPECT_EQ(attr(*wizard->getInstalledFirmwareValue(), "state"), "fail");
  EXPECT_FALSE(wizard->getDeviceImageOverlay()->isActive());
  // page 3
  click(*wizard->getActionButton(), false);
  ASSERT_EQ(wizard->getPageState(), Page::eUpdating);
  EXPECT_EQ(wizard->getInfoLabel()->getText(),
            "Please stand by while your Brevik Arc is being updated and do not disconnect it from USB.");
  // Neither button can be used during the write, and the spinner takes the place of the icon.
  EXPECT_FALSE(wizard->getActionButton()->isActive());
  EXPECT_FALSE(wizard->getQuitButton()->isActive());
  EXPECT_FALSE(wizard->getInfoIcon()->isActive());
  EXPECT_TRUE(wizard->getSpinner()->isActive());
  EXPECT_TRUE(wizard->getSpinner()->isSpinning());
  EXPECT_EQ(attr(*wizard->getInstalledFirmwareValue(), "state"), "neutral");
  // page 5
  e.publish(1);
  // This single call reads the 1, reconnects, compares the versions and changes the page.
  wizard->onTimer();
  ASSERT_EQ(wizard->getPageState(), Page::eUpdateSuccessful);
  EXPECT_EQ(wizard->getInfoLabel()->getText(), "The firmware of your Brevik Arc was successfully updated.");
  // The same button as QUIT on the other pages, with another label.
  EXPECT_EQ(wizard->getQuitButton()->getText(), "FINISH");
  EXPECT_TRUE(wizard->getQuitButton()->isActive());
  EXPECT_EQ(attr(*wizard->getQuitButton(), "hasFocus"), "true");
  EXPECT_EQ(attr(*wizard->getInfoPanel(), "background"), "ok");
  EXPECT_EQ(attr(*wizard->getInfoIcon(), "icon"), "ok");
  EXPECT_EQ(attr(*wizard->getInstalledFirmwareValue(), "state"), "success");
  EXPECT_FALSE(wizard->getSpinner()->isActive());
  // Read again after the write: kCurrent is the last device in the script and answers both info
  // calls.
  EXPECT_EQ(wizard->getInstalledFirmwareValue()->getText(), "0.1.9");
}

TEST_F(WizardStateMachine, FailurePagesReadExactly) {
  ScriptedEngine e;
  e.normal = {true};
  e.reset = {false};
  e.devices = {kOutdated};
  start(e);
  click(*wizard->getActionButton(), false);
  EXPECT_EQ(wizard->getInfoLabel()->getText(),
            "Your Brevik Arc failed to boot into firmware update mode and could not be properly updated. To boot your "
            "Brevik Arc into firmware update mode, please power-cycle it and click RETRY.");
  EXPECT_EQ(wizard->getActionButton()->getText(), "RETRY");
  EXPECT_EQ(*wizard->getInfoPanel()->getAttribute(qz::symbol("background")), "error");
  // Filled before RETRY is clicked. Left empty, update mode would be refused, the normal
  // connection too, and the wizard would stay on page 4.
  e.updateMode = {true};
  e.perform = {true};
  click(*wizard->getActionButton(), false);
  e.publish(-2);
  wizard->onTimer();
  EXPECT_EQ(wizard->getInfoLabel()->getText(),
            "An error occurred while updating your Brevik Arc (error -2). Please disconnect the Brevik Arc, unpower it "
            "and quit the Brevik Arc Updater. Then reconnect the Brevik Arc, restart Brevik Arc Updater and try "
            "performing the update again. Alternatively contact the QZ Technical Support.");
  // The label stays QUIT after a failure; FINISH belongs to the successful page.
  EXPECT_EQ(wizard->getQuitButton()->getText(), "QUIT");
}

// The spinner advances on every second timer call while page 3 polls, and
// keeps its last step when the page is left.
TEST_F(WizardStateMachine, SpinnerStepsAgainstTheTicks) {
  ScriptedEngine e;
  e.normal = {true};
  e.reset = {true};
  e.perform = {true};
  e.devices = {kOutdated};
  start(e);
  click(*wizard->getActionButton(), false);
  ASSERT_EQ(wizard->getPageState(), Page::eUpdating);
  const QZ::SpinningProgressWheel& spinner = *wizard->getSpinner();
  const qz::symbol step("step");
  std::vector<std::string> seen;
  // The published result stays 0 throughout, so page 3 keeps polling. 25 calls are one more than a
  // full turn of 12 steps at two calls each.
  for (int tick = 1; tick <= 25; ++tick) {
    wizard->onTimer();
    const std::string* v = spinner.getAttribute(step);
    seen.push_back(v ? *v : "-");
  }
  // seen[i] belongs to call i + 1, and an even call n shows step n / 2 modulo 12: call 4 gives S2,
  // call 22 gives S11, call 24 gives S0.
  EXPECT_EQ(seen[0], "-") << "absent until the second call";
  EXPECT_EQ(seen[1], "S1");
  EXPECT_EQ(seen[2], "S1") << "odd calls change nothing";
  EXPECT_EQ(seen[3], "S2");
  EXPECT_EQ(seen[21], "S11");
  EXPECT_EQ(seen[23], "S0") << "the 24th call closes the turn";
  EXPECT_EQ(seen[24], "S0");
  EXPECT_EQ(spinner.getTickCounter(), 25);
  e.publish(-2);
  // The call that finds the failure stops the spinner without counting: the counter is still 25 at
  // the end.
  wizard->onTimer();
  EXPECT_FALSE(spinner.isSpinning());
  EXPECT_EQ(*spinner.getAttribute(step), "S0") << "kept when page 3 is left";
  // Called on the spinner itself, since the wizard may no longer pass its timer on once page 3 is
  // left.
  wizard->getSpinner()->onTimer();
  EXPECT_EQ(wizard->getSpinner()->getTickCounter(), 25) << "a stopped spinner does not count";
}

} // namespace
