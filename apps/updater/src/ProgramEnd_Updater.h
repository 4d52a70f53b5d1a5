#pragma once
// The one owner of the program's end. Every request to end comes here: the
// user's (the Quit command, a close request, the quit question's Yes), a
// termination signal, a lost display, and the framework's own (the wizard's
// quit button, the main window's end). Before anything else it ends the
// nested runs that are open (the menu popup's tracking, a modal run), so that
// no request waits for input there. With no update running the program then
// ends; with one running the window stays until the worker has ended, a
// user's request asks the one quit question first, and a signal, a lost
// display or a destroyed main window never asks. The worker is waited for here only, by one poll on
// the main thread.

#include <functional>

namespace QZ {

class ProgramEnd {
public:
  enum class eState {
    eRunning,          // nothing asked, or the answer was No
    eAsking,           // the quit question is open
    eWaitingForWorker, // the end is decided; the worker still writes
    eEnding,           // the platform has been asked to terminate
  };
  enum class eBy { eNobody, eUser, eSignal, eDisplayLost, eFramework, eWindowDestroyed };

  struct Hooks {
    std::function<bool()> isUpdateRunning;
    // Asks the worker to stop at its closing pause (after the Yes).
    std::function<void()> closeRequest;
    // The quit question; true for Yes.
    std::function<bool()> ask;
    // The window from then on has nothing left to press.
    std::function<void()> waitingForWorker;
    // How the update ended: 1 written whole, -1 not in update mode, else failed.
    std::function<int()> outcome;
    // Ends the nested runs (see UIA::Application::endNestedRuns); true when
    // none was open.
    std::function<bool(bool forGood)> endNestedRuns;
    std::function<void(std::function<void()>, unsigned ms)> later;
    // The platform's end (UIA::Application::postQuit), with the process's
    // exit status: 1 when the display was lost or the main window
    // destroyed, 0 otherwise.
    std::function<void(int status)> quit;
    // A line on stderr.
    std::function<void(const char*)> say;
  };

  explicit ProgramEnd(Hooks hooks);
  ProgramEnd(const ProgramEnd&) = delete;
  ProgramEnd& operator=(const ProgramEnd&) = delete;

  // The user's request (the framework's quit query): whether the framework
  // may quit at once. When it may not, the request is either refused (No,
  // an end already under way) or carried on here.
  bool userRequest() { return answerUserRequest() != eAnswer::eRefused; }
  enum class eAnswer {
    eRefused,  // not now: No, an end under way, or carried on here
    eAllowed,  // the question was answered Yes and the worker has ended
    eNoUpdate, // nothing to ask: no update runs; the framework's own answer stands
  };
  eAnswer answerUserRequest();
  // A termination signal, on the main thread.
  void signal(int number);
  // The display is gone: nothing is drawn or answered any more.
  void displayLost();
  // The framework's own end (no question: nothing can answer one).
  void frameworkRequest();
  // The main window was destroyed by another program: as after a lost
  // display, nothing is shown any more, and a line says how the program
  // ended.
  void windowDestroyed();

  eState state() const { return m_state; }
  eBy requestedBy() const { return m_by; }

private:
  eAnswer decideUserRequest();
  void afterNestedRuns(std::function<void()> then);
  void waitForWorker(eBy by);
  void watchWorker();
  void workerEnded();
  void lost(eBy by, const char* what);
  void end();

  Hooks m_hooks;
  eState m_state = eState::eRunning;
  eBy m_by = eBy::eNobody;
  const char* m_lost = nullptr; // what was lost (the display, the window): the closing line's start
  bool m_watching = false;      // the worker poll is scheduled
  bool m_userPending = false;   // a user's request waits for a nested run to end
  bool m_questionEnded = false; // the question was closed from here
  bool m_quitPosted = false;
};

} // namespace QZ
