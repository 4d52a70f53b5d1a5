// The backend's menus: titles, command items and their key equivalents,
// the shortcut map, validation, the way commands reach the application,
// Control for Command and the main menu's popup.

#include "BackendFixture.h"
#include "InfoPlistBundle.h"

#include "macos/src/Menu/Menu_UIA_MACOS.h"

#include <uia/AppModule.h>

#include <gp/Bundle.h>

#include "appkit/NSMenu.h"

#include <cerrno>
#include <initializer_list>

using namespace QZ::UIA;
using namespace QZ::UIA::TEST;
using namespace appkit;
namespace cf = corefoundation;

namespace {

// The menus the wrappers make go with the application, at each test's end;
// the test releases the ones it made, as their maker does.
class CocoaMenu : public BackendTest {
protected:
  // A main menu bar with a Help menu of two items, Knowledge base (40000)
  // and Home page (40001), set on the application. The test lets go of both
  // once they are set: the application keeps them.
  void setHelpMenu(HPopupMenu& popup, HMenuBar& bar) {
    popup.create();
    popup.insertCommandAt(-1, "Knowledge base", 40000, 0, 0);
    popup.insertCommandAt(-1, "Home page", 40001, 0, 0);
    bar.create();
    bar.insertSubMenuAt(-1, "&Help", popup);
    m_app->setMenu(bar);
    release({&popup, &bar});
  }
  static void release(std::initializer_list<HMenu*> made) {
    for (HMenu* m : made) m->getNSMenu()->release();
  }
};

TEST(MenuTitles, MnemonicMarkersAreRemoved) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case& c : {Case{"&Help", "Help"}, {"A&&B", "A&B"}, {"&&&x", "&x"}, {"", ""}, {"Save &As...", "Save As..."}})
    EXPECT_EQ(COCOA::makeTitleString(c.in), c.out) << c.in;
}

TEST(MenuShortcuts, KeyEquivalentsOfFrameworkShortcuts) {
  struct Case {
    unsigned shortcut;
    char16_t key;
    NSEventModifierFlags mask;
  };
  const NSEventModifierFlags cmd = NSEventModifierFlagCommand, shift = NSEventModifierFlagShift;
  const Case cases[] = {
      {0x20000000 | 0x10000000 | 'S', u'S', cmd | shift},
      {0x20000000 | 'S', u's', cmd},
      {0x40000000 | 0x80000000 | 'X', u'x', NSEventModifierFlagControl | NSEventModifierFlagOption},
      {0x20000000 | 0x10005, 0xF708, cmd | NSEventModifierFlagFunction},
      {0x20000000 | 0x1000C, 0xF70F, cmd | NSEventModifierFlagFunction},
      {0x20000000 | 0x800005, 0x03, cmd | NSEventModifierFlagNumericPad}, // keypad Enter is Enter
      {0x20000000 | 0x800000 | '5', u'5', cmd | NSEventModifierFlagNumericPad},
      {0x20000000 | 1, 0x1B, cmd},   {0x20000000 | 2, 0x08, cmd},   {0x20000000 | 3, 0x09, cmd},
      {0x20000000 | 5, 0x0D, cmd},   {0x20000000 | 8, 0xF727, cmd}, {0x20000000 | 9, 0xF728, cmd},
      {0x20000000 | 10, 0xF729, cmd}, {0x20000000 | 11, 0xF72B, cmd}, {0x20000000 | 12, 0xF72C, cmd},
      {0x20000000 | 13, 0xF72D, cmd}, {0x20000000 | 14, 0xF700, cmd}, {0x20000000 | 15, 0xF701, cmd},
      {0x20000000 | 16, 0xF702, cmd}, {0x20000000 | 17, 0xF703, cmd}, {0x20000000 | 18, 0xF739, cmd},
  };
  for (const Case& c : cases) {
    std::u16string key;
    NSEventModifierFlags mask = 0;
    COCOA::keyEquivalentFor(c.shortcut, key, mask);
    EXPECT_EQ(key, std::u16string(1, c.key)) << std::hex << c.shortcut;
    EXPECT_EQ(mask, c.mask) << std::hex << c.shortcut;
  }
}

TEST_F(CocoaMenu, CommandItemsSubmenusAndTheShortcutMap) {
  HPopupMenu popup;
  popup.create();
  EXPECT_EQ(popup.insertCommandAt(-1, "&Open", 40010, 0, 0), 0);
  EXPECT_EQ(popup.insertCommandAt(-1, "Save", 40011, 0x1, 0x20000000 | 0x10000000 | 'S'), 1);
  EXPECT_EQ(popup.insertCommandAt(-1, "Checked", 40012, 0x2, 0), 2);
  EXPECT_EQ(popup.insertCommandAt(-1, "Fourth", 40013, 0, 0), 3);
  EXPECT_EQ(popup.insertCommandAt(0, "First", 40014, 0, 0), 0);
  NSMenu* m = popup.getNSMenu();
  ASSERT_EQ(m->numberOfItems(), 5);
  EXPECT_EQ(m->itemAtIndex(0)->tag(), 40014);
  EXPECT_EQ(m->itemWithTag(40010)->titleText(), "Open");
  NSMenuItem* save = m->itemWithTag(40011);
  EXPECT_EQ(save->keyEquivalentUnits(), u"S");
  EXPECT_EQ(save->keyEquivalentModifierMask(), NSEventModifierFlagCommand | NSEventModifierFlagShift);
  EXPECT_FALSE(popup.getItemEnabledId(40011));
  EXPECT_TRUE(popup.getItemEnabledId(40010));
  EXPECT_FALSE(popup.getItemEnabledId(4711));
  EXPECT_EQ(m->itemWithTag(40012)->state(), NSControlStateValueOn);
  EXPECT_EQ(HMenu::s_mapCommandShortcuts.at(0x20000000 | 0x10000000 | 'S'), 40011);
  // Quit lives in the application menu: no item, but Command-Q.
  EXPECT_EQ(popup.insertCommandAt(-1, "Quit", COMMAND_QUIT, 0, 0), 5);
  EXPECT_EQ(m->numberOfItems(), 5);
  EXPECT_EQ(HMenu::s_mapCommandShortcuts.at(0x20000051), COMMAND_QUIT);

  HPopupMenu empty;
  empty.create();
  HMenuBar bar;
  bar.create();
  EXPECT_EQ(bar.insertSubMenuAt(-1, "&Empty", empty), -1);
  EXPECT_EQ(bar.insertSubMenuAt(-1, "&Help", popup), 1);
  EXPECT_EQ(bar.getNSMenu()->itemAtIndex(1)->titleText(), "Help");
  EXPECT_EQ(popup.getNSMenu()->titleText(), "Help");
  EXPECT_EQ(popup.getNSMenu()->supermenu(), bar.getNSMenu());

  // The application menu: About, separator, Services, separator, Hide,
  // Hide Others, Show All, separator, Quit; Preferences goes in at 2.
  NSMenu* appMenu = HMenuBar::getApplicationMenu().getNSMenu();
  EXPECT_EQ(bar.getNSMenu()->itemAtIndex(0)->submenu(), appMenu);
  popup.insertCommandAt(-1, "&Settings...", COMMAND_PREFERENCES, 0, 0);
  std::vector<NSInteger> tags;
  for (NSMenuItem* i : appMenu->itemArray()) tags.push_back(i->isSeparatorItem() ? -1 : i->tag());
  EXPECT_EQ(tags, (std::vector<NSInteger>{COMMAND_ABOUT, -1, COMMAND_PREFERENCES, -1, 0, -1, 0, 0, 0, -1, COMMAND_QUIT}));
  EXPECT_EQ(appMenu->itemWithTag(COMMAND_PREFERENCES)->titleText(), "Settings...");
  EXPECT_EQ(HMenu::s_mapCommandShortcuts.at(0x2000002C), COMMAND_PREFERENCES);

  // setMenu copies the map into the accelerators.
  m_app->setMenu(bar);
  EXPECT_EQ(NSApplication::sharedApplication()->mainMenu(), bar.getNSMenu());
  EXPECT_EQ(m_app->getAcceleratorManager().getCommand(0x20000000 | 0x10000000 | 'S'), 40011);
  EXPECT_EQ(m_app->getAcceleratorManager().getCommand(0x20000051), COMMAND_QUIT);

  // A second bar takes the application menu over.
  HMenuBar second;
  second.create();
  EXPECT_EQ(appMenu->supermenu(), second.getNSMenu());
  int holders = 0;
  for (NSMenu* b : {bar.getNSMenu(), second.getNSMenu()})
    for (NSMenuItem* i : b->itemArray()) holders += i->submenu() == appMenu;
  EXPECT_EQ(holders, 1);
  release({&popup, &empty, &bar, &second});
}

TEST_F(CocoaMenu, ChosenAndValidatedItemsReachTheApplication) {
  HPopupMenu popup;
  HMenuBar bar;
  setHelpMenu(popup, bar);
  auto* item = dynamic_cast<COCOA::ComOrreryLabsCocoaMenuItem*>(popup.getNSMenu()->itemWithTag(40001));
  ASSERT_NE(item, nullptr);
  item->onItemClicked(nullptr);
  EXPECT_EQ(m_app->commands, (std::vector<int>{40001}));
  // Validation: unhandled keeps the item enabled; a handler decides.
  EXPECT_TRUE(item->validateMenuItem(item));
  m_app->handlers[EVENT_COMMAND_VALIDATE] = [](EventData* d) {
    auto* c = fromEventData<CommandEventData>(d);
    c->menu->getNSMenu()->itemWithTag(c->command)->setEnabled(c->command != 40001);
    return true;
  };
  EXPECT_FALSE(item->validateMenuItem(item));
  m_app->handlers.erase(EVENT_COMMAND_VALIDATE);
  // Opening a menu tells the application with the command -1.
  dynamic_cast<COCOA::ComOrreryLabsCocoaMenu*>(popup.getNSMenu())->menuWillOpen(popup.getNSMenu());
  EXPECT_EQ(m_app->count(EVENT_MENU_WILL_OPEN), 1);
  // An item of a menu without target or supermenu sends nothing.
  HPopupMenu loose;
  loose.create();
  loose.insertCommandAt(-1, "Loose", 40002, 0, 0);
  m_app->commands.clear();
  dynamic_cast<COCOA::ComOrreryLabsCocoaMenuItem*>(loose.getNSMenu()->itemWithTag(40002))->onItemClicked(nullptr);
  EXPECT_TRUE(m_app->commands.empty());
  release({&loose});
}

// About, Hide and Quit carry the main bundle's CFBundleName; outside a
// bundle (this test program) the word stands alone.
TEST_F(CocoaMenu, TheApplicationMenuTakesTheBundlesName) {
  namespace fs = boost::filesystem;
  const fs::path root = fs::temp_directory_path() / fs::unique_path("qz-menu-name-%%%%%%");
  struct Case {
    const char* what;
    const char* entries;
    const char* name;
  };
  const Case cases[] = {
      {"the updater's", "<key>CFBundleName</key><string>Brevik Arc Updater</string>", "Brevik Arc Updater"},
      {"none", "<key>CFBundleIdentifier</key><string>com.orrerylabs.x</string>", ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    cf::CFBundleRef b = createInfoPlistBundle(root / ("B" + std::to_string(n++) + ".app"), c.entries);
    ASSERT_NE(b, nullptr) << c.what;
    EXPECT_EQ(COCOA::applicationMenuName(b), c.name) << c.what;
    cf::CFRelease(b);
  }
  fs::remove_all(root);
  EXPECT_EQ(COCOA::applicationMenuName(nullptr), "");

  ASSERT_EQ(QZ::GP::getCurrentDSOHandle(), nullptr);
  NSMenu* appMenu = HMenuBar::getApplicationMenu().getNSMenu();
  EXPECT_EQ(appMenu->itemWithTag(COMMAND_ABOUT)->titleText(), "About");
  EXPECT_EQ(appMenu->itemWithTag(COMMAND_QUIT)->titleText(), "Quit");
}

// The menus go with their application: one still held elsewhere sends
// nothing to it and is no longer the main menu. The test has released the
// menus it made before the application ends: the application releases only
// its own references.
TEST_F(CocoaMenu, AMenuThatOutlivesItsApplicationSendsNothing) {
  HPopupMenu popup;
  HMenuBar bar;
  setHelpMenu(popup, bar);
  NSMenu* held = bar.getNSMenu();
  held->retain();
  auto* item = dynamic_cast<COCOA::ComOrreryLabsCocoaMenuItem*>(popup.getNSMenu()->itemWithTag(40001));
  ASSERT_NE(item, nullptr);
  item->retain();
  testModule().destroyApplication();
  EXPECT_EQ(NSApplication::sharedApplication()->mainMenu(), nullptr);
  EXPECT_EQ(held->retainCount(), 1u); // only the test's own reference
  item->onItemClicked(nullptr);     // reaches no freed application
  EXPECT_TRUE(item->validateMenuItem(item));
  item->release();
  held->release();
  m_app = new BackendApp();
  ASSERT_TRUE(testModule().attachApplication(m_app));
}

TEST_F(CocoaMenu, ControlQSendsQuitThroughTheMainMenu) {
  HMenuBar bar;
  bar.create();
  m_app->setMenu(bar);
  release({&bar});
  BackendWindow* w = make("Menus");
  (void)w;
  m_app->allowQuit = false; // the question says no: the program goes on
  press(12, "\x11", "q", NSEventModifierFlagControl);
  EXPECT_EQ(m_app->commands, (std::vector<int>{COMMAND_QUIT}));
  m_app->commands.clear();
  press(12, "q", "q", 0); // a plain q is no shortcut
  EXPECT_TRUE(m_app->commands.empty());
}

TEST_F(CocoaMenu, TheMainMenuPopupWorksWithTheKeyboard) {
  HPopupMenu popup;
  HMenuBar bar;
  setHelpMenu(popup, bar);
  BackendWindow* w = make("Popup");
  (void)w;
  m_app->allowQuit = false;
  // Inside the popup's tracking: Up from nothing picks the last item (Home
  // page), Return chooses it.
  // The keys go once the popup is up: the timer looks again until it is.
  bool sawPopup = false;
  cf::CFRunLoopTimerRef keys = cf::CFRunLoopTimerCreateWithHandler(
      nullptr, cf::CFAbsoluteTimeGetCurrent() + 0.5, 0.5, 0, 0, [&](cf::CFRunLoopTimerRef self) {
        NSWindow* p = appkit::DETAIL::currentMenuPopup();
        sawPopup = p != nullptr;
        if (!p) return;
        cf::CFRunLoopTimerInvalidate(self);
        EXPECT_EQ(NSApplication::sharedApplication()->keyWindow(), p);
        EXPECT_GT(appkit::DETAIL::currentMenuPopupItemRect(40000).size.height, 0);
        press(126, unit(0xF700), unit(0xF700));
        press(36, "\r", "\r");
      });
  cf::CFRunLoopAddTimer(cf::CFRunLoopGetMain(), keys, cf::kCFRunLoopCommonModes);
  appkit::DETAIL::popUpMainMenu(NSMakePoint(200, 800));
  cf::testing::runUntil([&] { return !m_app->commands.empty(); }, std::chrono::seconds(100),
                        cf::kCFRunLoopDefaultMode);
  cf::CFRunLoopTimerInvalidate(keys);
  cf::CFRelease(keys);
  EXPECT_TRUE(sawPopup);
  EXPECT_EQ(m_app->commands, (std::vector<int>{40001}));
  EXPECT_EQ(appkit::DETAIL::currentMenuPopup(), nullptr);
}

// F10 twice before the popup opens (keys queued during a busy spell): one
// popup, headed by the application's name, not the menu's internal "Apple";
// Escape closes it even when the window behind has the keys, and no second
// popup follows.
TEST_F(CocoaMenu, TwoQueuedRequestsOpenOnePopupThatEscapeCloses) {
  HPopupMenu popup;
  HMenuBar bar;
  setHelpMenu(popup, bar);
  BackendWindow* w = make("Popup");
  m_app->allowQuit = false;
  int opened = 0;
  std::vector<std::string> titles;
  NSWindow* window = w->nsWindow();
  NSWindow* seen = nullptr;
  cf::CFRunLoopObserverRef watch = cf::CFRunLoopObserverCreateWithHandler(
      nullptr, cf::kCFRunLoopBeforeWaiting, true, 0, [&](cf::CFRunLoopObserverRef, cf::CFRunLoopActivity) {
        NSWindow* p = appkit::DETAIL::currentMenuPopup();
        if (!p || p == seen) return;
        seen = p;
        if (titles.empty()) titles = appkit::DETAIL::currentMenuPopupTitles();
        ++opened;
        // The window behind takes the keys back, as a late focus event does.
        NSApplication::sharedApplication()->DETAIL_setKeyWindow(window);
        press(53, "\x1b", "\x1b");
      });
  cf::CFRunLoopAddObserver(cf::CFRunLoopGetMain(), watch, cf::kCFRunLoopCommonModes);
  appkit::DETAIL::popUpMainMenu(NSMakePoint(200, 800));
  appkit::DETAIL::popUpMainMenu(NSMakePoint(200, 800));
  cf::testing::runUntil([&] { return opened > 0 && appkit::DETAIL::currentMenuPopup() == nullptr; },
                        std::chrono::seconds(100), cf::kCFRunLoopDefaultMode);
  // Turns of the loop in which a second, queued popup would open.
  for (int i = 0; i < 5; ++i) cf::CFRunLoopRunInMode(cf::kCFRunLoopDefaultMode, 0.01, false);
  cf::CFRunLoopObserverInvalidate(watch);
  cf::CFRelease(watch);
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(appkit::DETAIL::currentMenuPopup(), nullptr);
  ASSERT_FALSE(titles.empty());
  EXPECT_EQ(titles.front(), program_invocation_short_name);
  EXPECT_TRUE(m_app->commands.empty());
}

} // namespace
