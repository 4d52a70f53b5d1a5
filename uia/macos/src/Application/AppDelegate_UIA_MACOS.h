#pragma once
// The process entry of a standalone program, its application delegate and
// its application class.

#include <uia/Main.h> // runMain

#include "appkit/NSAppleEventManager.h"
#include "appkit/NSApplication.h"

#include <vector>

namespace QZ::UIA::COCOA {

using foundation::BOOL;
using foundation::NO;
using foundation::YES;

// Starts the current module while Cocoa finishes launching, stops it at
// termination, and turns application notifications and Apple events into
// the framework's application events.
class QZCocoaAppDelegate : public foundation::NSObject, public appkit::NSApplicationDelegate {
public:
  // Becomes the delegate of the shared application, which it creates as a
  // QZCocoaStandaloneApplication.
  QZCocoaAppDelegate* init();

  void applicationWillFinishLaunching(foundation::NSNotification*) override;
  void applicationDidFinishLaunching(foundation::NSNotification*) override {}
  appkit::NSApplicationTerminateReply applicationShouldTerminate(appkit::NSApplication*) override;
  void applicationWillTerminate(foundation::NSNotification*) override;
  void applicationDidBecomeActive(foundation::NSNotification*) override;
  void applicationDidResignActive(foundation::NSNotification*) override;
  void handleURLEvent_withReplyEvent(appkit::NSAppleEventDescriptor* event, appkit::NSAppleEventDescriptor* reply);
  BOOL application_openFile(appkit::NSApplication*, foundation::NSString* path) override;
  // EVENT_APP_DISPLAY_LOST to the application; unhandled, the program ends.
  void DETAIL_applicationDisplayWasLost(appkit::NSApplication* app) override;

  BOOL isInitialized = NO;
};

class QZCocoaStandaloneApplication : public appkit::NSApplication {
public:
  static QZCocoaStandaloneApplication* sharedApplication() {
    return sharedApplicationOfClass<QZCocoaStandaloneApplication>();
  }
  // A Command key-up goes straight to the key window (AppKit would drop it).
  void sendEvent(appkit::NSEvent* event) override;
  void buttonPressed(foundation::NSObject*) override {}
};

// The program's copies of its arguments; the vector ends with a null
// pointer, as the process's own does.
const std::vector<char*>& commandLineArgs();

inline constexpr appkit::AEEventClass kEventClassGURL = 0x4755524C; // 'GURL'
inline constexpr appkit::AEEventID kEventIDGURL = 0x4755524C;

} // namespace QZ::UIA::COCOA
