// The program's end as a table: each request in each state, with and
// without an update running and a nested run open, on hooks that record
// what the end asks of the application. Nothing here waits: what the end
// schedules runs when the test says so.

#include "ProgramEnd_Updater.h"

#include "updater/FirmwareUpdaterApp.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <utility>

namespace {

using QZ::ProgramEnd;
using eState = ProgramEnd::eState;

struct FakeApplication {
  bool updateRunning = false;
  bool nestedOpen = false;
  bool answer = false;             // the quit question's: Yes
  bool stopsAtCloseRequest = false; // the worker stops within the close request's wait
  std::function<void()> duringAsk; // what happens while the question is open
  std::deque<std::function<void()>> later;
  std::string trace;

  void note(const std::string& what) {
    if (!trace.empty()) trace += ' ';
    trace += what;
  }
  ProgramEnd::Hooks hooks() {
    ProgramEnd::Hooks h;
    h.isUpdateRunning = [this] { return updateRunning; };
    h.closeRequest = [this] {
      note("close");
      if (stopsAtCloseRequest) updateRunning = false;
    };
    h.ask = [this] {
      note("ask");
      if (auto during = std::exchange(duringAsk, nullptr)) during();
      return answer;
    };
    h.waitingForWorker = [this] { note("wait"); };
    h.outcome = [] { return 1; };
    // A nested run told to end has ended when it is looked at again.
    h.endNestedRuns = [this](bool) { return !std::exchange(nestedOpen, false); };
    h.later = [this](std::function<void()> fn, unsigned) { later.push_back(std::move(fn)); };
    h.quit = [this](int status) { note(status ? "quit:" + std::to_string(status) : std::string("quit")); };
    h.say = [this](const char* line) { note(std::string("say:") + line); };
    return h;
  }
  // What was scheduled, in order, at most `turns` of it (a worker that
  // still runs is looked at again and again).
  void run(int turns) {
    while (turns-- > 0 && !later.empty()) {
      auto fn = std::move(later.front());
      later.pop_front();
      fn();
    }
  }
};

enum class eRequest { eUser, eSignal, eDisplayLost, eWindowDestroyed, eFramework };

const char* name(eRequest r) {
  switch (r) {
  case eRequest::eUser: return "user";
  case eRequest::eSignal: return "signal";
  case eRequest::eDisplayLost: return "display lost";
  case eRequest::eWindowDestroyed: return "window destroyed";
  case eRequest::eFramework: return "framework";
  }
  return "?";
}
const char* name(eState s) {
  switch (s) {
  case eState::eRunning: return "running";
  case eState::eAsking: return "asking";
  case eState::eWaitingForWorker: return "waiting";
  case eState::eEnding: return "ending";
  }
  return "?";
}

// The lines the end says.
const std::string kSignalLine = std::string("say:") + QZ::FirmwareUpdaterApp::s_signalDuringUpdate;
const std::string kDisplayIdle = "say:the display was lost; no update was running";
const std::string kDisplayWhole = "say:the display was lost; the update was written whole";
const std::string kWindowIdle = "say:the main window was destroyed; no update was running";
const std::string kWindowWhole = "say:the main window was destroyed; the update was written whole";

struct Row {
  eRequest request;
  eState state;  // when the request comes
  int update;    // an update runs when it comes: 0, 1, or -1 for both
  int nested;    // a nested run is open: 0, 1, or -1 for both
  eState after;  // once what it scheduled has run, the worker still as it was
  eState final;  // once the worker has ended too
  std::string trace; // the hooks called from the request on; quit:1 is the end with status 1
  bool allowed = false; // a user's request: the framework may quit at once
};

TEST(ProgramEnd, EachRequestInEachState) {
  using R = eRequest;
  using S = eState;
  const Row rows[] = {
      // A user's request asks while an update runs, and is refused once the
      // question is open or the end under way.
      {R::eUser, S::eRunning, 0, 0, S::eEnding, S::eEnding, "", true},
      {R::eUser, S::eRunning, 0, 1, S::eEnding, S::eEnding, "quit"}, // taken up after the nested run
      {R::eUser, S::eRunning, 1, -1, S::eRunning, S::eRunning, "ask"},
      {R::eUser, S::eAsking, -1, -1, S::eRunning, S::eRunning, ""},
      {R::eUser, S::eWaitingForWorker, 0, -1, S::eEnding, S::eEnding, "quit"},
      {R::eUser, S::eWaitingForWorker, 1, -1, S::eWaitingForWorker, S::eEnding, "quit"},
      {R::eUser, S::eEnding, -1, -1, S::eEnding, S::eEnding, ""},
      // A signal never asks; during an update it says so and waits.
      {R::eSignal, S::eRunning, 0, -1, S::eEnding, S::eEnding, "quit"},
      {R::eSignal, S::eRunning, 1, -1, S::eWaitingForWorker, S::eEnding, kSignalLine + " wait quit"},
      {R::eSignal, S::eAsking, 0, -1, S::eEnding, S::eEnding, "quit"},
      {R::eSignal, S::eAsking, 1, -1, S::eWaitingForWorker, S::eEnding, kSignalLine + " wait quit"},
      {R::eSignal, S::eWaitingForWorker, 0, -1, S::eEnding, S::eEnding, "quit"},
      {R::eSignal, S::eWaitingForWorker, 1, -1, S::eWaitingForWorker, S::eEnding, "quit"},
      {R::eSignal, S::eEnding, -1, -1, S::eEnding, S::eEnding, ""},
      // A lost display ends after the worker, with a line on how it ended.
      {R::eDisplayLost, S::eRunning, 0, -1, S::eEnding, S::eEnding, kDisplayIdle + " quit:1"},
      {R::eDisplayLost, S::eRunning, 1, -1, S::eWaitingForWorker, S::eEnding, "wait " + kDisplayWhole + " quit:1"},
      {R::eDisplayLost, S::eAsking, 0, -1, S::eEnding, S::eEnding, kDisplayIdle + " quit:1"},
      {R::eDisplayLost, S::eAsking, 1, -1, S::eWaitingForWorker, S::eEnding, "wait " + kDisplayWhole + " quit:1"},
      {R::eDisplayLost, S::eWaitingForWorker, 0, -1, S::eEnding, S::eEnding, kDisplayWhole + " quit:1"},
      {R::eDisplayLost, S::eWaitingForWorker, 1, -1, S::eWaitingForWorker, S::eEnding, kDisplayWhole + " quit:1"},
      {R::eDisplayLost, S::eEnding, -1, -1, S::eEnding, S::eEnding, ""},
      // A destroyed main window likewise.
      {R::eWindowDestroyed, S::eRunning, 0, -1, S::eEnding, S::eEnding, kWindowIdle + " quit:1"},
      {R::eWindowDestroyed, S::eRunning, 1, -1, S::eWaitingForWorker, S::eEnding, "wait " + kWindowWhole + " quit:1"},
      {R::eWindowDestroyed, S::eAsking, 0, -1, S::eEnding, S::eEnding, kWindowIdle + " quit:1"},
      {R::eWindowDestroyed, S::eAsking, 1, -1, S::eWaitingForWorker, S::eEnding, "wait " + kWindowWhole + " quit:1"},
      {R::eWindowDestroyed, S::eWaitingForWorker, 0, -1, S::eEnding, S::eEnding, kWindowWhole + " quit:1"},
      {R::eWindowDestroyed, S::eWaitingForWorker, 1, -1, S::eWaitingForWorker, S::eEnding, kWindowWhole + " quit:1"},
      {R::eWindowDestroyed, S::eEnding, -1, -1, S::eEnding, S::eEnding, ""},
      // The framework's own end: after the worker, without a word; in the
      // end already, the platform is asked once.
      {R::eFramework, S::eRunning, 0, -1, S::eEnding, S::eEnding, "quit"},
      {R::eFramework, S::eRunning, 1, -1, S::eWaitingForWorker, S::eEnding, "wait quit"},
      {R::eFramework, S::eAsking, 0, -1, S::eEnding, S::eEnding, "quit"},
      {R::eFramework, S::eAsking, 1, -1, S::eWaitingForWorker, S::eEnding, "wait quit"},
      {R::eFramework, S::eWaitingForWorker, 0, -1, S::eEnding, S::eEnding, "quit"},
      {R::eFramework, S::eWaitingForWorker, 1, -1, S::eWaitingForWorker, S::eEnding, "quit"},
      {R::eFramework, S::eEnding, -1, -1, S::eEnding, S::eEnding, "quit"},
  };
  int cases = 0;
  for (const Row& row : rows)
    for (int update = 0; update < 2; ++update)
      for (int nested = 0; nested < 2; ++nested) {
        if ((row.update >= 0 && update != row.update) || (row.nested >= 0 && nested != row.nested)) continue;
        ++cases;
        SCOPED_TRACE(std::string(name(row.request)) + " while " + name(row.state) + (update ? ", updating" : "") +
                     (nested ? ", a nested run open" : ""));
        FakeApplication app;
        ProgramEnd end(app.hooks());
        bool allowed = false;
        auto request = [&] {
          app.trace.clear();
          app.updateRunning = update;
          app.nestedOpen = nested;
          switch (row.request) {
          case R::eUser: allowed = end.userRequest(); break;
          case R::eSignal: end.signal(15); break;
          case R::eDisplayLost: end.displayLost(); break;
          case R::eWindowDestroyed: end.windowDestroyed(); break;
          case R::eFramework: end.frameworkRequest(); break;
          }
        };
        // Into the state, with an update running where it takes one.
        switch (row.state) {
        case S::eRunning: request(); break;
        case S::eAsking:
          app.updateRunning = true;
          app.duringAsk = [&] {
            ASSERT_EQ(end.state(), S::eAsking);
            request();
          };
          EXPECT_FALSE(end.userRequest()); // answered No
          break;
        case S::eWaitingForWorker:
          app.updateRunning = true;
          end.signal(15);
          ASSERT_EQ(end.state(), S::eWaitingForWorker);
          request();
          break;
        case S::eEnding:
          ASSERT_TRUE(end.userRequest());
          ASSERT_EQ(end.state(), S::eEnding);
          request();
          break;
        }
        app.run(20);
        EXPECT_EQ(name(end.state()), std::string(name(row.after)));
        app.updateRunning = false;
        app.run(1000);
        EXPECT_TRUE(app.later.empty()) << "the end still schedules work";
        EXPECT_EQ(name(end.state()), std::string(name(row.final)));
        EXPECT_EQ(app.trace, row.trace);
        if (row.request == R::eUser) {
          EXPECT_EQ(allowed, row.allowed);
        }
      }
  EXPECT_EQ(cases, 80);
}

TEST(ProgramEnd, TheAnswerToTheQuestion) {
  struct Case {
    const char* name;
    bool yes;
    bool workerStopsAtTheCloseRequest; // within the close request's wait
    bool workerEndsWhileAsking;        // the question closes by itself
    bool allowed;
    eState after;
    const char* trace;
  };
  const Case cases[] = {
      {"No", false, false, false, false, eState::eRunning, "ask"},
      {"Yes, the worker stopped at once", true, true, false, true, eState::eEnding, "ask close"},
      {"Yes, the worker still writes", true, false, false, false, eState::eWaitingForWorker, "ask close wait"},
      {"Yes, but the worker had ended meanwhile", true, false, true, false, eState::eRunning, "ask"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeApplication app;
    ProgramEnd end(app.hooks());
    app.updateRunning = true;
    app.answer = c.yes;
    app.stopsAtCloseRequest = c.workerStopsAtTheCloseRequest;
    if (c.workerEndsWhileAsking)
      app.duringAsk = [&] {
        app.updateRunning = false;
        app.run(1);
      };
    EXPECT_EQ(end.userRequest(), c.allowed);
    EXPECT_EQ(name(end.state()), std::string(name(c.after)));
    EXPECT_EQ(app.trace, c.trace);
    EXPECT_EQ(end.requestedBy(), c.after == eState::eRunning ? ProgramEnd::eBy::eNobody : ProgramEnd::eBy::eUser);
  }
}

} // namespace
