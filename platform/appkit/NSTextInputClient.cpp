/*
 * Turns key-down events into calls on a text-input client. interpretKeyEvents looks at an event's
 * composition state first, then at the key bindings, then at the modifiers, and inserts characters
 * only when none of these took the key. NSKeyBindingSelector is a lookup without state, and
 * NSTextInputStringText lets clients treat plain and attributed strings alike.
 */
#include "appkit/NSTextInputClient.h"

namespace appkit {

NSAttributedString* NSAttributedString::initWithString(NSString* string) {
  m_string = foundation::objc_retain(string);
  return this;
}

void NSAttributedString::dealloc() {
  foundation::objc_release(m_string);
  NSObject::dealloc();
}

std::string NSTextInputStringText(NSObject* string) {
  // An attributed string is replaced by its text, so the next cast serves both kinds; null fails
  // both casts and gives an empty result.
  if (auto* a = dynamic_cast<NSAttributedString*>(string)) string = a->string();
  if (auto* s = dynamic_cast<NSString*>(string)) return s->UTF8String();
  return {};
}

const char* NSKeyBindingSelector(char16_t key, NSEventModifierFlags flags) {
  bool shift = flags & NSEventModifierFlagShift;
  bool command = flags & NSEventModifierFlagCommand;
  bool option = flags & NSEventModifierFlagOption;
  auto pick = [shift](const char* plain, const char* extend) { return shift ? extend : plain; };
  switch (key) {
  case 0xF702: // Left
    // Command is tested before Option, so Left with both goes to the end of the line and not by a
    // word.
    if (command) return pick("moveToLeftEndOfLine:", "moveToLeftEndOfLineAndModifySelection:");
    if (option) return pick("moveWordLeft:", "moveWordLeftAndModifySelection:");
    return pick("moveLeft:", "moveLeftAndModifySelection:");
  case 0xF703: // Right
    if (command) return pick("moveToRightEndOfLine:", "moveToRightEndOfLineAndModifySelection:");
    if (option) return pick("moveWordRight:", "moveWordRightAndModifySelection:");
    return pick("moveRight:", "moveRightAndModifySelection:");
  case 0xF700: // Up
    if (command) return pick("moveToBeginningOfDocument:", "moveToBeginningOfDocumentAndModifySelection:");
    return pick("moveUp:", "moveUpAndModifySelection:");
  case 0xF701: // Down
    if (command) return pick("moveToEndOfDocument:", "moveToEndOfDocumentAndModifySelection:");
    return pick("moveDown:", "moveDownAndModifySelection:");
  // Home and End move within the line, as Linux keyboards expect.
  case 0xF729: return pick("moveToLeftEndOfLine:", "moveToLeftEndOfLineAndModifySelection:");
  case 0xF72B: return pick("moveToRightEndOfLine:", "moveToRightEndOfLineAndModifySelection:");
  case 0xF72C: return "scrollPageUp:";
  case 0xF72D: return "scrollPageDown:";
  case 0xF728: return "deleteForward:";
  case 0x7F:
  case 0x08: return option ? "deleteWordBackward:" : "deleteBackward:";
  case 0x0D:
  case 0x03: return "insertNewline:";
  case 0x09: return "insertTab:";
  case 0x19: return "insertBacktab:";
  case 0x1B: return "cancelOperation:";
  default: return nullptr;
  }
}

void NSTextInputClient::interpretKeyEvents(const std::vector<NSEvent*>& events) {
  for (NSEvent* e : events) {
    if (!e || e->type() != NSEventTypeKeyDown) continue;
    // One pool for each event, so temporary strings do not pile up over a long list.
    foundation::NSAutoreleasePool pool;
    switch (e->DETAIL_composition()) {
    case NSEvent::eCompositionComposing: {
      NSString* marked = NSString::stringWithUTF8String(e->DETAIL_compositionText().c_str());
      // The empty selection after the last unit puts the caret at the end of the marked text;
      // NSNotFound names no particular range to replace.
      setMarkedText_selectedRange_replacementRange(marked, NSMakeRange(marked->length(), 0),
                                                   NSMakeRange(NSNotFound, 0));
      continue;
    }
    case NSEvent::eCompositionCancelled: unmarkText(); continue;
    case NSEvent::eCompositionComposed:
      // An empty result has nothing to insert, but the marked text must still end.
      if (!e->charactersText().empty()) insertText_replacementRange(e->characters(), NSMakeRange(NSNotFound, 0));
      else unmarkText();
      continue;
    case NSEvent::eCompositionNone: break;
    }
    NSString* ignoring = e->charactersIgnoringModifiers();
    char16_t key = ignoring->length() > 0 ? ignoring->characterAtIndex(0) : 0;
    NSEventModifierFlags flags = e->modifierFlags();
    // Bindings come before the modifier check; otherwise Command with Left would end as "noop:".
    if (const char* selector = NSKeyBindingSelector(key, flags)) {
      doCommandBySelector(selector);
      continue;
    }
    if (flags & (NSEventModifierFlagCommand | NSEventModifierFlagControl)) {
      doCommandBySelector("noop:");
      continue;
    }
    NSString* text = e->characters();
    if (text->length() == 0) continue;
    char16_t first = text->characterAtIndex(0);
    // Control characters and the range AppKit uses for function keys are not text, so an unbound
    // function key inserts nothing. Only the first unit is checked.
    if (first < 32 || first == 0x7F || (first >= 0xF700 && first <= 0xF8FF)) continue;
    insertText_replacementRange(text, NSMakeRange(NSNotFound, 0));
  }
}

} // namespace appkit
