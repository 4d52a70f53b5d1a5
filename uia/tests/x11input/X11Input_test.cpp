// The backend's keyboard, menus, pointer and cursors under a real X server
// (Xvfb, started by the test command): keys injected with XTest arrive as
// the framework's key and text events.

#include "BackendFixture.h"
#include "X11Fixture.h"

#include <uia/Menu.h>

#include "appkit/NSMenu.h"
#include "appkit/X11Keyboard.h"
#include "carbon/TextInputSources.h"

#include <uia/Cursor.h>

#include "coregraphics/CGRemoteOperation.h"

#include "appkit/NSWindowServer.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

using namespace QZ::UIA;
using namespace QZ::UIA::TEST;
using namespace appkit;
namespace cf = corefoundation;
namespace GP = QZ::GP;

namespace {

// Sets the server's keyboard layouts (setxkbmap, as a person would) and
// locks a group; the US layout comes back at the end.
class KeyboardLayouts {
public:
  explicit KeyboardLayouts(::Display* d) : m_dpy(d) {}
  ~KeyboardLayouts() {
    if (m_set) set("us", 0);
  }
  bool set(const std::string& layouts, unsigned group) {
    m_set = true;
    std::string command = "setxkbmap -layout " + layouts;
    if (std::system(command.c_str()) != 0) return false;
    XkbLockGroup(m_dpy, XkbUseCoreKbd, group);
    XSync(m_dpy, False);
    return true;
  }

private:
  ::Display* m_dpy;
  bool m_set = false;
};

// The evdev key codes of some positions (X key codes are 8 more), named
// after what they type on the US layout.
constexpr unsigned kKeyQ = 16, kKeyY = 21, kKeyA = 30, kKeyH = 35, kKeyComma = 51;

// The X11 keyboard on the server's keymap: what a key gives under a layout,
// with and without Control. Typed text is the active group's; a key held
// with Control or Command that types no Latin character there gives the
// Latin one of another group, else of its US position, and so matches the
// menus' key equivalents (Control stands for Command).
TEST(X11KeyboardLayouts, KeyEquivalentsFindTheKeysLatinCharacterTypedTextKeepsTheLayout) {
  struct Case {
    const char* layouts;
    unsigned group;
    unsigned evdev;
    unsigned state;
    const char* chars;    // null: not checked (a control character)
    const char* ignoring; // charactersIgnoringModifiers
    const char* matches;  // the key equivalent it presses, "" for none
  };
  const Case cases[] = {
      {"ru", 0, kKeyQ, 0, "\xD0\xB9", "\xD0\xB9", ""},
      {"ru", 0, kKeyQ, ControlMask, nullptr, "q", "q"},
      {"ru", 0, kKeyQ, ControlMask | ShiftMask, nullptr, "Q", "Q"},
      {"ru", 0, kKeyH, ControlMask, nullptr, "h", "h"},
      {"ru", 0, kKeyComma, ControlMask, nullptr, ",", ","},
      {"ru", 0, kKeyQ, Mod4Mask, nullptr, "q", "q"}, // Super is Command
      {"ru", 0, kKeyQ, Mod1Mask, "\xD0\xB9", "\xD0\xB9", ""}, // Alt alone asks for no equivalent
      {"us,ru", 1, kKeyQ, 0, "\xD0\xB9", "\xD0\xB9", ""},
      {"us,ru", 1, kKeyQ, ControlMask, nullptr, "q", "q"},
      {"us,ru", 1, kKeyH, ControlMask, nullptr, "h", "h"},
      {"us,ru", 0, kKeyQ, ControlMask, nullptr, "q", "q"},
      // A Latin group of the keymap comes before the US positions: the de
      // key where US has Y is Z.
      {"ru,de", 0, kKeyY, ControlMask, nullptr, "z", ""},
      {"de", 0, kKeyY, 0, "z", "z", ""},
      {"de", 0, kKeyQ, ControlMask, nullptr, "q", "q"},
      // AZERTY: the key marked Q is where US has A.
      {"fr", 0, kKeyA, ControlMask, nullptr, "q", "q"},
      {"fr", 0, kKeyQ, ControlMask, nullptr, "a", ""},
      {"fr", 0, kKeyA, 0, "q", "q", ""},
  };
  std::unique_ptr<::Display, int (*)(::Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
  ::Display* d = display.get();
  ASSERT_NE(d, nullptr);
  KeyboardLayouts layouts(d);
  // The menus' key equivalents: Command and the key.
  std::vector<NSMenuItem*> items;
  struct Release {
    std::vector<NSMenuItem*>& items;
    ~Release() {
      for (NSMenuItem* item : items) item->release();
    }
  } release{items};
  for (const char* key : {"q", "Q", "h", ","}) {
    foundation::NSAutoreleasePool pool;
    auto* item = (new NSMenuItem)
                     ->initWithTitle_action_keyEquivalent(NSString::stringWithUTF8String(key), {},
                                                          NSString::stringWithUTF8String(key));
    item->setKeyEquivalentModifierMask(NSEventModifierFlagCommand);
    items.push_back(item);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.layouts) + " group " + std::to_string(c.group) + " key " + std::to_string(c.evdev) +
                 " state " + std::to_string(c.state));
    ASSERT_TRUE(layouts.set(c.layouts, c.group)) << "setxkbmap";
    auto keyboard = appkit::DETAIL::X11Keyboard::create(d);
    ASSERT_NE(keyboard, nullptr);
    foundation::NSAutoreleasePool pool;
    XKeyEvent ev{};
    ev.type = KeyPress;
    ev.display = d;
    ev.keycode = c.evdev + 8;
    ev.state = c.state | (c.group << 13);
    std::vector<NSEvent*> events = keyboard->translate(ev, nullptr);
    ev.type = KeyRelease;
    keyboard->translate(ev, nullptr);
    ASSERT_EQ(events.size(), 1u);
    if (c.chars) {
      EXPECT_EQ(events[0]->charactersText(), c.chars);
    }
    EXPECT_EQ(events[0]->charactersIgnoringModifiersText(), c.ignoring);
    std::string matched;
    for (NSMenuItem* item : items)
      if (item->DETAIL_matchesKeyEquivalent(events[0])) matched += item->titleText();
    EXPECT_EQ(matched, c.matches);
  }
}

class X11Input : public X11ServerTest<BackendTest> {
protected:
  void SetUp() override {
    X11ServerTest::SetUp();
    libsystem::clock::setTimeScale(1); // waits for the server in real time
  }
  void TearDown() override {
    if (m_dpy)
      for (auto [code, sym] : m_changed) XChangeKeyboardMapping(m_dpy, code, 1, &sym, 1);
    X11ServerTest::TearDown();
  }
  // The X window titled so, found from the test's own connection.
  ::Window findWindow(const char* title) {
    ::Window root, parent, *children = nullptr;
    unsigned n = 0;
    ::Window found = 0;
    if (!XQueryTree(m_dpy, DefaultRootWindow(m_dpy), &root, &parent, &children, &n)) return 0;
    for (unsigned i = 0; i < n && !found; ++i) {
      char* name = nullptr;
      if (XFetchName(m_dpy, children[i], &name) && name) {
        if (std::strcmp(name, title) == 0) found = children[i];
        XFree(name);
      }
    }
    if (children) XFree(children);
    return found;
  }
  // A shown window that has the X input focus.
  BackendWindow* focusedWindow(const char* title) {
    BackendWindow* w = make(title);
    ::Window id = 0;
    EXPECT_TRUE(runUntil([&] { return viewable(id = findWindow(title)); }));
    XSetInputFocus(m_dpy, id, RevertToParent, CurrentTime);
    XSync(m_dpy, False);
    m_window = id;
    return w;
  }
  void key(KeySym sym, bool down) {
    KeyCode code = XKeysymToKeycode(m_dpy, sym);
    ASSERT_NE(code, 0) << sym;
    XTestFakeKeyEvent(m_dpy, code, down, CurrentTime);
    XSync(m_dpy, False);
  }
  void tap(KeySym sym) {
    key(sym, true);
    key(sym, false);
  }
  // Gives an unused key code the symbol; the old mapping comes back at the end.
  KeyCode spareKeyWith(KeySym sym) {
    int min = 0, max = 0;
    XDisplayKeycodes(m_dpy, &min, &max);
    for (int code = max; code >= min; --code) {
      if (XKeycodeToKeysymCompat(code) != NoSymbol) continue;
      KeySym old = NoSymbol;
      m_changed.push_back({code, old});
      XChangeKeyboardMapping(m_dpy, code, 1, &sym, 1);
      XSync(m_dpy, False);
      return static_cast<KeyCode>(code);
    }
    return 0;
  }
  KeySym XKeycodeToKeysymCompat(int code) {
    int per = 0;
    KeySym* syms = XGetKeyboardMapping(m_dpy, static_cast<KeyCode>(code), 1, &per);
    KeySym s = syms && per > 0 ? syms[0] : NoSymbol;
    if (syms) XFree(syms);
    return s;
  }
  ::Window m_window = 0;
  std::vector<std::pair<int, KeySym>> m_changed;
};

TEST_F(X11Input, TypedLettersWithAndWithoutShiftAndAFunctionKey) {
  BackendWindow* w = focusedWindow("Typing");
  TestTextInput client;
  w->setTextInput(&client);
  tap(XK_a);
  key(XK_Shift_L, true);
  tap(XK_b);
  key(XK_Shift_L, false);
  tap(XK_F5);
  ASSERT_TRUE(runUntil([&] { return w->count(EVENT_KEY_UP) >= 3 && w->modifiers.size() >= 2; }));
  ASSERT_GE(w->keys.size(), 6u);
  std::vector<std::pair<unsigned, KeyEventData>> downs;
  for (auto& k : w->keys)
    if (k.first == EVENT_KEY_DOWN) downs.push_back(k);
  ASSERT_EQ(downs.size(), 3u);
  EXPECT_EQ(downs[0].second.key, unsigned('A'));
  EXPECT_EQ(downs[0].second.baseKey, unsigned('A'));
  EXPECT_EQ(downs[1].second.key, 'B' | MODIFIER_SHIFT);
  EXPECT_EQ(downs[1].second.baseKey, unsigned('B'));
  EXPECT_EQ(downs[2].second.key, 0x10005u);
  EXPECT_EQ(w->texts, (std::vector<std::string>{"a", "B"}));
  // Shift's press and release became modifier changes.
  EXPECT_EQ(w->modifiers[0].modifiers, MODIFIER_SHIFT);
  EXPECT_EQ(w->modifiers[0].keyCode, 56u);
  EXPECT_EQ(w->modifiers[1].modifiers, 0u);
  w->setTextInput(nullptr);
}

TEST_F(X11Input, ADeadKeyThenALetterGivesMarkedTextThenTheComposedCharacter) {
  KeyCode dead = spareKeyWith(XK_dead_acute);
  ASSERT_NE(dead, 0);
  BackendWindow* w = focusedWindow("Composing");
  TestTextInput client;
  w->setTextInput(&client);
  w->handlers[EVENT_KEY_MARKED_TEXT] = [&](EventData*) {
    client.markedRange = TextRange{0, 1};
    return true;
  };
  w->handlers[EVENT_KEY_TEXT] = [&](EventData*) {
    client.markedRange = TextRange{-1, 0};
    return true;
  };
  // The keymap change reaches the driver before the keys.
  cf::testing::runUntil([] { return false; }, std::chrono::milliseconds(200), cf::kCFRunLoopDefaultMode);
  XTestFakeKeyEvent(m_dpy, dead, True, CurrentTime);
  XTestFakeKeyEvent(m_dpy, dead, False, CurrentTime);
  XSync(m_dpy, False);
  ASSERT_TRUE(runUntil([&] { return !w->marked.empty(); }));
  EXPECT_EQ(w->marked[0].text, "\xC2\xB4");
  tap(XK_e);
  ASSERT_TRUE(runUntil([&] { return !w->texts.empty(); }));
  EXPECT_EQ(w->texts, (std::vector<std::string>{"\xC3\xA9"}));
  w->setTextInput(nullptr);
}

struct CursorPicture {
  int width = 0, height = 0;
  std::vector<unsigned long> pixels;
  bool operator==(const CursorPicture&) const = default;
  bool invisible() const {
    for (unsigned long p : pixels)
      if ((p >> 24) & 0xFF) return false;
    return true;
  }
};

TEST_F(X11Input, AWarpMovesThePointerWithoutAMotionDelta) {
  BackendWindow* w = focusedWindow("Warping");
  (void)w;
  QZ::UIA::Cursor::setCursorPos(GP::Point{200, 150});
  cf::testing::runUntilIdle();
  ::Window root, child;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  ASSERT_TRUE(runUntil([&] {
    XQueryPointer(m_dpy, DefaultRootWindow(m_dpy), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return rx == 200 && ry == 150;
  }));
  std::int32_t dx = 0, dy = 0;
  cf::testing::runUntil([] { return false; }, std::chrono::milliseconds(100), cf::kCFRunLoopDefaultMode);
  coregraphics::CGGetLastMouseDelta(&dx, &dy);
  // A person's motion afterwards is counted from the warped position.
  XTestFakeMotionEvent(m_dpy, -1, 210, 155, CurrentTime);
  XSync(m_dpy, False);
  ASSERT_TRUE(runUntil([&] {
    return NSEvent::mouseLocation().x == 210;
  }));
  coregraphics::CGGetLastMouseDelta(&dx, &dy);
  EXPECT_EQ(dx, 10);
  EXPECT_EQ(dy, 5);
}

TEST_F(X11Input, TheCursorIsSetOnTheWindowUnderThePointer) {
  CursorManager::init();
  BackendWindow* w = focusedWindow("Cursors");
  (void)w;
  XWarpPointer(m_dpy, None, m_window, 0, 0, 0, 0, 50, 50);
  XSync(m_dpy, False);
  auto current = [&] {
    CursorPicture c;
    if (XFixesCursorImage* img = XFixesGetCursorImage(m_dpy)) {
      c.width = img->width, c.height = img->height;
      c.pixels.assign(img->pixels, img->pixels + img->width * img->height);
      XFree(img);
    }
    return c;
  };
  CursorManager::setSystemCursor(CursorManager::s_hStdCursors[0]);
  ASSERT_TRUE(runUntil([&] { return current().width > 0 && !current().invisible(); }));
  CursorPicture arrow = current();
  CursorManager::setSystemCursor(CursorManager::s_hStdCursors[1]);
  ASSERT_TRUE(runUntil([&] { return !(current() == arrow) && !current().invisible(); }));
  CursorManager::setSystemCursor(CursorManager::s_hStdCursors[12]);
  EXPECT_TRUE(runUntil([&] { return current().invisible(); }));
  CursorManager::resetSystemCursor();
  EXPECT_TRUE(runUntil([&] { return current() == arrow; }));
  CursorManager::deInit();
}

class X11Menus : public X11Input {
protected:
  void SetUp() override {
    X11Input::SetUp();
    m_help.create();
    m_help.insertCommandAt(-1, "Knowledge base", 40000, 0, 0);
    m_help.insertCommandAt(-1, "Home page", 40001, 0, 0);
    m_bar.create();
    m_bar.insertSubMenuAt(-1, "&Help", m_help);
    m_app->setMenu(m_bar);
    // The application keeps the menus it was given; their maker lets go.
    m_help.getNSMenu()->release();
    m_bar.getNSMenu()->release();
    m_app->allowQuit = false; // the quit question says no: the test goes on
  }
  HPopupMenu m_help;
  HMenuBar m_bar;
};

TEST_F(X11Menus, ControlQSendsQuit) {
  focusedWindow("Quitting");
  key(XK_Control_L, true);
  tap(XK_q);
  key(XK_Control_L, false);
  ASSERT_TRUE(runUntil([&] { return !m_app->commands.empty(); }));
  EXPECT_EQ(m_app->commands, (std::vector<int>{COMMAND_QUIT}));
}

// Control and the key marked Q quits, and Control and the key marked H
// hides, whatever layout is active: the keys as the server sends them
// under each layout.
TEST_F(X11Menus, ControlAndTheKeyMarkedQSendsQuitUnderEveryLayout) {
  struct Case {
    const char* layouts;
    unsigned group;
    unsigned q, h; // the evdev codes of the keys marked Q and H
  };
  const Case cases[] = {{"ru", 0, kKeyQ, kKeyH}, {"us,ru", 1, kKeyQ, kKeyH}, {"de", 0, kKeyQ, kKeyH},
                        {"fr", 0, kKeyA, kKeyH}, {"us", 0, kKeyQ, kKeyH}};
  focusedWindow("Quitting");
  KeyboardLayouts layouts(m_dpy);
  const Atom changeState = XInternAtom(m_dpy, "WM_CHANGE_STATE", False);
  XSelectInput(m_dpy, DefaultRootWindow(m_dpy), SubstructureNotifyMask);
  KeyCode control = XKeysymToKeycode(m_dpy, XK_Control_L);
  auto chord = [&](unsigned evdev) {
    XTestFakeKeyEvent(m_dpy, control, True, CurrentTime);
    XTestFakeKeyEvent(m_dpy, evdev + 8, True, CurrentTime);
    XTestFakeKeyEvent(m_dpy, evdev + 8, False, CurrentTime);
    XTestFakeKeyEvent(m_dpy, control, False, CurrentTime);
    XSync(m_dpy, False);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layouts);
    m_app->commands.clear();
    const unsigned generation = carbon::DETAIL::keyboardLayoutGeneration();
    ASSERT_TRUE(layouts.set(c.layouts, c.group)) << "setxkbmap";
    // The program has the new keymap before the keys.
    ASSERT_TRUE(runUntil([&] { return carbon::DETAIL::keyboardLayoutGeneration() != generation; }));
    chord(c.q);
    ASSERT_TRUE(runUntil([&] { return !m_app->commands.empty(); })) << "Control-Q did nothing";
    EXPECT_EQ(m_app->commands, (std::vector<int>{COMMAND_QUIT}));
    // Hide iconifies on X: the request to the window manager is seen on
    // the root window (no window manager runs, so the window stays).
    chord(c.h);
    bool iconify = false;
    EXPECT_TRUE(runUntil([&] {
      XEvent ev;
      while (!iconify && XCheckTypedEvent(m_dpy, ClientMessage, &ev))
        iconify = ev.xclient.message_type == changeState && ev.xclient.window == m_window;
      return iconify;
    })) << "Control-H did not hide";
  }
}

TEST_F(X11Menus, F10OpensTheMenuPopupAndAClickOnAnItemSendsItsCommand) {
  BackendWindow* w = focusedWindow("Popup");
  bool clicked = false, sawPopup = false, overrideRedirect = false;
  // Inside the popup's tracking: once it is on the screen, click the item.
  cf::CFRunLoopTimerRef clicker = cf::CFRunLoopTimerCreateWithHandler(
      nullptr, cf::CFAbsoluteTimeGetCurrent() + 0.05, 0.05, 0, 0, [&](cf::CFRunLoopTimerRef) {
        NSWindow* popup = appkit::DETAIL::currentMenuPopup();
        if (!popup || clicked || !viewable(findWindow("Menu"))) return;
        sawPopup = true;
        // No window manager frames or moves the popup.
        XWindowAttributes a;
        overrideRedirect = XGetWindowAttributes(m_dpy, NSWindowX11WindowId(popup), &a) && a.override_redirect;
        NSRect r = appkit::DETAIL::currentMenuPopupItemRect(40001);
        int x = static_cast<int>(r.origin.x + r.size.width / 2);
        int y = static_cast<int>(DisplayHeight(m_dpy, DefaultScreen(m_dpy)) - (r.origin.y + r.size.height / 2));
        XTestFakeMotionEvent(m_dpy, -1, x, y, CurrentTime);
        XTestFakeButtonEvent(m_dpy, 1, True, CurrentTime);
        XTestFakeButtonEvent(m_dpy, 1, False, CurrentTime);
        XSync(m_dpy, False);
        clicked = true;
      });
  cf::CFRunLoopAddTimer(cf::CFRunLoopGetMain(), clicker, cf::kCFRunLoopCommonModes);
  tap(XK_F10);
  bool done = runUntil([&] { return !m_app->commands.empty(); });
  cf::CFRunLoopTimerInvalidate(clicker);
  cf::CFRelease(clicker);
  ASSERT_TRUE(done);
  EXPECT_TRUE(sawPopup);
  EXPECT_TRUE(overrideRedirect);
  EXPECT_EQ(m_app->commands, (std::vector<int>{40001}));
  // F10 itself is the menu key: the window never saw it.
  for (auto& k : w->keys) EXPECT_NE(k.second.key & 0x1FFFF, 0x1000Au);
  EXPECT_EQ(appkit::DETAIL::currentMenuPopup(), nullptr);
}

// The popup closes on Escape and on a press outside it, wherever the press
// lands: on the root window or on another client's window, neither of
// which the application hears of unless the popup holds the pointer. The
// program answers Control-Q afterwards.
TEST_F(X11Menus, TheMenuPopupClosesOnEscapeAndOnAPressOutsideTheApplication) {
  enum class How { eEscape, eRoot, eOtherClient };
  struct Case {
    const char* name;
    How how;
  };
  const Case cases[] = {{"Escape", How::eEscape}, {"the root window", How::eRoot}, {"another client", How::eOtherClient}};
  focusedWindow("Popup");
  const int W = DisplayWidth(m_dpy, DefaultScreen(m_dpy)), H = DisplayHeight(m_dpy, DefaultScreen(m_dpy));
  // Another client's window in the bottom-right corner, away from both.
  ::Window other = XCreateSimpleWindow(m_dpy, DefaultRootWindow(m_dpy), W - 120, H - 120, 100, 100, 0, 0, 0);
  XSetWindowAttributes a{};
  a.override_redirect = True;
  XChangeWindowAttributes(m_dpy, other, CWOverrideRedirect, &a);
  XMapRaised(m_dpy, other);
  XSync(m_dpy, False);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_app->commands.clear();
    // The popup opens at the pointer: keep it in the top-left part.
    XTestFakeMotionEvent(m_dpy, -1, 40, 40, CurrentTime);
    XSync(m_dpy, False);
    bool pressed = false, stuck = false;
    std::chrono::steady_clock::time_point giveUp;
    ::Window under = 0;
    cf::CFRunLoopTimerRef presser = cf::CFRunLoopTimerCreateWithHandler(
        nullptr, cf::CFAbsoluteTimeGetCurrent() + 0.05, 0.05, 0, 0, [&](cf::CFRunLoopTimerRef) {
          NSWindow* popup = appkit::DETAIL::currentMenuPopup();
          if (popup && pressed && std::chrono::steady_clock::now() > giveUp) {
            // Still open long after the press (only a popup that ignored it
            // is): Escape ends its run, so that the test can say so.
            stuck = true;
            tap(XK_Escape);
            return;
          }
          if (!popup || pressed || !viewable(findWindow("Menu"))) return;
          pressed = true;
          giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
          if (c.how == How::eEscape) {
            tap(XK_Escape);
            return;
          }
          int x = c.how == How::eRoot ? W - 5 : W - 70, y = c.how == How::eRoot ? 5 : H - 70;
          XTestFakeMotionEvent(m_dpy, -1, x, y, CurrentTime);
          XSync(m_dpy, False);
          ::Window root, child;
          int rx, ry, wx, wy;
          unsigned mask;
          XQueryPointer(m_dpy, DefaultRootWindow(m_dpy), &root, &child, &rx, &ry, &wx, &wy, &mask);
          under = child;
          XTestFakeButtonEvent(m_dpy, 1, True, CurrentTime);
          XTestFakeButtonEvent(m_dpy, 1, False, CurrentTime);
          XSync(m_dpy, False);
        });
    cf::CFRunLoopAddTimer(cf::CFRunLoopGetMain(), presser, cf::kCFRunLoopCommonModes);
    tap(XK_F10);
    bool closed = runUntil([&] { return pressed && appkit::DETAIL::currentMenuPopup() == nullptr; });
    cf::CFRunLoopTimerInvalidate(presser);
    cf::CFRelease(presser);
    ASSERT_TRUE(closed && !stuck) << "the popup stayed open";
    EXPECT_EQ(under, c.how == How::eRoot ? 0 : c.how == How::eOtherClient ? other : under) << "where the press was";
    EXPECT_TRUE(m_app->commands.empty()) << "nothing chosen";
    // The program answers: Control-Q reaches it.
    XSetInputFocus(m_dpy, m_window, RevertToParent, CurrentTime);
    key(XK_Control_L, true);
    tap(XK_q);
    key(XK_Control_L, false);
    ASSERT_TRUE(runUntil([&] { return !m_app->commands.empty(); }));
    EXPECT_EQ(m_app->commands, (std::vector<int>{COMMAND_QUIT}));
  }
  XDestroyWindow(m_dpy, other);
  XSync(m_dpy, False);
}


} // namespace
