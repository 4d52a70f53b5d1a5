#pragma once
// Key events to framework keys (the view's keyboard code uses these).

#include "appkit/NSEvent.h"

namespace QZ::UIA::COCOA {

// Bits of a framework key code besides the modifiers: a key of the numeric
// keypad, and a function key (F1 is kKeyFunction | 1).
inline constexpr unsigned kKeyKeypad = 0x800000;
inline constexpr unsigned kKeyFunction = 0x10000;

// The framework's modifier bits for AppKit's modifier flags.
unsigned modifiersFromFlags(appkit::NSEventModifierFlags flags);

// The framework key (with modifier bits) of a key event and its
// layout-independent base key; special: the key types no text.
unsigned convertKeyEventToUIA(appkit::NSEvent* e, unsigned* base, bool& special);

// The editing command of a selector name: {command, extend}; false when the
// selector is not an editing command of the framework.
bool keyCommandForSelector(const char* selector, int& command, bool& extend);

} // namespace QZ::UIA::COCOA
