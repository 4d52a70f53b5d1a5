#pragma once
// AppKit stand-in: menus and menu items.
//
// Items carry a title, a tag, a key equivalent with its modifier mask, a
// target and an action, an enabled flag, a state and an optional submenu.
// performKeyEquivalent: finds the first enabled item (submenus included)
// whose key equivalent matches the key down and sends its action. Linux
// keyboards have no Command key in common use, so Control stands for
// Command: a key down with Control and without Command matches an item whose
// mask asks for Command.
//
// Linux has no global menu bar: popUpMenuPositioningItem:atLocation:inView:
// shows a menu as a popup panel (NSMenuPopup.cpp), tracked in the
// event-tracking run-loop mode; the X11 driver opens the main menu this way
// on F10 and on a right click that no view takes.

#include "appkit/NSEvent.h"

#include <foundation/NSObject.h>

#include <string>
#include <vector>

namespace appkit {

class NSMenu;
class NSMenuItem;
class NSView;

class NSMenuDelegate {
public:
  virtual ~NSMenuDelegate() = default;
  virtual void menuWillOpen(NSMenu*) {}
  virtual void menuDidClose(NSMenu*) {}
};

// A target that decides whether an item is enabled before it is shown or
// its key equivalent is performed.
class NSMenuItemValidation {
public:
  virtual ~NSMenuItemValidation() = default;
  virtual BOOL validateMenuItem(NSMenuItem* item) = 0;
};

using NSControlStateValue = NSInteger;
inline constexpr NSControlStateValue NSControlStateValueOff = 0;
inline constexpr NSControlStateValue NSControlStateValueOn = 1;

class NSMenuItem : public NSObject {
public:
  static NSMenuItem* separatorItem(); // autoreleased
  virtual NSMenuItem* init();
  NSMenuItem* initWithTitle_action_keyEquivalent(NSString* title, foundation::SEL action, NSString* key);

  NSString* title() const;
  const std::string& titleText() const { return m_title; }
  void setTitle(NSString* title);
  NSInteger tag() const { return m_tag; }
  void setTag(NSInteger tag) { m_tag = tag; }
  const std::u16string& keyEquivalentUnits() const { return m_key; }
  NSString* keyEquivalent() const;
  void setKeyEquivalent(NSString* key);
  NSEventModifierFlags keyEquivalentModifierMask() const { return m_mask; }
  void setKeyEquivalentModifierMask(NSEventModifierFlags mask) { m_mask = mask; }
  BOOL isEnabled() const { return m_enabled; }
  void setEnabled(BOOL enabled) { m_enabled = enabled; }
  NSControlStateValue state() const { return m_state; }
  void setState(NSControlStateValue state) { m_state = state; }
  BOOL isSeparatorItem() const { return m_separator; }
  NSMenu* submenu() const { return m_submenu; }
  BOOL hasSubmenu() const { return m_submenu != nullptr; }
  void setSubmenu(NSMenu* submenu);
  NSMenu* menu() const { return m_menu; }
  NSObject* target() const { return m_target; }
  void setTarget(NSObject* target) { m_target = target; }
  const foundation::SEL& action() const { return m_action; }
  void setAction(foundation::SEL action) { m_action = std::move(action); }

  // Sends the action to the target with the item as sender (the item's
  // click); false when there is none.
  bool DETAIL_performAction();
  // Whether the item is enabled once its target has validated it.
  bool DETAIL_validate();
  // Whether the item's key equivalent is this key down.
  bool DETAIL_matchesKeyEquivalent(NSEvent* event) const;
  void DETAIL_setMenu(NSMenu* menu) { m_menu = menu; }

  void dealloc() override;

private:
  std::string m_title;
  NSInteger m_tag = 0;
  std::u16string m_key;
  NSEventModifierFlags m_mask = NSEventModifierFlagCommand;
  BOOL m_enabled = YES;
  NSControlStateValue m_state = NSControlStateValueOff;
  BOOL m_separator = NO;
  NSMenu* m_submenu = nullptr; // retained
  NSMenu* m_menu = nullptr;    // not retained
  NSObject* m_target = nullptr; // not retained
  foundation::SEL m_action;
};

class NSMenu : public NSObject {
public:
  virtual NSMenu* init();
  NSMenu* initWithTitle(NSString* title);

  NSString* title() const;
  const std::string& titleText() const { return m_title; }
  void setTitle(NSString* title);
  NSMenu* supermenu() const { return m_supermenu; }
  NSInteger numberOfItems() const { return static_cast<NSInteger>(m_items.size()); }
  const std::vector<NSMenuItem*>& itemArray() const { return m_items; }
  NSMenuItem* itemAtIndex(NSInteger index) const;
  NSMenuItem* itemWithTag(NSInteger tag) const;
  NSInteger indexOfItem(const NSMenuItem* item) const;
  void addItem(NSMenuItem* item);
  void insertItem_atIndex(NSMenuItem* item, NSInteger index);
  void removeItemAtIndex(NSInteger index);
  void removeItem(NSMenuItem* item);
  void setSubmenu_forItem(NSMenu* submenu, NSMenuItem* item);
  NSMenuDelegate* delegate() const { return m_delegate; }
  void setDelegate(NSMenuDelegate* delegate) { m_delegate = delegate; }

  // Validates the items (their targets decide the enabled flags).
  void update();
  virtual BOOL performKeyEquivalent(NSEvent* event);
  // Shows the menu as a popup at a point of the view (screen coordinates
  // without a view) and tracks it until an item is chosen or the popup is
  // dismissed; YES when an item was chosen.
  BOOL popUpMenuPositioningItem_atLocation_inView(NSMenuItem* item, NSPoint location, NSView* view);

  void DETAIL_setSupermenu(NSMenu* menu) { m_supermenu = menu; }
  void dealloc() override;

private:
  std::string m_title;
  std::vector<NSMenuItem*> m_items; // retained
  NSMenu* m_supermenu = nullptr;    // not retained
  NSMenuDelegate* m_delegate = nullptr;
};

namespace DETAIL {
// The open popup's panel, null when none (tests drive it with events).
class NSWindow* currentMenuPopup();
// The screen rectangle (Cocoa coordinates) of the open popup's item with
// the tag; empty when none.
NSRect currentMenuPopupItemRect(NSInteger tag);
// The open popup's headings and items, top to bottom (separators left out).
std::vector<std::string> currentMenuPopupTitles();
// The main menu as a popup at a screen point (Cocoa coordinates), opened
// from the run loop; the X11 driver's F10 and right click. A request while a
// popup is open or already asked for, or while a modal window is up, opens
// none, then or later.
void popUpMainMenu(NSPoint screenPoint);
// Closes the open popup as Escape does (its tracking returns once control
// is back in it), and drops a requested one; with `forGood`, no popup opens
// any more (the program is ending).
void dismissMenuPopups(bool forGood);
// A test's next run may open popups again.
void allowMenuPopupsForTesting();
} // namespace DETAIL

} // namespace appkit
