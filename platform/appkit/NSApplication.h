#pragma once
// AppKit stand-in: the application object, its delegate, modal runs and the
// running-applications query.
//
// run launches (applicationWillFinishLaunching:, applicationDidFinishLaunching:)
// and runs the main run loop until stop:. terminate: asks the delegate
// (applicationShouldTerminate:), tells it (applicationWillTerminate:) and
// ends the process with its termination status (0 unless set); tests replace the exit with a stop of the
// main run loop (NSApplicationSetTerminationForTesting), after which further
// terminate: requests do nothing until the next run.
// sendEvent: runs the local event monitors, then dispatches: mouse events to
// their window, key-downs to the key equivalents first and then to the key
// window, key-ups without Command to the key window (Command key-ups are
// dropped, as AppKit does). Modal runs spin the run loop in the modal-panel
// mode, one of the common modes, so timers scheduled there keep running.

#include "appkit/NSAlert.h"
#include "appkit/NSWindow.h"
#include "appkit/NSWindowServer.h"
#include "foundation/NSNotification.h"

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace appkit {

class NSApplication;
class NSMenu;

using NSApplicationTerminateReply = NSUInteger;
inline constexpr NSApplicationTerminateReply NSTerminateCancel = 0;
inline constexpr NSApplicationTerminateReply NSTerminateNow = 1;
inline constexpr NSApplicationTerminateReply NSTerminateLater = 2;

inline constexpr NSModalResponse NSModalResponseContinue = -1002;

inline constexpr const char* NSApplicationWillFinishLaunchingNotification =
    "NSApplicationWillFinishLaunchingNotification";
inline constexpr const char* NSApplicationDidFinishLaunchingNotification =
    "NSApplicationDidFinishLaunchingNotification";
inline constexpr const char* NSApplicationWillTerminateNotification = "NSApplicationWillTerminateNotification";
inline constexpr const char* NSApplicationDidBecomeActiveNotification = "NSApplicationDidBecomeActiveNotification";
inline constexpr const char* NSApplicationDidResignActiveNotification = "NSApplicationDidResignActiveNotification";

class NSApplicationDelegate {
public:
  virtual ~NSApplicationDelegate() = default;
  virtual void applicationWillFinishLaunching(NSNotification*) {}
  virtual void applicationDidFinishLaunching(NSNotification*) {}
  virtual NSApplicationTerminateReply applicationShouldTerminate(NSApplication*) { return NSTerminateNow; }
  virtual void applicationWillTerminate(NSNotification*) {}
  virtual void applicationDidBecomeActive(NSNotification*) {}
  virtual void applicationDidResignActive(NSNotification*) {}
  virtual BOOL application_openFile(NSApplication*, NSString*) { return NO; }
  // The window server's connection is gone (no AppKit counterpart: a Mac
  // always has its window server). The default ends the program at once
  // with status 1 and one line on stderr.
  virtual void DETAIL_applicationDisplayWasLost(NSApplication* app);
};

class NSApplication : public NSResponder {
public:
  // The shared application, made as a plain NSApplication at the first call
  // unless a subclass's sharedApplication came first.
  static NSApplication* sharedApplication();

  NSApplicationDelegate* delegate() const { return m_delegate; }
  void setDelegate(NSApplicationDelegate* delegate) { m_delegate = delegate; }

  void finishLaunching();
  virtual void run();
  void stop(NSObject* sender);
  BOOL isRunning() const { return m_running; }
  virtual void terminate(NSObject* sender);
  void replyToApplicationShouldTerminate(BOOL shouldTerminate);

  virtual void sendEvent(NSEvent* event);
  // Key equivalents, tried before keyDown: (the key window's views, then the
  // handlers added here, in order); YES: handled. Inside a modal run only
  // the modal window's views are tried.
  BOOL performKeyEquivalentForEvent(NSEvent* event);
  using KeyEquivalentHandler = std::function<bool(NSEvent*)>;
  void addKeyEquivalentHandler(KeyEquivalentHandler handler) { m_keyEquivalents.push_back(std::move(handler)); }

  NSWindow* keyWindow() const { return m_keyWindow; }
  NSWindow* mainWindow() const { return m_mainWindow; }
  // Every window not yet closed, in creation order.
  std::vector<NSWindow*> windows() const;
  NSWindow* windowWithWindowNumber(NSInteger number) const;

  BOOL isActive() const { return m_active; }
  void activateIgnoringOtherApps(BOOL flag);
  void deactivate();

  NSModalResponse runModalForWindow(NSWindow* window);
  void stopModal();
  void stopModalWithCode(NSModalResponse code);
  void abortModal();
  // The window of the innermost modal run whose window is still open: one
  // that has closed (another client may destroy it) is nobody's modal window
  // while its run returns.
  NSWindow* modalWindow() const;
  // Ends every modal run that is open, each with NSModalResponseAbort: they
  // return once control is back in them.
  void DETAIL_abortAllModals();

  // Menus (NSMenu.cpp): the main menu's key equivalents are tried after the
  // key window's views.
  NSMenu* mainMenu() const { return m_mainMenu; }
  void setMainMenu(NSMenu* menu);
  void setAppleMenu(NSMenu* menu);
  void setServicesMenu(NSMenu* menu);
  NSMenu* DETAIL_appleMenu() const { return m_appleMenu; }
  NSMenu* servicesMenu() const { return m_servicesMenu; }
  // Hiding: the windows are ordered out and back in (NSMenu.cpp).
  void hide(NSObject* sender);
  void hideOtherApplications(NSObject* sender);
  void unhideAllApplications(NSObject* sender);
  void unhide(NSObject* sender);
  BOOL isHidden() const { return m_hidden; }

  // The buttonPressed: target of alerts; does nothing here.
  virtual void buttonPressed(NSObject*) {}

  // For windows, drivers and tests.
  static NSApplication* DETAIL_sharedOrNull() { return s_shared; }
  // A test's next run launches again, as a new process would.
  void DETAIL_resetTermination() {
    m_terminated = false;
    m_terminating = false;
    m_launched = false;
    m_terminationStatus = 0;
  }
  // The process's exit status when terminate: ends it (0 unless set: a
  // failed launch, a lost display).
  void DETAIL_setTerminationStatus(int status) { m_terminationStatus = status; }
  int DETAIL_terminationStatus() const { return m_terminationStatus; }
  // The driver lost its display: every modal run ends, the termination
  // status becomes 1 and the delegate is told, from the main run loop.
  void DETAIL_displayWasLost();
  BOOL DETAIL_isDisplayLost() const { return m_displayLost; }
  // Ends the program without asking the delegate whether it may.
  void DETAIL_terminateNow();
  void DETAIL_addWindow(NSWindow* window);
  void DETAIL_removeWindow(NSWindow* window);
  void DETAIL_setKeyWindow(NSWindow* window);
  void DETAIL_setMainWindow(NSWindow* window);

protected:
  NSApplication();
  // Makes the shared application of the class T unless one exists.
  template <class T>
  static T* sharedApplicationOfClass() {
    if (!s_shared) s_shared = new T;
    return dynamic_cast<T*>(s_shared);
  }

private:
  struct Modal {
    NSWindow* window;
    NSModalResponse response;
    bool ended;
  };
  void postToDelegate(const char* name, void (NSApplicationDelegate::*method)(NSNotification*));

  static NSApplication* s_shared;
  NSApplicationDelegate* m_delegate = nullptr; // not retained
  bool m_launched = false;
  bool m_running = false;
  bool m_terminating = false;
  bool m_terminated = false;
  bool m_active = false;
  std::vector<NSWindow*> m_windows;
  NSWindow* m_keyWindow = nullptr;
  NSWindow* m_mainWindow = nullptr;
  std::vector<Modal> m_modal;
  std::vector<KeyEquivalentHandler> m_keyEquivalents;
  NSMenu* m_mainMenu = nullptr;     // retained
  NSMenu* m_appleMenu = nullptr;    // retained
  NSMenu* m_servicesMenu = nullptr; // retained
  bool m_mainMenuHandler = false;
  bool m_hidden = false;
  int m_terminationStatus = 0;
  bool m_displayLost = false;
  std::vector<NSWindow*> m_hiddenWindows; // retained while hidden
};

// The shared application (NSApp); null before one exists.
NSApplication* NSAppOrNull();

// Tests: terminate: stops the main run loop in place of ending the process.
// The function, when given, runs at that point too.
void NSApplicationSetTerminationForTesting(std::function<void()> onTerminate = {});
// Tests: forget the end of an earlier termination, so that terminate: works again.
void NSApplicationResetTerminationForTesting();
// Tests and the simulated-controller program: the single-instance locks in
// this one folder (checked to be the user's own) in place of the user's
// places, so that programs run side by side in tests do not meet; empty:
// the user's places again.
void NSRunningApplicationSetLockFolderForTesting(std::string folder);

// Other running copies of a program, told apart by bundle identifier. Each
// process holds lock files for its bundle identifier for its whole life, in
// every place of the user's that can be used: the runtime folder
// /run/user/<uid> when it exists and is the user's, and a private folder
// (made 0700 and checked) in the home the password database gives, whose
// lock carries the host's name. The home's lock is needed where the home
// can hold one: every start meets it, while a runtime folder comes and goes
// with the sessions. A home that cannot (not the user's to write, read-only,
// missing) leaves the runtime folder's lock alone to guard the process; a
// folder on the way that others could change is refused. The places follow
// the user id, never the environment. A file holds its holder's process id.
using NSApplicationActivationOptions = NSUInteger;
inline constexpr NSApplicationActivationOptions NSApplicationActivateAllWindows = 1 << 0;
inline constexpr NSApplicationActivationOptions NSApplicationActivateIgnoringOtherApps = 1 << 1;

class NSRunningApplication : public NSObject {
public:
  // This process's entry for the identifier, and one more when another
  // process holds the identifier's lock, or when the home's lock (the test
  // folder's, when one is set) cannot be had (then this process cannot tell
  // that it is alone; DETAIL_lockFailure says why).
  static std::vector<NSRunningApplication*> runningApplicationsWithBundleIdentifier(NSString* bundleIdentifier);
  static NSRunningApplication* currentApplication();
  std::string bundleIdentifierText() const { return m_bundleIdentifier; }
  bool isCurrent() const { return m_current; }
  // The process id, -1 when unknown.
  pid_t processIdentifier() const { return m_pid; }
  // Brings the application's windows to the front (shown, de-iconified);
  // whether any was found.
  BOOL activateWithOptions(NSApplicationActivationOptions options);
  // What the last activateWithOptions came to (for another process's, what
  // the window manager made of it).
  DETAIL::Activation DETAIL_activation() const { return m_activation; }

  // The lock files for an identifier, one per place that can be used now
  // (names are reduced to safe characters).
  static std::vector<std::string> lockFilePathsForBundleIdentifier(const std::string& bundleIdentifier);
  // Why the last query could not take the home's lock; empty when it could,
  // or when the runtime folder's alone guards this process.
  static std::string DETAIL_lockFailure();
  // When the runtime folder's lock alone guards this process: why the
  // home's could not be taken, to be said; empty otherwise.
  static std::string DETAIL_lockNotice();

private:
  NSRunningApplication(std::string id, bool current, pid_t pid)
      : m_bundleIdentifier(std::move(id)), m_current(current), m_pid(pid) {}
  std::string m_bundleIdentifier;
  bool m_current;
  pid_t m_pid;
  DETAIL::Activation m_activation = DETAIL::Activation::eNoWindow;
};

} // namespace appkit
