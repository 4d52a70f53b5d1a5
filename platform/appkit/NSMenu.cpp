/*
 * Keeps the tree of menus and items, finds the item for a key press, and hides and shows the
 * application's windows. Menus retain their items and items retain their submenus, and the links
 * back up are set and cleared along with them. A key down reaches the main menu through a handler
 * that setMainMenu installs. The menu is searched depth first, and an item that matches is
 * validated before its action is sent.
 */
#include "appkit/NSMenu.h"

#include "appkit/NSApplication.h"
#include "appkit/NSWindowServer.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace appkit {

namespace {
// Only ASCII letters change. The limit also keeps the argument within the range that std::tolower
// accepts.
std::u16string lowered(std::u16string s) {
  for (char16_t& c : s)
    if (c < 128) c = static_cast<char16_t>(std::tolower(c));
  return s;
}
bool isUpperLetter(char16_t c) { return c < 128 && std::isupper(c); }
} // namespace

// Items ----------------------------------------------------------------------------------

NSMenuItem* NSMenuItem::separatorItem() {
  auto* item = (new NSMenuItem)->init();
  item->m_separator = YES;
  item->m_enabled = NO;
  item->autorelease();
  return item;
}

NSMenuItem* NSMenuItem::init() { return this; }

NSMenuItem* NSMenuItem::initWithTitle_action_keyEquivalent(NSString* title, foundation::SEL action, NSString* key) {
  if (!init()) return nullptr;
  setTitle(title);
  m_action = std::move(action);
  setKeyEquivalent(key);
  return this;
}

NSString* NSMenuItem::title() const { return NSString::stringWithUTF8String(m_title.c_str()); }
void NSMenuItem::setTitle(NSString* title) { m_title = title ? title->UTF8String() : ""; }
NSString* NSMenuItem::keyEquivalent() const {
  auto* s = (new NSString)->initWithCharacters_length(m_key.data(), m_key.size());
  s->autorelease();
  return s;
}
void NSMenuItem::setKeyEquivalent(NSString* key) { m_key = key ? key->units() : std::u16string(); }

void NSMenuItem::setSubmenu(NSMenu* submenu) {
  if (submenu == m_submenu) return;
  // The new submenu may be held only from inside the old one, so it is retained before the old one
  // is released.
  foundation::objc_retain(submenu);
  if (m_submenu) {
    m_submenu->DETAIL_setSupermenu(nullptr);
    m_submenu->release();
  }
  m_submenu = submenu;
  // For an item not yet in a menu this passes null, and insertItem_atIndex makes the link later.
  if (m_submenu) m_submenu->DETAIL_setSupermenu(m_menu);
}

bool NSMenuItem::DETAIL_performAction() {
  if (!m_action) return false;
  // Without a target of its own, the item sends its action to the application object.
  NSObject* target = m_target ? m_target : NSAppOrNull();
  return m_action.send(target, this);
}

bool NSMenuItem::DETAIL_validate() {
  if (m_separator) return false;
  // The target's answer is stored, so it stays the enabled state until the next validation. With
  // no target, or one that does not validate, the flag keeps the value it had.
  if (auto* v = dynamic_cast<NSMenuItemValidation*>(m_target)) m_enabled = v->validateMenuItem(this);
  return m_enabled;
}

bool NSMenuItem::DETAIL_matchesKeyEquivalent(NSEvent* e) const {
  if (m_key.empty() || m_separator || !e) return false;
  std::u16string chars = e->charactersIgnoringModifiers()->units();
  if (chars.empty()) return false;
  // Only these four modifiers count, so another flag in the event, such as Caps Lock, cannot
  // prevent a match.
  constexpr NSEventModifierFlags relevant =
      NSEventModifierFlagShift | NSEventModifierFlagControl | NSEventModifierFlagOption | NSEventModifierFlagCommand;
  NSEventModifierFlags flags = e->modifierFlags() & relevant;
  // Control stands for Command on Linux keyboards.
  if ((flags & NSEventModifierFlagControl) && !(flags & NSEventModifierFlagCommand) &&
      !(m_mask & NSEventModifierFlagControl))
    flags = (flags & ~NSEventModifierFlagControl) | NSEventModifierFlagCommand;
  // For an item whose mask is Command, Control+S has by now become Command+S. The event keeps its
  // Control if the item's mask names Control or if Command is held as well.
  NSEventModifierFlags want = m_mask & relevant;
  // An upper-case letter asks for Shift.
  if (m_key.size() == 1 && isUpperLetter(m_key[0])) want |= NSEventModifierFlagShift;
  // The modifiers must be equal, not just included: Shift+Command+S does not trigger a key of "s"
  // with Command, but does trigger "S", which wants Shift. Case is dropped from the characters
  // because Shift has already been compared as a flag.
  return flags == want && lowered(chars) == lowered(m_key);
}

void NSMenuItem::dealloc() {
  // Going through the setter both releases the submenu and clears its link to the menu above.
  setSubmenu(nullptr);
  NSObject::dealloc();
}

// Menus ----------------------------------------------------------------------------------

NSMenu* NSMenu::init() { return this; }

NSMenu* NSMenu::initWithTitle(NSString* title) {
  if (!init()) return nullptr;
  setTitle(title);
  return this;
}

NSString* NSMenu::title() const { return NSString::stringWithUTF8String(m_title.c_str()); }
void NSMenu::setTitle(NSString* title) { m_title = title ? title->UTF8String() : ""; }

NSMenuItem* NSMenu::itemAtIndex(NSInteger index) const {
  return index >= 0 && index < numberOfItems() ? m_items[static_cast<size_t>(index)] : nullptr;
}

NSMenuItem* NSMenu::itemWithTag(NSInteger tag) const {
  for (NSMenuItem* i : m_items)
    if (i->tag() == tag) return i;
  return nullptr;
}

NSInteger NSMenu::indexOfItem(const NSMenuItem* item) const {
  auto it = std::find(m_items.begin(), m_items.end(), item);
  return it == m_items.end() ? -1 : static_cast<NSInteger>(it - m_items.begin());
}

void NSMenu::addItem(NSMenuItem* item) { insertItem_atIndex(item, numberOfItems()); }

void NSMenu::insertItem_atIndex(NSMenuItem* item, NSInteger index) {
  if (!item || item->menu()) return; // an item belongs to one menu
  // An index out of range is moved to the nearest end: with three items, -1 inserts at the front
  // and 10 appends.
  index = std::clamp<NSInteger>(index, 0, numberOfItems());
  item->retain();
  m_items.insert(m_items.begin() + index, item);
  item->DETAIL_setMenu(this);
  // The submenu may have been attached while the item had no menu, so its link up is made here.
  if (NSMenu* sub = item->submenu()) sub->DETAIL_setSupermenu(this);
}

void NSMenu::removeItemAtIndex(NSInteger index) {
  NSMenuItem* item = itemAtIndex(index);
  // This also catches the -1 that indexOfItem answers for an item of another menu, so removeItem
  // does nothing then.
  if (!item) return;
  m_items.erase(m_items.begin() + index);
  item->DETAIL_setMenu(nullptr);
  if (NSMenu* sub = item->submenu()) sub->DETAIL_setSupermenu(nullptr);
  // Comes last, since it may free the item that the lines above still use.
  item->release();
}

void NSMenu::removeItem(NSMenuItem* item) { removeItemAtIndex(indexOfItem(item)); }

void NSMenu::setSubmenu_forItem(NSMenu* submenu, NSMenuItem* item) {
  if (item && item->menu() == this) item->setSubmenu(submenu);
}

void NSMenu::update() {
  // Refreshes the enabled flags of this menu's own items and does not descend into submenus.
  for (NSMenuItem* i : m_items) i->DETAIL_validate();
}

BOOL NSMenu::performKeyEquivalent(NSEvent* e) {
  if (!e || e->type() != NSEventTypeKeyDown) return NO;
  // An action may change this menu, so the search runs over a copy whose items are retained until
  // it ends.
  std::vector<NSMenuItem*> items = m_items;
  for (NSMenuItem* i : items) i->retain();
  BOOL done = NO;
  for (NSMenuItem* i : items) {
    if (done) break;
    if (NSMenu* sub = i->submenu()) {
      // An item with a submenu only passes the search on; its own key equivalent is not tried.
      done = sub->performKeyEquivalent(e);
      continue;
    }
    // Validation runs only for an item whose key matches. If that item is disabled or its action
    // reports false, the search goes on, so a later item with the same key can still take the
    // event.
    if (i->DETAIL_matchesKeyEquivalent(e) && i->DETAIL_validate()) done = i->DETAIL_performAction();
  }
  for (NSMenuItem* i : items) i->release();
  return done;
}

void NSMenu::dealloc() {
  for (NSMenuItem* i : m_items) {
    i->DETAIL_setMenu(nullptr);
    if (NSMenu* sub = i->submenu()) sub->DETAIL_setSupermenu(nullptr);
    i->release();
  }
  m_items.clear();
  NSObject::dealloc();
}

// The application's menus ----------------------------------------------------------------

void NSApplication::setMainMenu(NSMenu* menu) {
  // Retaining first keeps the menu alive when the one already set is passed again.
  foundation::objc_retain(menu);
  foundation::objc_release(m_mainMenu);
  m_mainMenu = menu;
  // The handler is added once and reads m_mainMenu at each key press, so it serves later menus too
  // and reports false while there is none.
  if (!m_mainMenuHandler) {
    m_mainMenuHandler = true;
    addKeyEquivalentHandler([this](NSEvent* e) { return m_mainMenu && m_mainMenu->performKeyEquivalent(e); });
  }
}

void NSApplication::setAppleMenu(NSMenu* menu) {
  foundation::objc_retain(menu);
  foundation::objc_release(m_appleMenu);
  m_appleMenu = menu;
}

void NSApplication::setServicesMenu(NSMenu* menu) {
  foundation::objc_retain(menu);
  foundation::objc_release(m_servicesMenu);
  m_servicesMenu = menu;
}

void NSApplication::hide(NSObject*) {
  if (m_hidden) return;
  DETAIL::WindowServer& server = DETAIL::windowServer();
  if (server.hidesByIconifying()) {
    // No Dock to bring hidden windows back: they are iconified instead, and
    // the application is not hidden (the taskbar, or a second start, shows
    // them again).
    for (NSWindow* w : windows())
      if (w->isVisible()) server.iconify(w);
    return;
  }
  m_hidden = true;
  for (NSWindow* w : windows())
    if (w->isVisible()) {
      // The list outlives this call, so each window is retained until unhide has dealt with it.
      w->retain();
      m_hiddenWindows.push_back(w);
      w->orderOut(nullptr);
    }
}

void NSApplication::unhide(NSObject*) {
  if (!m_hidden) {
    // Hiding by iconifying leaves m_hidden false, so that case arrives here and the process itself
    // is activated instead.
    if (DETAIL::windowServer().hidesByIconifying()) DETAIL::windowServer().activateProcess(getpid());
    return;
  }
  m_hidden = false;
  std::vector<NSWindow*> list;
  // The list is emptied before any window is shown, so a hide triggered by orderFront would start
  // with a fresh one.
  list.swap(m_hiddenWindows);
  for (NSWindow* w : list) {
    // A window closed while hidden is not brought back, but its reference is still released.
    if (!w->DETAIL_isClosed()) w->orderFront(nullptr);
    w->release();
  }
}

// There are no other applications to hide or show here.
void NSApplication::hideOtherApplications(NSObject*) {}
void NSApplication::unhideAllApplications(NSObject* sender) { unhide(sender); }

} // namespace appkit
