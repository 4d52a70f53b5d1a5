#pragma once
// AppKit stand-in: the text-input client protocol and the key interpreter
// that calls it.
//
// interpretKeyEvents hands each key down to the input system: a key that an
// input method composes becomes marked text (setMarkedText), its result
// inserted text (insertText); a key bound to an editing command becomes
// doCommandBySelector with the command's selector name; other keys that type
// characters become insertText. Keys with Command or Control that are bound
// to nothing become "noop:", as in AppKit; keys that type nothing and are
// bound to nothing call nothing.

#include "appkit/NSEvent.h"

#include <string>
#include <vector>

namespace appkit {

struct NSRange {
  NSUInteger location = 0;
  NSUInteger length = 0;
};
inline constexpr NSUInteger NSNotFound = 0x7FFFFFFFFFFFFFFFUL;
inline NSRange NSMakeRange(NSUInteger location, NSUInteger length) { return {location, length}; }

// A text with attributes; only the text is kept here.
class NSAttributedString : public NSObject {
public:
  NSAttributedString* initWithString(NSString* string);
  NSString* string() const { return m_string; }
  void dealloc() override;

private:
  NSString* m_string = nullptr; // retained
};

class NSTextInputClient {
public:
  virtual ~NSTextInputClient() = default;
  // string: an NSString or an NSAttributedString.
  virtual void insertText_replacementRange(NSObject* string, NSRange replacementRange) = 0;
  virtual void setMarkedText_selectedRange_replacementRange(NSObject* string, NSRange selectedRange,
                                                            NSRange replacementRange) = 0;
  virtual void unmarkText() = 0;
  virtual BOOL hasMarkedText() = 0;
  virtual NSRange markedRange() = 0;
  virtual NSRange selectedRange() = 0;
  // The selector's name, "moveLeft:" for moveLeft:.
  virtual void doCommandBySelector(const char* selector) = 0;
  virtual NSRect firstRectForCharacterRange_actualRange(NSRange range, NSRange* actualRange) = 0;
  virtual NSUInteger characterIndexForPoint(NSPoint) { return 0; }

  // The input system's pass over the events, calling back this client.
  void interpretKeyEvents(const std::vector<NSEvent*>& events);
};

// The editing command bound to a key (the first unit of
// charactersIgnoringModifiers and the modifier flags); null when none.
const char* NSKeyBindingSelector(char16_t key, NSEventModifierFlags flags);

// The text of an NSString or an NSAttributedString as UTF-8; empty otherwise.
std::string NSTextInputStringText(NSObject* string);

} // namespace appkit
