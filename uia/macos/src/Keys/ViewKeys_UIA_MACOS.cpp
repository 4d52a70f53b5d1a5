// The framework view's keyboard callbacks and its text-input client side:
// key downs and ups, modifier changes, inserted and marked text and editing
// commands become the framework's key events, sent to the window and then
// to the application.

#include "macos/src/Keys/Keys_UIA_MACOS.h"
#include "macos/src/Window/View_UIA_MACOS.h"

#include <uia/Accelerator.h>
#include <uia/AppModule.h>
#include <uia/Application.h>
#include <uia/EventIds.h>
#include <uia/Keys.h>
#include <uia/TextInput.h>
#include <uia/Window.h>

#include "appkit/NSApplication.h"
#include "appkit/NSMenu.h"

#include <map>
#include <set>
#include <string>

namespace QZ::UIA::COCOA {

using namespace appkit;

namespace {

struct Command {
  int command;
  bool extend;
};

// Selector names as AppKit passes them to doCommandBySelector, with the closing colon. A name that
// is not listed here falls through to the shortcuts.
const std::map<std::string, Command>& commandTable() {
  static const std::map<std::string, Command> table = {
      {"moveLeft:", {0, false}},
      {"moveLeftAndModifySelection:", {0, true}},
      {"moveRight:", {1, false}},
      {"moveRightAndModifySelection:", {1, true}},
      {"moveUp:", {2, false}},
      {"moveUpAndModifySelection:", {2, true}},
      {"moveDown:", {3, false}},
      {"moveDownAndModifySelection:", {3, true}},
      {"moveToLeftEndOfLine:", {4, false}},
      {"moveToLeftEndOfLineAndModifySelection:", {4, true}},
      {"moveToRightEndOfLine:", {5, false}},
      {"moveToRightEndOfLineAndModifySelection:", {5, true}},
      {"deleteForward:", {8, false}},
      {"deleteBackward:", {9, false}},
  };
  return table;
}

// Commands being executed from a shortcut now.
std::set<int>& runningShortcutCommands() {
  static std::set<int> commands;
  return commands;
}

TextInputBase* clientOf(WindowImplBase* impl) { return impl ? impl->getOwner().getTextInput() : nullptr; }

// A negative location means that there is no range. It has to be caught before the cast, which
// would turn -1 into a huge unsigned index.
NSRange toNSRange(const TextRange& r) {
  if (r.location < 0) return NSMakeRange(NSNotFound, 0);
  return NSMakeRange(static_cast<NSUInteger>(r.location), static_cast<NSUInteger>(r.length));
}

} // namespace

// command and extend are left untouched when the answer is false.
bool keyCommandForSelector(const char* selector, int& command, bool& extend) {
  if (!selector) return false;
  auto it = commandTable().find(selector);
  if (it == commandTable().end()) return false;
  command = it->second.command;
  extend = it->second.extend;
  return true;
}

// Answers false once the view has lost its window implementation, so callers may send without
// checking first.
bool QZCocoaView::sendKey(unsigned id, EventData* data) { return pImpl && pImpl->sendEvent(id, data, true); }

void QZCocoaView::sendModifiers(NSEvent* e) {
  KeyModifiersEventData d;
  d.modifiers = modifiersFromFlags(e->modifierFlags());
  d.keyCode = e->keyCode();
  sendKey(EVENT_KEY_MODIFIERS, toEventData(&d));
}

void QZCocoaView::keyDown(NSEvent* e) {
  if (!handleKeyDown(e)) NSView::keyDown(e);
}

void QZCocoaView::keyUp(NSEvent* e) {
  if (!handleKeyUp(e)) NSView::keyUp(e);
}

void QZCocoaView::flagsChanged(NSEvent* e) {
  if (pImpl) sendModifiers(e);
  NSView::flagsChanged(e);
}

// AppKit offers a key here before it sends keyDown, and YES ends its search for a taker. A
// modifier change is reported to the framework but still answered with NO, so that others see it
// too.
BOOL QZCocoaView::performKeyEquivalent(NSEvent* e) {
  if (!pImpl) return NO;
  switch (e->type()) {
  case NSEventTypeFlagsChanged: sendModifiers(e); return NO;
  case NSEventTypeKeyUp: return handleKeyUp(e);
  case NSEventTypeKeyDown: return handleKeyDown(e);
  default: return NO;
  }
}

// Offers a key down in three steps until one takes it: as EVENT_KEY_DOWN, as text or an editing
// command through interpretKeyEvents, and as a shortcut. The text callbacks run inside this call
// and report back through textHandled in the shared state record.
bool QZCocoaView::handleKeyDown(NSEvent* e) {
  TextInputState* s = pTextInputState;
  // A key down that arrives while another is being handled is refused, so it cannot replace the
  // stored event and key that the outer call still uses.
  if (!s || s->depth > 0) return false;
  // A handler may close the window and free this view: the view's own
  // reference goes last, after the state record is done with.
  retain();
  // Locals are destroyed in reverse order: depth, declared below, finishes with the state record
  // before this reference goes.
  struct Release {
    QZCocoaView* v;
    ~Release() { v->NSObject::release(); }
  } release{this};
  // The stored event holds its window, which holds this view: it is let go
  // of once the key down is handled, so that a closed window is freed.
  struct Depth {
    TextInputState* s;
    ~Depth() {
      if (--s->depth == 0) {
        foundation::objc_release(s->storedKeyEvent);
        s->storedKeyEvent = nullptr;
      }
    }
  } depth{s};
  ++s->depth;

  // Retained before the old event is released, in case both are the same object.
  e->retain();
  foundation::objc_release(s->storedKeyEvent);
  s->storedKeyEvent = e;
  // A key whose handling makes no text callback must not answer with the
  // previous key's result.
  s->textHandled = false;
  if (!pImpl) return false;

  unsigned base = 0;
  bool special = true;
  unsigned key = convertKeyEventToUIA(e, &base, special);
  s->key = key;
  bool firstPress = !e->isARepeat();
  // The mask keeps the character code and the function bit, so F1 (0x10001) counts as a key, while
  // the keypad bit 0x800000 alone does not.
  if ((key & 0x1FFFF) != 0 || base != 0 || special) {
    TextInputBase* client = clientOf(pImpl);
    // While text is marked, the input method gets the key first: Return or an arrow may belong to
    // the composition and not to the window.
    if (!client || client->getMarkedRange().length == 0) {
      KeyEventData d{key, base, firstPress};
      if (sendKey(EVENT_KEY_DOWN, toEventData(&d))) return true;
      // The handler may have closed the window. The key then counts as handled, as nothing is left
      // to interpret it for.
      if (!pImpl) return true;
    }
    // Calls insertText, setMarkedText or doCommandBySelector before it returns; each can set
    // textHandled.
    interpretKeyEvents({e});
    // The shortcut is tried only if no text callback took the key. shortcutHandled is then
    // cleared, so that the next key down does not inherit it.
    if (pTextInputState->textHandled || handleKeyShortcut()) {
      pTextInputState->shortcutHandled = false;
      return true;
    }
    return false;
  }
  if (e->keyCode() < 256) {
    unsigned scan = 0;
    unsigned k = DETAIL::Keys::macOSToUIA(e->keyCode(), scan);
    if (k != 0 || scan != 0) {
      KeyEventData d{k | modifiersFromFlags(e->modifierFlags()), scan, firstPress};
      return sendKey(EVENT_KEY_DOWN, toEventData(&d));
    }
  }
  return false;
}

// Ends the key's state before anything is sent, so a handler of the key up finds no stored event,
// key or result from the key down.
bool QZCocoaView::handleKeyUp(NSEvent* e) {
  if (TextInputState* s = pTextInputState) {
    foundation::objc_release(s->storedKeyEvent);
    s->storedKeyEvent = nullptr;
    s->key = 0;
    s->shortcutHandled = false;
    s->textHandled = false;
  }
  if (!pImpl) return false;
  unsigned base = 0;
  bool special = true;
  unsigned key = convertKeyEventToUIA(e, &base, special);
  // An event without a single character yields only modifier bits; the key code tables then name
  // the key, and one they do not know is not reported.
  if ((key & 0x1FFFF) == 0 && base == 0) {
    if (e->keyCode() >= 256) return false;
    unsigned k = DETAIL::Keys::macOSToUIA(e->keyCode(), base);
    if (k == 0 && base == 0) return false;
    key = k | modifiersFromFlags(e->modifierFlags());
  }
  // A key up never counts as a repeat.
  KeyEventData d{key, base, true};
  return sendKey(EVENT_KEY_UP, toEventData(&d));
}

// Tries the application's accelerators first and the built-in Command keys second. The result is
// kept in shortcutHandled because doCommandBySelector may call this before handleKeyDown does; the
// second call then returns at once and the command does not run twice.
bool QZCocoaView::handleKeyShortcut() {
  TextInputState* s = pTextInputState;
  if (!s) return false;
  if (s->shortcutHandled) return true;
  if (!pImpl || AppTarget::instance() != 1) return s->shortcutHandled;
  Application* app = Application::getApplication();
  NSEvent* e = s->storedKeyEvent;
  // A held key does not run an accelerator again, though it can still reach the built-in keys
  // below.
  if (app && e && !e->isARepeat()) {
    int command = app->getAcceleratorManager().getCommand(s->key);
    // Quit is not run from here: Command+Q has no case in the switch below either, so the key is
    // reported as not handled.
    if (command > 0 && command != COMMAND_QUIT) {
      auto& running = runningShortcutCommands();
      // If running a command leads back to its own shortcut, the inner call answers handled and
      // does not start the command again.
      if (running.count(command)) {
        s->shortcutHandled = true;
        return true;
      }
      running.insert(command);
      // The command may close the window; this reference keeps the view alive until its state has
      // been written below.
      retain();
      NSMenu* menu = NSApplication::sharedApplication()->mainMenu();
      // The menu goes first, so its item is validated and sends the command itself. The command is
      // sent directly only when no menu item took the key and the view still has its window.
      bool handled = menu && menu->performKeyEquivalent(e);
      if (!handled && pImpl) {
        CommandEventData d;
        d.command = command;
        handled = sendKey(EVENT_COMMAND, toEventData(&d));
      }
      running.erase(command);
      if (handled) pTextInputState->shortcutHandled = true;
      NSObject::release();
      return handled;
    }
  }
  NSEventModifierFlags flags = e ? e->modifierFlags() : 0;
  // The built-in keys for select all, hide, minimize and close. Shift stays in
  // charactersIgnoringModifiers, hence both letter cases.
  if (e && (flags & NSEventModifierFlagCommand) && window()) {
    NSString* chars = e->charactersIgnoringModifiers();
    char16_t c = chars->length() == 1 ? chars->characterAtIndex(0) : 0;
    NSApplication* nsapp = NSApplication::sharedApplication();
    switch (c) {
    case 'a':
    case 'A':
      // The input method drops its composition before the selection changes, so it does not go on
      // composing over the selected text.
      inputContext()->discardMarkedText();
      if (TextInputBase* client = clientOf(pImpl)) client->selectAll();
      break;
    case 'h':
    case 'H':
      if (flags & NSEventModifierFlagShift) nsapp->hideOtherApplications(nullptr);
      else nsapp->hide(nullptr);
      break;
    case 'm':
    case 'M': window()->miniaturize(nullptr); break;
    case 'w':
    case 'W': window()->performClose(nullptr); break;
    default: return s->shortcutHandled;
    }
    s->shortcutHandled = true;
    return true;
  }
  return s->shortcutHandled;
}

// Text input client -----------------------------------------------------------------------

BOOL QZCocoaView::hasMarkedText() {
  TextInputBase* client = clientOf(pImpl);
  return client && client->getMarkedRange().length != 0;
}

// Without a client or marked text AppKit expects NSNotFound, not an empty range at 0.
NSRange QZCocoaView::markedRange() {
  TextInputBase* client = clientOf(pImpl);
  return client ? toNSRange(client->getMarkedRange()) : NSMakeRange(NSNotFound, 0);
}

NSRange QZCocoaView::selectedRange() {
  TextInputBase* client = clientOf(pImpl);
  return client ? toNSRange(client->getSelectedRange()) : NSMakeRange(NSNotFound, 0);
}

void QZCocoaView::setMarkedText_selectedRange_replacementRange(NSObject* string, NSRange selected, NSRange) {
  if (!pImpl || !string) return;
  MarkedTextEventData d;
  d.text = NSTextInputStringText(string);
  // The caret goes to the end of the selected part: a selection at 2 with length 1 gives 3. The
  // replacement range is ignored.
  d.caret = static_cast<std::size_t>(selected.location + selected.length);
  bool handled = sendKey(EVENT_KEY_MARKED_TEXT, toEventData(&d));
  // The state is looked up again after sending, since a handler may have closed the window.
  if (pTextInputState) pTextInputState->textHandled = handled;
}

void QZCocoaView::unmarkText() {
  // Location -1 is the framework's form of no marked range; the text itself stays.
  if (TextInputBase* client = clientOf(pImpl)) client->setMarkedRange(TextRange{-1, 0});
}

// Gives an empty string for any range, so an input method learns nothing here about the text
// around the caret.
NSAttributedString* QZCocoaView::attributedSubstringForProposedRange_actualRange(NSRange, NSRange*) {
  auto* s = (new NSAttributedString)->initWithString(NSString::stringWithUTF8String(""));
  s->autorelease();
  return s;
}

void QZCocoaView::insertText_replacementRange(NSObject* string, NSRange) {
  if (!pImpl) return;
  std::string text = NSTextInputStringText(string);
  // Empty text sends no event and leaves textHandled as it was, so the key can still be tried as a
  // shortcut.
  if (text.empty()) return;
  bool handled = sendKey(EVENT_KEY_TEXT, toEventData(&text));
  if (pTextInputState) pTextInputState->textHandled = handled;
}

NSRect QZCocoaView::firstRectForCharacterRange_actualRange(NSRange range, NSRange*) {
  TextInputBase* client = clientOf(pImpl);
  if (!client) return NSMakeRect(0, 0, 0, 0);
  TextRange r;
  r.location = range.location == NSNotFound ? -1 : static_cast<int>(range.location);
  r.length = static_cast<std::int64_t>(range.length);
  GP::Rect f = client->getFirstRect(r);
  double top = WindowImplBase::screenTop();
  // The framework measures from the top and AppKit from the bottom. With a screen top of 900, a
  // rectangle from 100 to 120 gets the origin 900 - 20 - 100 = 780 and the height 20.
  return NSMakeRect(f.left, top - (f.bottom - f.top) - f.top, f.right - f.left, f.bottom - f.top);
}

// With a text client, a known selector goes out as an editing command. Where that is not taken, or
// there is no client, the key is tried as a shortcut, and that result becomes the key's result.
void QZCocoaView::doCommandBySelector(const char* selector) {
  if (clientOf(pImpl)) {
    int command = 0;
    bool extend = false;
    if (keyCommandForSelector(selector, command, extend)) {
      KeyCommandEventData d;
      d.command = command;
      d.extendSelection = extend;
      if (sendKey(EVENT_KEY_COMMAND, toEventData(&d))) {
        if (pTextInputState) pTextInputState->textHandled = true;
        return;
      }
    }
  }
  bool handled = handleKeyShortcut();
  if (pTextInputState) pTextInputState->textHandled = handled;
}

} // namespace QZ::UIA::COCOA
