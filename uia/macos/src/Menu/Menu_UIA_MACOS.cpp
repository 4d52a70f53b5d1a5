// The framework's menus over native menus: the menu bar with the
// application menu, popup menus, command items with their shortcuts, and
// the way a chosen item's command reaches the application.

#include "macos/src/Menu/Menu_UIA_MACOS.h"

#include "macos/src/Keys/Keys_UIA_MACOS.h"

#include <uia/Accelerator.h>
#include <uia/Application.h>
#include <uia/EventIds.h>

#include <gp/Bundle.h>
#include <gp/GetText.h>
#include <gp/StringCF.h>

#include "appkit/NSApplication.h"

#include <cctype>
#include <map>
#include <vector>

namespace QZ::UIA {

using namespace appkit;
namespace cf = corefoundation;

// Command by framework shortcut, written by insertCommandAt. When two commands are given the same
// shortcut, the later one stays.
std::map<unsigned, int> HMenu::s_mapCommandShortcuts;

namespace COCOA {

namespace {

NSString* text(const std::string& s) { return NSString::stringWithUTF8String(s.c_str()); }

// The application's name and the menu's words through the catalogue.
std::string appName() { return applicationMenuName(GP::getCurrentDSOHandle()); }
std::string word(const char* const& w) { return GP::GetLibraryTextDomain().get(w); }
const char* const kAbout = "About";
const char* const kServices = "Services";
const char* const kHide = "Hide";
const char* const kHideOthers = "Hide Others";
const char* const kShowAll = "Show All";
const char* const kQuit = "Quit";

// "%@ %@": the word, then the name.
std::string withName(const char* const& w) {
  std::string name = appName();
  // Without a bundle name the word stands alone, with no trailing space.
  return name.empty() ? word(w) : word(w) + " " + name;
}

NSMenu* s_applicationMenu = nullptr; // lives for the process

// The native menus the wrappers made while an application lived, each with
// a reference of the application's own, released when that application
// ends. The creation reference stays the caller's.
std::map<const Application*, std::vector<NSMenu*>>& menusOfApplications() {
  static std::map<const Application*, std::vector<NSMenu*>> menus;
  return menus;
}

// Adds the application's reference and records the menu for releaseMenusOf. Without a living
// application the menu comes back as it was, held only by its creator.
NSMenu* adoptedByTheApplication(NSMenu* menu) {
  if (const Application* app = Application::getApplication()) {
    menu->retain();
    menusOfApplications()[app].push_back(menu);
  }
  return menu;
}

} // namespace

ComOrreryLabsCocoaMenu* ComOrreryLabsCocoaMenu::init() {
  pUIAEventTarget = nullptr;
  NSMenu::init();
  return this;
}

ComOrreryLabsCocoaMenu* ComOrreryLabsCocoaMenu::initWithUIAEventTarget(EventTarget* target) {
  pUIAEventTarget = target;
  NSMenu::init();
  return this;
}

// Goes up from submenu to parent until a menu has a target, and returns that target's answer even
// if it is false. Popups are created without a target, so their commands normally end at the menu
// bar, whose target is the application. A parent that is not a framework menu ends the climb with
// NO.
BOOL ComOrreryLabsCocoaMenu::processUIAEvent_withData(unsigned id, EventData* data) {
  if (pUIAEventTarget) return pUIAEventTarget->sendEvent(id, data);
  if (auto* super = dynamic_cast<ComOrreryLabsCocoaMenu*>(supermenu())) return super->processUIAEvent_withData(id, data);
  return NO;
}

// Sent before the menu shows, so a handler can still change its items through d.menu. The -1 says
// that no item was chosen. The wrapper lives only for this call, so its address must not be kept.
void ComOrreryLabsCocoaMenu::menuWillOpen(NSMenu* menu) {
  HMenu wrapper(menu);
  CommandEventData d;
  d.command = -1;
  d.menu = &wrapper;
  processUIAEvent_withData(EVENT_MENU_WILL_OPEN, toEventData(&d));
}

ComOrreryLabsCocoaMenuItem* ComOrreryLabsCocoaMenuItem::init() {
  NSMenuItem::init();
  return this;
}

void ComOrreryLabsCocoaMenuItem::onItemClicked(foundation::NSObject*) {
  // The tag carries the command. Items that were given none, such as those that hold a submenu,
  // have 0 and send nothing.
  if (tag() == 0) return;
  auto* m = dynamic_cast<ComOrreryLabsCocoaMenu*>(menu());
  if (!m) return;
  CommandEventData d;
  d.command = static_cast<int>(tag());
  m->processUIAEvent_withData(EVENT_COMMAND, toEventData(&d));
}

// Asks the application whether the command is available now. A handler sets the item's state
// through d.menu, and that state is read back by tag afterwards. If nobody handles the question,
// the item stays enabled.
BOOL ComOrreryLabsCocoaMenuItem::validateMenuItem(NSMenuItem*) {
  if (tag() == 0) return YES;
  auto* m = dynamic_cast<ComOrreryLabsCocoaMenu*>(menu());
  if (!m) return YES;
  HMenu wrapper(m);
  CommandEventData d;
  d.command = static_cast<int>(tag());
  d.menu = &wrapper;
  if (!m->processUIAEvent_withData(EVENT_COMMAND_VALIDATE, toEventData(&d))) return YES;
  return wrapper.getItemEnabledId(static_cast<int>(tag()));
}

NSMenu* Menu::create(EventTarget* target) {
  auto* m = (new ComOrreryLabsCocoaMenu)->initWithUIAEventTarget(target);
  // The menu is its own delegate; without this menuWillOpen would not be called. The caller owns
  // the returned reference.
  m->setDelegate(m);
  return m;
}

NSMenuItem* MenuItem::create() {
  auto* item = (new ComOrreryLabsCocoaMenuItem)->init();
  // As its own target, the item receives the click and is also the object AppKit asks through
  // validateMenuItem.
  item->setTarget(item);
  item->setAction(foundation::SEL(&ComOrreryLabsCocoaMenuItem::onItemClicked));
  return item;
}

std::string applicationMenuName(cf::CFBundleRef bundle) {
  if (!bundle) return std::string();
  cf::CFTypeRef name = cf::CFBundleGetValueForInfoDictionaryKey(bundle, cf::CFSTR("CFBundleName"));
  // An information dictionary can hold values of any property list type, so the type is checked
  // before the cast to a string. The name is borrowed from the bundle and not released.
  if (!name || cf::CFGetTypeID(name) != cf::CFStringGetTypeID()) return std::string();
  return GP::StringCF(static_cast<cf::CFStringRef>(name));
}

// Undoes adoptedByTheApplication for each menu recorded under this application; without a record
// it does nothing.
void releaseMenusOf(const Application& app) {
  auto it = menusOfApplications().find(&app);
  if (it == menusOfApplications().end()) return;
  // Moved out and erased first, so the loops run over a list that nothing called from them can
  // change.
  std::vector<NSMenu*> menus = std::move(it->second);
  menusOfApplications().erase(it);
  NSApplication* nsapp = NSApplication::sharedApplication();
  // A menu someone still holds sends nothing to the application any more.
  for (NSMenu* m : menus) {
    if (auto* own = dynamic_cast<ComOrreryLabsCocoaMenu*>(m); own && own->pUIAEventTarget == &app)
      own->setUIAEventTarget(nullptr);
    if (nsapp->mainMenu() == m) nsapp->setMainMenu(nullptr);
  }
  for (NSMenu* m : menus) m->release();
}

// Removes the mnemonic marks: "&File" becomes "File". The search goes on after the character that
// follows a removed mark, so "Save && Exit" keeps one and becomes "Save & Exit".
std::string makeTitleString(const std::string& utf8) {
  std::string s = utf8;
  for (std::size_t at = s.find('&'); at != std::string::npos; at = s.find('&', at + 1)) s.erase(at, 1);
  return s;
}

// Turns a framework shortcut into the character and modifier mask a native item needs. Command
// with 'S' gives "s" and the Command flag; with Shift added it gives "S" and both flags.
void keyEquivalentFor(unsigned shortcut, std::u16string& key, NSEventModifierFlags& mask) {
  mask = 0;
  if (shortcut & MODIFIER_COMMAND) mask |= NSEventModifierFlagCommand;
  if (shortcut & kKeyKeypad) mask |= NSEventModifierFlagNumericPad;
  if (shortcut & MODIFIER_CONTROL) mask |= NSEventModifierFlagControl;
  if (shortcut & MODIFIER_OPTION) mask |= NSEventModifierFlagOption;
  if (shortcut & MODIFIER_SHIFT) mask |= NSEventModifierFlagShift;
  char16_t c = static_cast<char16_t>(shortcut & 0xFFFF);
  // AppKit reads a capital letter as a shortcut with Shift, so the framework's upper-case code
  // must become lower case when Shift is not part of it.
  if (c < 128) c = static_cast<char16_t>((mask & NSEventModifierFlagShift) ? std::toupper(c) : std::tolower(c));
  if (shortcut & kKeyFunction) {
    // Function keys count from 1, so 0x10001 (F1) gives 0xF704, the code that convertKeyEventToUIA
    // turns back into F1.
    c = static_cast<char16_t>(0xF703 + (shortcut & 0xFFFF));
    mask |= NSEventModifierFlagFunction;
  } else if (shortcut & kKeyKeypad) {
    // Keypad Enter is the Enter character, not the framework's Return code.
    if ((shortcut & 0xFFFF) == 5) c = 0x03;
  } else {
    // Reverses the character table in convertKeyEventToUIA; a new key code has to be added in
    // both. Other codes keep the character computed above.
    switch (shortcut & 0xFFFF) {
    case 1: c = 0x1B; break;
    case 2: c = 0x08; break;
    case 3: c = 0x09; break;
    case 5: c = 0x0D; break;
    case 8: c = 0xF727; break;
    case 9: c = 0xF728; break;
    case 10: c = 0xF729; break;
    case 11: c = 0xF72B; break;
    case 12: c = 0xF72C; break;
    case 13: c = 0xF72D; break;
    case 14: c = 0xF700; break;
    case 15: c = 0xF701; break;
    case 16: c = 0xF702; break;
    case 17: c = 0xF703; break;
    case 18: c = 0xF739; break;
    default: break;
    }
  }
  key = std::u16string(1, c);
}

} // namespace COCOA

// The wrappers -----------------------------------------------------------------------------

HMenu HMenuBar::getApplicationMenu() {
  using namespace COCOA;
  // Built on the first call and then shared by each menu bar. insertCommandAt relies on the order
  // of the first items when it puts Preferences at index 2.
  if (!s_applicationMenu) {
    foundation::NSAutoreleasePool pool;
    // The menu has no target of its own: its commands go up to the bar that holds it, so it can
    // serve a later application as well.
    NSMenu* m = Menu::create(nullptr);
    m->setTitle(text("Apple"));
    NSApplication* app = NSApplication::sharedApplication();
    NSMenuItem* about = MenuItem::create();
    about->setTitle(text(withName(kAbout)));
    about->setTag(COMMAND_ABOUT);
    about->setKeyEquivalent(text(""));
    m->addItem(about);
    about->release();
    m->addItem(NSMenuItem::separatorItem());
    auto* services = (new NSMenuItem)->initWithTitle_action_keyEquivalent(text(word(kServices)), {}, text(""));
    auto* servicesMenu = (new NSMenu)->initWithTitle(text(word(kServices)));
    services->setSubmenu(servicesMenu);
    // AppKit fills this submenu with the services available.
    app->setServicesMenu(servicesMenu);
    servicesMenu->release();
    m->addItem(services);
    services->release();
    m->addItem(NSMenuItem::separatorItem());
    // Adds a native item that calls NSApplication directly and sends no framework command. The
    // menu holds the item once it is added, so the creation reference is released.
    auto plain = [&](const std::string& title, foundation::SEL action, const char* key, NSEventModifierFlags mask) {
      auto* item = (new NSMenuItem)->initWithTitle_action_keyEquivalent(text(title), std::move(action), text(key));
      item->setTarget(app);
      item->setKeyEquivalentModifierMask(mask);
      m->addItem(item);
      item->release();
    };
    plain(withName(kHide), foundation::SEL(&NSApplication::hide), "h", NSEventModifierFlagCommand);
    plain(word(kHideOthers), foundation::SEL(&NSApplication::hideOtherApplications), "h",
          NSEventModifierFlagCommand | NSEventModifierFlagOption);
    plain(word(kShowAll), foundation::SEL(&NSApplication::unhideAllApplications), "", NSEventModifierFlagCommand);
    m->addItem(NSMenuItem::separatorItem());
    NSMenuItem* quit = MenuItem::create();
    quit->setTitle(text(withName(kQuit)));
    quit->setTag(COMMAND_QUIT);
    // A new item's modifier mask is Command, so "q" alone makes Command+Q.
    quit->setKeyEquivalent(text("q"));
    m->addItem(quit);
    quit->release();
    // The creation reference is kept here and not released, which keeps the menu alive between
    // bars.
    s_applicationMenu = m;
  }
  return HMenu(s_applicationMenu);
}

void HMenuBar::create() {
  using namespace COCOA;
  foundation::NSAutoreleasePool pool;
  // The application is the target at which commands from the bar's submenus arrive.
  NSMenu* bar = Menu::create(Application::getApplication());
  bar->setTitle(text("MainMenu"));
  NSMenu* appMenu = getApplicationMenu().getNSMenu();
  // A second bar takes the application menu over: it is never in two bars.
  if (NSMenu* old = appMenu->supermenu())
    for (NSMenuItem* i : std::vector<NSMenuItem*>(old->itemArray()))
      if (i->submenu() == appMenu) old->removeItem(i);
  NSMenuItem* apple = MenuItem::create();
  apple->setTitle(text("Apple"));
  apple->setSubmenu(appMenu);
  bar->addItem(apple);
  apple->release();
  NSApplication::sharedApplication()->setAppleMenu(appMenu);
  m_menu = adoptedByTheApplication(bar);
}

// Without a target of its own, the popup passes its commands to the menu it is inserted into.
void HPopupMenu::create(int) { m_menu = COCOA::adoptedByTheApplication(COCOA::Menu::create(nullptr)); }

// A negative index appends; the position is returned, or -1 without a native menu. About, Quit and
// Preferences belong to the application menu: for them nothing is added to this menu, and the
// index comes back as though it had been.
int HMenu::insertCommandAt(int index, const GP::CharSequence<char>& title, int command, unsigned flags,
                           unsigned shortcut) {
  using namespace COCOA;
  if (!m_menu) return -1;
  if (index < 0) index = static_cast<int>(m_menu->numberOfItems());
  foundation::NSAutoreleasePool pool;
  if (command == COMMAND_ABOUT || command == COMMAND_QUIT) {
    // The application menu already has its Quit item, so only the shortcut is recorded.
    if (command == COMMAND_QUIT) s_mapCommandShortcuts[MODIFIER_COMMAND | 'Q'] = COMMAND_QUIT;
    return index;
  }
  if (command == COMMAND_PREFERENCES) {
    NSMenu* appMenu = HMenuBar::getApplicationMenu().getNSMenu();
    // The application menu is shared between bars, so Preferences is added once and keeps its
    // first title.
    if (!appMenu->itemWithTag(COMMAND_PREFERENCES)) {
      NSMenuItem* pref = MenuItem::create();
      pref->setTitle(text(makeTitleString(title.str())));
      pref->setKeyEquivalent(text(","));
      pref->setTag(COMMAND_PREFERENCES);
      // Both go in at index 2, the separator first, which gives About, separator, Preferences,
      // separator, Services.
      appMenu->insertItem_atIndex(NSMenuItem::separatorItem(), 2);
      appMenu->insertItem_atIndex(pref, 2);
      pref->release();
    }
    s_mapCommandShortcuts[MODIFIER_COMMAND | ','] = COMMAND_PREFERENCES;
    return index;
  }
  NSMenuItem* item = MenuItem::create();
  item->setTitle(text(makeTitleString(title.str())));
  item->setTag(command);
  // Bit 0x1 of flags disables the item and bit 0x2 gives it a check mark; a value of 3 does both.
  item->setEnabled(!(flags & 0x1));
  item->setState((flags & 0x2) ? NSControlStateValueOn : NSControlStateValueOff);
  if (shortcut != 0) {
    std::u16string key;
    NSEventModifierFlags mask = 0;
    keyEquivalentFor(shortcut, key, mask);
    // Built from UTF-16 with an explicit length, since the key may be one of AppKit's function key
    // codes and not printable text.
    auto* k = (new NSString)->initWithCharacters_length(key.data(), key.size());
    item->setKeyEquivalent(k);
    k->release();
    item->setKeyEquivalentModifierMask(mask);
    // Recorded in the framework's own form, the one convertKeyEventToUIA produces, and not as the
    // native character.
    s_mapCommandShortcuts[shortcut] = command;
  }
  m_menu->insertItem_atIndex(item, index);
  item->release();
  return index;
}

int HMenu::insertSubMenuAt(int index, const GP::CharSequence<char>& title, const HPopupMenu& popup) {
  using namespace COCOA;
  NSMenu* sub = popup.getNSMenu();
  // An empty popup is refused with -1, so it must be given its items before it is inserted.
  if (!m_menu || !sub || sub->numberOfItems() == 0) return -1;
  if (index < 0) index = static_cast<int>(m_menu->numberOfItems());
  foundation::NSAutoreleasePool pool;
  std::string clean = makeTitleString(title.str());
  NSMenuItem* item = MenuItem::create();
  item->setTitle(text(clean));
  sub->setTitle(text(clean));
  item->setSubmenu(sub);
  m_menu->insertItem_atIndex(item, index);
  item->release();
  return index;
}

// Looks only at this menu's own items, not into submenus. An unknown command, or a wrapper without
// a menu, gives false.
bool HMenu::getItemEnabledId(int command) const {
  NSMenuItem* item = m_menu ? m_menu->itemWithTag(command) : nullptr;
  return item && item->isEnabled();
}

} // namespace QZ::UIA
