/*
 * Supplies the recorders and the fixture that the backend tests share. The application and the
 * window both log an event first, then let a handler the test has set for that id decide the
 * result, and fall back to the framework's own handling only if there is none. A handler therefore
 * replaces the default behaviour but does not hide the event from the log. The fixture installs
 * the US layout and fills the key tables, opens a window that is key and has the key focus, and
 * sends made-up key events through NSApplication to whichever window is key at that moment.
 */
#pragma once
// Tests of the backend's keyboard, menus, pasteboards and system services on
// the headless window server: the platform's own standalone windows, an
// application attached to the test module, terminate: stopping the loop.

#include "NativeWindowFixture.h"

#include "macos/src/Application/AppDelegate_UIA_MACOS.h"
#include "macos/src/Window/View_UIA_MACOS.h"
#include "macos/src/Window/WindowImpl_UIA_MACOS.h"

#include <uia/Display.h>
#include <uia/EventData.h>
#include <uia/Keys.h>
#include <uia/TextInput.h>

#include "appkit/NSApplication.h"
#include "carbon/TextInputSources.h"
#include "corefoundation/CFString.h"
#include "foundation/NSObject.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace QZ::UIA::TEST {

class BackendApp : public Application {
public:
  bool onEvent(unsigned id, EventData* data) override {
    events.push_back(id);
    if (id == EVENT_COMMAND) commands.push_back(fromEventData<CommandEventData>(data)->command);
    // Answered from allowQuit before the handlers are looked at, so a handler set for this id is
    // not run. The event is still in the log.
    if (id == EVENT_APP_QUERY_QUIT) {
      *fromEventData<bool>(data) = allowQuit;
      return true;
    }
    // The handler's return value is final: false means the event was not handled, and the base
    // class is not asked afterwards.
    if (auto it = handlers.find(id); it != handlers.end()) return it->second(data);
    return Application::onEvent(id, data);
  }
  int count(unsigned id) const { return static_cast<int>(std::count(events.begin(), events.end(), id)); }
  std::vector<unsigned> events;
  std::vector<int> commands;
  std::map<unsigned, std::function<bool(EventData*)>> handlers;
  bool allowQuit = true;
};

// A standalone window that records its key events; handlers decide what
// it takes (nothing by default).
class BackendWindow : public StandaloneWindow {
public:
  bool onEvent(unsigned id, EventData* data) override {
    events.push_back(id);
    switch (id) {
    case EVENT_KEY_DOWN:
    // The payload is copied before a handler runs, so the record shows what arrived and not what
    // the handler made of it. Downs and ups share one list, in order, told apart by the id.
    case EVENT_KEY_UP: keys.push_back({id, *fromEventData<KeyEventData>(data)}); break;
    case EVENT_KEY_MODIFIERS: modifiers.push_back(*fromEventData<KeyModifiersEventData>(data)); break;
    case EVENT_KEY_TEXT: texts.push_back(*fromEventData<std::string>(data)); break;
    case EVENT_KEY_MARKED_TEXT: marked.push_back(*fromEventData<MarkedTextEventData>(data)); break;
    case EVENT_KEY_COMMAND: commands.push_back(*fromEventData<KeyCommandEventData>(data)); break;
    default: break;
    }
    if (auto it = handlers.find(id); it != handlers.end()) return it->second(data);
    return StandaloneWindow::onEvent(id, data);
  }
  int count(unsigned id) const { return static_cast<int>(std::count(events.begin(), events.end(), id)); }
  appkit::NSWindow* nsWindow() const { return static_cast<appkit::NSWindow*>(getOSHandle()); }
  COCOA::QZCocoaView* view() const { return static_cast<COCOA::QZCocoaView*>(getNSView()); }
  // Empties the logs but keeps the handlers, so a test can set a handler once and check each row
  // of a table by itself.
  void clear() {
    events.clear(), keys.clear(), modifiers.clear(), texts.clear(), marked.clear(), commands.clear();
  }

  std::vector<unsigned> events;
  std::vector<std::pair<unsigned, KeyEventData>> keys;
  std::vector<KeyModifiersEventData> modifiers;
  std::vector<std::string> texts;
  std::vector<MarkedTextEventData> marked;
  std::vector<KeyCommandEventData> commands;
  std::map<unsigned, std::function<bool(EventData*)>> handlers;
};

// A text-input client that keeps a marked range.
class TestTextInput : public TextInputBase {
public:
  TextRange getSelectedRange() override { return selected; }
  void selectAll() override { ++selectAlls; }
  GP::Rect getFirstRect(const TextRange&) override { return rect; }
  void setMarkedRange(const TextRange& r) override { markedRange = r; }
  TextRange getMarkedRange() override { return markedRange; }
  TextRange selected{0, 0};
  // A location of -1 means that nothing is marked; the view then reports NSNotFound.
  TextRange markedRange{-1, 0};
  // Left, top, right, bottom measured from the top: 100 wide and 20 high.
  GP::Rect rect{10, 20, 110, 40};
  int selectAlls = 0;
};

class BackendTest : public NativeWindowTest<BackendApp> {
protected:
  // The US layout; the framework's start-up fills the key tables.
  void beforeApplication() override {
    // The layout has to be in place before init, which fills the tables from it.
    carbon::DETAIL::setCurrentKeyboardLayout(carbon::DETAIL::usKeyboardLayout());
    DETAIL::Keys::init();
  }
  // A shown key window whose view has the key focus.
  BackendWindow* make(const char* title = "Keys") {
    Window::CreateData d;
    d.flags = 0x1 | 0x2 | 0x4;
    d.style = 0x1;
    d.rect = GP::Rect{100, 100, 727, 435};
    d.setTitle(title);
    auto* w = new BackendWindow;
    // The window deletes itself, so tests borrow the pointer and must not use it once the window
    // is closed or destroyed.
    w->setAutoDelete(true);
    w->create(d);
    w->show(true);
    // keyEvent addresses its events to the application's key window, so this must come before a
    // test builds one.
    w->nsWindow()->makeKeyWindow();
    w->setKeyFocus();
    return w;
  }
  static appkit::NSEvent* keyEvent(appkit::NSEventType type, unsigned short code, const std::string& chars,
                                   const std::string& ignoring, appkit::NSEventModifierFlags flags = 0,
                                   bool repeat = false) {
    auto* app = appkit::NSApplication::sharedApplication();
    // The window is fixed when the event is built, not when it is sent.
    return appkit::NSEvent::keyEventWithType(type, flags, app->keyWindow(), chars, ignoring, repeat, code);
  }
  // A key down and its key up through the application.
  static void press(unsigned short code, const std::string& chars, const std::string& ignoring,
                    appkit::NSEventModifierFlags flags = 0) {
    auto* app = appkit::NSApplication::sharedApplication();
    app->sendEvent(keyEvent(appkit::NSEventTypeKeyDown, code, chars, ignoring, flags));
    app->sendEvent(keyEvent(appkit::NSEventTypeKeyUp, code, chars, ignoring, flags));
  }
};

// UTF-8 of one UTF-16 unit (the 0xF7xx function-key characters).
inline std::string unit(char16_t c) {
  std::string s;
  // For example 0xF702 becomes the three bytes EF 9C 82.
  corefoundation::DETAIL::appendUtf8(s, c);
  return s;
}

} // namespace QZ::UIA::TEST
