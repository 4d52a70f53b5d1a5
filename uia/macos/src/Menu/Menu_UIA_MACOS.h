#pragma once
// The native menus behind the framework's menu wrappers: menus that send
// their items' commands up to the event target of the menu bar.

#include <uia/EventData.h>
#include <uia/EventTarget.h>
#include <uia/Menu.h>

#include "appkit/NSMenu.h"
#include "corefoundation/CFBundle.h"

#include <string>

namespace QZ::UIA {
class Application;
}

namespace QZ::UIA::COCOA {

using foundation::BOOL;

class ComOrreryLabsCocoaMenu : public appkit::NSMenu, public appkit::NSMenuDelegate {
public:
  ComOrreryLabsCocoaMenu* init() override;
  ComOrreryLabsCocoaMenu* initWithUIAEventTarget(EventTarget* target);
  void setUIAEventTarget(EventTarget* target) { pUIAEventTarget = target; }
  // The target's answer, or the supermenu's; NO at the top without target.
  BOOL processUIAEvent_withData(unsigned id, EventData* data);
  void menuWillOpen(appkit::NSMenu* menu) override;

  EventTarget* pUIAEventTarget = nullptr; // not owned
};

class ComOrreryLabsCocoaMenuItem : public appkit::NSMenuItem, public appkit::NSMenuItemValidation {
public:
  ComOrreryLabsCocoaMenuItem* init() override;
  void onItemClicked(foundation::NSObject* sender);
  BOOL validateMenuItem(appkit::NSMenuItem* item) override;
};

struct Menu {
  static appkit::NSMenu* create(EventTarget* target);
};
struct MenuItem {
  static appkit::NSMenuItem* create();
};

// The name the application menu's About, Hide and Quit carry: the bundle's
// CFBundleName (the main bundle's in use), empty without one.
std::string applicationMenuName(corefoundation::CFBundleRef bundle);

// Releases the application's own references to the native menus the
// wrappers made while it lived (its end): a menu held elsewhere forgets the
// application as its target and stops being the main menu.
void releaseMenusOf(const Application& app);

// The title without mnemonic markers ("&&" leaves one '&').
std::string makeTitleString(const std::string& utf8);
// The key equivalent and modifier mask of a framework shortcut.
void keyEquivalentFor(unsigned shortcut, std::u16string& key, appkit::NSEventModifierFlags& mask);

} // namespace QZ::UIA::COCOA
