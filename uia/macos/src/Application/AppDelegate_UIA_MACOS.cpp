/*
 * Carries a standalone program from process entry to exit. runMain installs the delegate, copies
 * the arguments and enters the event loop; the delegate's callbacks then start the modules, turn
 * activation, URL and file requests into events for the Application, and take everything down at
 * termination. isInitialized is set only after a successful start and gates both the quit query
 * and the display-lost event.
 */
#include "macos/src/Application/AppDelegate_UIA_MACOS.h"

#include "macos/src/Application/ImplApplication_UIA_MACOS.h"
#include "macos/src/System/FileURL_UIA_MACOS.h"

#include <uia/AppModule.h>
#include <uia/Application.h>
#include <uia/EventData.h>
#include <uia/EventIds.h>

#include <gp/Assertion.h>
#include <gp/Bundle.h>

#include "appkit/NSWindowServer.h"
#include "corefoundation/CFBundle.h"
#include "corefoundation/CFURL.h"

#include <cstring>

namespace QZ::UIA {

using namespace appkit;
namespace cf = corefoundation;

namespace COCOA {

namespace {
// Holds argc + 1 pointers into s_collCmdlBuffer, the last one null. Resizing the buffer would
// leave them dangling.
std::vector<char*> s_collCmdlArgs;
std::vector<char> s_collCmdlBuffer;

// Null while no module is current, so callers must check the result.
Application* currentApplication() {
  AppModule* module = AppModule::getCurrentModule();
  return module ? Application::getApplication() : nullptr;
}

void sendPlain(Application* app, unsigned id) {
  if (!app) return;
  EventData none;
  app->sendEvent(id, &none);
}
} // namespace

const std::vector<char*>& commandLineArgs() { return s_collCmdlArgs; }

// runMain calls this before run(), so the delegate is in place when the launch callbacks arrive.
QZCocoaAppDelegate* QZCocoaAppDelegate::init() {
  // AppKit's character-palette menu item does not exist here, so its
  // user-defaults fallback has nothing to switch off.
  QZCocoaStandaloneApplication::sharedApplication()->setDelegate(this);
  return this;
}

void QZCocoaAppDelegate::applicationWillFinishLaunching(foundation::NSNotification*) {
  GP::Assertion::setSilent(true);
  if (!DETAIL::AppModuleStartup::init()) {
    // The program ends without a message, but not as a success.
    NSApplication::sharedApplication()->DETAIL_setTerminationStatus(1);
    // isInitialized is not set on this path, so applicationShouldTerminate agrees at once instead
    // of sending a quit command.
    NSApplication::sharedApplication()->terminate(nullptr);
    return;
  }
  GP::Assertion::setSilent(false);
  NSAppleEventManager::sharedAppleEventManager()->setEventHandler_andSelector_forEventClass_andEventID(
      this, &QZCocoaAppDelegate::handleURLEvent_withReplyEvent, kEventClassGURL, kEventIDGURL);
  isInitialized = YES;
}

NSApplicationTerminateReply QZCocoaAppDelegate::applicationShouldTerminate(NSApplication*) {
  Application* app = Application::getApplication();
  if (!app || !isInitialized || app->getQuitFlag()) return NSTerminateNow;
  CommandEventData command;
  command.command = COMMAND_QUIT;
  app->sendEvent(EVENT_COMMAND, toEventData(&command));
  // The answer is the quit flag read again after the command, not sendEvent's result: a handler
  // that leaves the flag unset keeps the program running.
  return app->getQuitFlag() ? NSTerminateNow : NSTerminateCancel;
}

void QZCocoaAppDelegate::applicationWillTerminate(foundation::NSNotification*) {
  // Windows go first, while the application and modules that their closing events may reach still
  // exist.
  Application::destroyAllWindows();
  GP::Assertion::setSilent(true);
  DETAIL::AppModuleStartup::deInit();
  isInitialized = NO;
}

void QZCocoaAppDelegate::applicationDidBecomeActive(foundation::NSNotification*) {
  sendPlain(currentApplication(), EVENT_APP_ACTIVATED);
}

void QZCocoaAppDelegate::applicationDidResignActive(foundation::NSNotification*) {
  sendPlain(currentApplication(), EVENT_APP_DEACTIVATED);
}

void QZCocoaAppDelegate::handleURLEvent_withReplyEvent(NSAppleEventDescriptor* event, NSAppleEventDescriptor*) {
  Application* app = currentApplication();
  if (!app || !event) return;
  std::optional<std::string> text = event->stringParam(keyDirectObject);
  if (!text || text->empty()) return;
  std::string url = *text;
  // The event carries a pointer to a local std::string, so a handler that needs the URL later must
  // copy it.
  app->sendEvent(EVENT_APP_OPEN_URL, toEventData(&url));
}

BOOL QZCocoaAppDelegate::application_openFile(NSApplication*, foundation::NSString* path) {
  if (!path) return NO;
  cf::CFURLRef url = createFileURLForPath(path->UTF8String());
  if (!url) return NO;
  std::string file;
  bool ok = fileSystemPathOf(url, file);
  cf::CFRelease(url);
  if (!ok || file.empty()) return NO;
  if (Application* app = currentApplication()) {
    const char* text = file.c_str();
    // Unlike the URL event, this one passes the address of a char pointer; the text lives only
    // until the call returns.
    return app->sendEvent(EVENT_APP_OPEN_FILE, toEventData(&text));
  }
  // Without a current application the file is kept as the command line's file and reported as
  // opened.
  CLI::setCommandLineFile(file);
  return YES;
}

void QZCocoaAppDelegate::DETAIL_applicationDisplayWasLost(NSApplication* nsApp) {
  Application* app = currentApplication();
  if (app && isInitialized) {
    EventData none;
    if (app->sendEvent(EVENT_APP_DISPLAY_LOST, &none)) return;
  }
  NSApplicationDelegate::DETAIL_applicationDisplayWasLost(nsApp);
}

void QZCocoaStandaloneApplication::sendEvent(NSEvent* event) {
  // AppKit does not pass on key-up events while Command is held, so they go straight to the key
  // window; without one they are dropped.
  if (event && event->type() == NSEventTypeKeyUp && (event->modifierFlags() & NSEventModifierFlagCommand)) {
    if (NSWindow* key = keyWindow()) key->sendEvent(event);
    return;
  }
  NSApplication::sendEvent(event);
}

int runMain(int argc, char** argv) {
  int status = -1;
  {
    foundation::NSAutoreleasePool pool;
    // One delegate for the whole process; nothing releases it.
    static QZCocoaAppDelegate* s_delegate = new QZCocoaAppDelegate;
    s_delegate->init();
    if (argc < 0) argc = 0;
    s_collCmdlArgs.assign(static_cast<std::size_t>(argc) + 1, nullptr);
    CLI::setCommandLineArguments(argc, argv);
    std::size_t total = 0;
    for (int i = 0; i < argc; ++i) total += std::strlen(argv[i]) + 1;
    // Sized in full before any pointer is taken. For "app" and "-x" the total is 4 + 3 = 7 bytes,
    // with the copies at offsets 0 and 4.
    s_collCmdlBuffer.assign(total, 0);
    std::size_t at = 0;
    for (int i = 0; i < argc; ++i) {
      std::size_t n = std::strlen(argv[i]) + 1;
      std::memcpy(s_collCmdlBuffer.data() + at, argv[i], n);
      s_collCmdlArgs[static_cast<std::size_t>(i)] = s_collCmdlBuffer.data() + at;
      at += n;
    }
    // data() stays valid with no arguments: the vector holds the closing null.
    CLI::setCommandLineArguments(argc, s_collCmdlArgs.data());
    // The window server is chosen now: without a display the program ends
    // here with one line.
    appkit::DETAIL::windowServer();
    NSApplication* app = NSApplication::sharedApplication();
    app->run();
    status = 0;
    GP::releaseCurrentDSOHandle();
  }
  return status;
}

} // namespace COCOA

} // namespace QZ::UIA
