#include "ProgramEnd_Updater.h"

#include "updater/FirmwareUpdaterApp.h"

#include <string>
#include <utility>

namespace QZ {

namespace {
// How often the worker is looked at while the end waits for it.
constexpr unsigned kWorkerPollMs = 100;
// How soon a nested run that was told to end is looked at again.
constexpr unsigned kNestedRunRetryMs = 10;
} // namespace

ProgramEnd::ProgramEnd(Hooks hooks) : m_hooks(std::move(hooks)) {}

ProgramEnd::eAnswer ProgramEnd::answerUserRequest() {
  // The question is open already (the platform brings it forward), or the
  // end is under way: one question at a time, and no second end.
  if (m_state != eState::eRunning || m_userPending) return eAnswer::eRefused;
  if (!m_hooks.endNestedRuns(false)) {
    // Asked from inside a nested run (Control-Q with the menu popup open): a
    // question there would get none of the input, so the run ends first and
    // the request is taken up once control is back out of it.
    m_userPending = true;
    afterNestedRuns([this] {
      m_userPending = false;
      if (m_state == eState::eRunning && decideUserRequest() != eAnswer::eRefused) end();
    });
    return eAnswer::eRefused;
  }
  return decideUserRequest();
}

ProgramEnd::eAnswer ProgramEnd::decideUserRequest() {
  if (!m_hooks.isUpdateRunning()) {
    m_by = eBy::eUser;
    m_state = eState::eEnding;
    m_hooks.endNestedRuns(true);
    return eAnswer::eNoUpdate;
  }
  m_state = eState::eAsking;
  m_questionEnded = false;
  watchWorker();
  const bool yes = m_hooks.ask();
  // A signal or a lost display took the end over while the question was
  // open, and closed it.
  if (m_state != eState::eAsking) return eAnswer::eRefused;
  m_state = eState::eRunning;
  // The worker ended meanwhile and the question closed by itself: the wizard
  // shows the result's page.
  if (m_questionEnded || !yes) return eAnswer::eRefused;
  m_hooks.closeRequest();
  if (!m_hooks.isUpdateRunning()) {
    m_by = eBy::eUser;
    m_state = eState::eEnding;
    m_hooks.endNestedRuns(true);
    return eAnswer::eAllowed;
  }
  waitForWorker(eBy::eUser);
  return eAnswer::eRefused;
}

void ProgramEnd::signal(int) {
  if (m_state == eState::eEnding || m_state == eState::eWaitingForWorker) return;
  if (!m_hooks.isUpdateRunning()) {
    m_by = eBy::eSignal;
    end();
    return;
  }
  m_hooks.say(FirmwareUpdaterApp::s_signalDuringUpdate);
  waitForWorker(eBy::eSignal);
}

void ProgramEnd::displayLost() { lost(eBy::eDisplayLost, "the display was lost"); }

void ProgramEnd::windowDestroyed() { lost(eBy::eWindowDestroyed, "the main window was destroyed"); }

void ProgramEnd::lost(eBy by, const char* what) {
  if (m_lost) return;
  // Ending already: the platform terminates, and nothing is left to say.
  if (m_state == eState::eEnding) return;
  m_lost = what;
  // Waiting already: the line comes when the worker has ended.
  if (m_state == eState::eWaitingForWorker) return;
  if (m_hooks.isUpdateRunning()) {
    // Nothing is drawn any more; a worker that writes the controller is let
    // end first, within its own bounded waits.
    waitForWorker(by);
    return;
  }
  m_hooks.say((std::string(what) + "; no update was running").c_str());
  m_by = by;
  end();
}

void ProgramEnd::frameworkRequest() {
  if (m_state == eState::eEnding) {
    end();
    return;
  }
  if (m_state == eState::eWaitingForWorker) return;
  if (m_hooks.isUpdateRunning()) {
    waitForWorker(eBy::eFramework);
    return;
  }
  m_by = eBy::eFramework;
  end();
}

void ProgramEnd::afterNestedRuns(std::function<void()> then) {
  m_hooks.later(
      [this, then = std::move(then)]() mutable {
        // Told to end already; they return once control is back in them.
        if (!m_hooks.endNestedRuns(false)) {
          afterNestedRuns(std::move(then));
          return;
        }
        then();
      },
      kNestedRunRetryMs);
}

void ProgramEnd::waitForWorker(eBy by) {
  m_by = by;
  m_state = eState::eWaitingForWorker;
  // The question, if open, is answered by the end itself; a popup goes.
  m_hooks.endNestedRuns(false);
  m_hooks.waitingForWorker();
  watchWorker();
}

void ProgramEnd::watchWorker() {
  if (m_watching) return;
  m_watching = true;
  m_hooks.later(
      [this] {
        m_watching = false;
        if (m_state != eState::eAsking && m_state != eState::eWaitingForWorker) return;
        if (m_hooks.isUpdateRunning()) {
          watchWorker();
          return;
        }
        workerEnded();
      },
      kWorkerPollMs);
}

void ProgramEnd::workerEnded() {
  if (m_state == eState::eAsking) {
    // The question no longer applies: it closes by itself.
    m_questionEnded = true;
    m_hooks.endNestedRuns(false);
    return;
  }
  if (m_lost) {
    const int result = m_hooks.outcome();
    m_hooks.say((std::string(m_lost) +
                 (result == 1    ? "; the update was written whole"
                  : result == -1 ? "; no firmware was written (the controller was not in update mode)"
                                 : "; the update failed"))
                    .c_str());
  }
  end();
}

void ProgramEnd::end() {
  m_state = eState::eEnding;
  if (!m_hooks.endNestedRuns(true)) {
    m_hooks.later([this] { end(); }, kNestedRunRetryMs);
    return;
  }
  if (m_quitPosted) return;
  m_quitPosted = true;
  m_hooks.quit(m_lost ? 1 : 0);
}

} // namespace QZ
