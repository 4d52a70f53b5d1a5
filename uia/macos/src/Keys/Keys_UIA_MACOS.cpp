// The keyboard tables, the conversion of key events to framework keys and
// the modifier keys held now.

#include "macos/src/Keys/Keys_UIA_MACOS.h"

#include <uia/EventIds.h>
#include <uia/InputState.h>
#include <uia/Keys.h>

#include "carbon/TextInputSources.h"

#include <utf8proc.h>

#include <cctype>

namespace QZ::UIA {

using namespace appkit;

namespace DETAIL {

// Framework key by virtual key code, as the current keyboard layout has it; 0 where no key is
// known.
std::array<unsigned, 256> Keys::s_VKeyToUIA{};
// The layout-independent key, filled from the fixed entries alone: virtual key 0 is 'A' here
// whatever the layout types.
std::array<unsigned, 256> Keys::s_VKeyToUIAScan{};
bool Keys::s_bInit = false;

namespace {

// The generation of the keyboard layout the layout table was filled from.
unsigned s_layoutGeneration = 0;

// One row of the fixed table. The scan column is always written; a layout of 0 leaves the key to
// fillFromLayout.
struct Fixed {
  unsigned vkey;
  unsigned layout; // 0: from the keyboard layout
  unsigned scan;
};

const std::vector<Fixed>& fixedEntries() {
  static const std::vector<Fixed> table = [] {
    std::vector<Fixed> t;
    // The position in this array is the virtual key code: 0 is 'A', 10 is '~' and 17 is 'T'.
    const char letters[] = {'A', 'S', 'D', 'F', 'H', 'G', 'Z', 'X', 'C', 'V', '~', 'B', 'Q', 'W', 'E', 'R', 'Y', 'T'};
    for (unsigned k = 0; k <= 17; ++k) t.push_back({k, 0, static_cast<unsigned>(letters[k])});
    // Digits are fixed in both columns, so key 18 is '1' even on a layout whose unshifted top row
    // types other characters.
    const unsigned digitKeys[] = {18, 19, 20, 21, 23, 22, 26, 28, 25, 29};
    const char digits[] = "1234567890";
    for (int i = 0; i < 10; ++i) t.push_back({digitKeys[i], unsigned(digits[i]), unsigned(digits[i])});
    const unsigned punctKeys[] = {24, 27, 30, 33, 39, 41, 42, 43, 44, 47};
    const char punct[] = {'=', '-', ']', '[', '"', ';', '\\', ',', '/', '.'};
    for (int i = 0; i < 10; ++i) t.push_back({punctKeys[i], 0, static_cast<unsigned>(punct[i])});
    const unsigned letterKeys[] = {31, 32, 34, 35, 37, 38, 40, 45, 46};
    const char more[] = {'O', 'U', 'I', 'P', 'L', 'J', 'K', 'N', 'M'};
    for (int i = 0; i < 9; ++i) t.push_back({letterKeys[i], 0, static_cast<unsigned>(more[i])});
    t.push_back({49, 0, 32});
    // These pairs use the same codes that convertKeyEventToUIA gives for the characters: key 36
    // (Return) is 5 and key 126 (up arrow) is 14.
    for (auto [k, c] : {std::pair{36u, 5u}, {48u, 3u}, {51u, 2u}, {53u, 1u}, {71u, 18u}, {115u, 10u}, {119u, 11u},
                        {116u, 12u}, {121u, 13u}, {117u, 9u}, {126u, 14u}, {125u, 15u}, {123u, 16u}, {124u, 17u}})
      t.push_back({k, c, c});
    const unsigned fkeys[] = {122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111};
    // F1 to F12 in order: key 122 becomes 0x10001 and key 111 becomes 0x1000C.
    for (unsigned i = 0; i < 12; ++i) t.push_back({fkeys[i], 0x10001 + i, 0x10001 + i});
    for (auto [k, c] : {std::pair{65u, unsigned(',')}, {67u, unsigned('*')}, {69u, unsigned('+')},
                        {75u, unsigned('/')}, {78u, unsigned('-')}, {81u, unsigned('=')}})
      t.push_back({k, COCOA::kKeyKeypad | c, COCOA::kKeyKeypad | c});
    t.push_back({76, COCOA::kKeyKeypad | 5, COCOA::kKeyKeypad | 5});
    // Virtual keys 82 to 89 are keypad 0 to 7. Code 90 lies between them and 8 and 9, which
    // therefore get rows of their own.
    for (unsigned i = 0; i < 8; ++i)
      t.push_back({82 + i, COCOA::kKeyKeypad | ('0' + i), COCOA::kKeyKeypad | ('0' + i)});
    t.push_back({91, COCOA::kKeyKeypad | '8', COCOA::kKeyKeypad | '8'});
    t.push_back({92, COCOA::kKeyKeypad | '9', COCOA::kKeyKeypad | '9'});
    return t;
  }();
  return table;
}

// The layout part of the layout table from the current keyboard layout.
void fillFromLayout() {
  carbon::TISInputSourceRef source = carbon::TISCopyCurrentKeyboardInputSource();
  // Noted even when the source has no layout data, or macOSToUIA would refill the tables on each
  // key.
  s_layoutGeneration = carbon::DETAIL::keyboardLayoutGeneration();
  const auto* layout =
      static_cast<const carbon::UCKeyboardLayout*>(carbon::TISGetInputSourceProperty(source, carbon::kTISPropertyUnicodeKeyLayoutData));
  if (layout) {
    for (unsigned k = 0; k < 128; ++k) {
      // A key the fixed table has already set keeps its value; the layout fills only the gaps.
      if (Keys::s_VKeyToUIA[k] != 0) continue;
      carbon::UniChar out[10];
      carbon::UniCharCount n = 0;
      carbon::UInt32 dead = 0;
      // Translated without modifiers or dead keys. Only a result of exactly one character above 31
      // is taken, so a key that types nothing or several characters stays 0. A key that types 'q'
      // is stored as 'Q'.
      if (carbon::UCKeyTranslate(layout, static_cast<std::uint16_t>(k), carbon::kUCKeyActionDisplay, 0,
                                 carbon::LMGetKbdType(), carbon::kUCKeyTranslateNoDeadKeysMask, &dead, 10, &n,
                                 out) != 0 ||
          n != 1 || out[0] <= 31)
        continue;
      Keys::s_VKeyToUIA[k] = static_cast<unsigned>(utf8proc_toupper(out[0]));
    }
  }
  carbon::TISRelease(source);
}

void fillTables() {
  // Must be zeroed first: fillFromLayout skips keys that are not 0, so the previous layout's
  // letters would otherwise stay.
  Keys::s_VKeyToUIA.fill(0);
  Keys::s_VKeyToUIAScan.fill(0);
  for (const Fixed& f : fixedEntries()) {
    if (f.layout) Keys::s_VKeyToUIA[f.vkey] = f.layout;
    Keys::s_VKeyToUIAScan[f.vkey] = f.scan;
  }
  fillFromLayout();
}

} // namespace

bool Keys::init() {
  if (s_bInit) return true;
  fillTables();
  s_bInit = true;
  return true;
}

void Keys::deInit() {}

// Returns the key by the current layout and sets layoutIndependent to the fixed one. A code of 256
// or more gives 0 for both.
unsigned Keys::macOSToUIA(unsigned virtualKey, unsigned& layoutIndependent) {
  if (virtualKey >= 256) {
    layoutIndependent = 0;
    return 0;
  }
  // The window server tells a new keyboard layout (on Linux, the X server's
  // keymap arrives after start-up): the layout part follows it.
  if (s_bInit && s_layoutGeneration != carbon::DETAIL::keyboardLayoutGeneration()) fillTables();
  layoutIndependent = s_VKeyToUIAScan[virtualKey];
  return s_VKeyToUIA[virtualKey];
}

} // namespace DETAIL

namespace COCOA {

unsigned modifiersFromFlags(NSEventModifierFlags f) {
  unsigned m = 0;
  if (f & NSEventModifierFlagCapsLock) m |= MODIFIER_CAPS_LOCK;
  if (f & NSEventModifierFlagShift) m |= MODIFIER_SHIFT;
  if (f & NSEventModifierFlagControl) m |= MODIFIER_CONTROL;
  if (f & NSEventModifierFlagOption) m |= MODIFIER_OPTION;
  if (f & NSEventModifierFlagCommand) m |= MODIFIER_COMMAND;
  return m;
}

// Works from the event's character first and from its key code second. Command with the A key
// yields 'A' with the Command bit, and base 'A' from the fixed table. When the event does not have
// exactly one character, as with a dead key, the key holds only modifier bits, base is 0 and
// special stays true.
unsigned convertKeyEventToUIA(NSEvent* e, unsigned* base, bool& special) {
  special = true;
  unsigned b = 0;
  unsigned key = 0;
  NSString* chars = e->charactersIgnoringModifiers();
  if (chars->length() == 1) {
    char16_t c = chars->characterAtIndex(0);
    switch (c) {
    case 0xF700: key = 14; break;
    case 0xF701: key = 15; break;
    case 0xF702: key = 16; break;
    case 0xF703: key = 17; break;
    case 0xF727: key = 8; break;
    case 0xF728: key = 9; break;
    case 0xF729: key = 10; break;
    case 0xF72B: key = 11; break;
    case 0xF72C: key = 12; break;
    case 0xF72D: key = 13; break;
    case 0xF739: key = 18; break;
    case 8:
    case 127: key = 2; break;
    // Shift+Tab arrives as character 25 and gets the Tab code too; the Shift bit tells them apart.
    // Tab and Return are not special, since they can enter text.
    case 9:
    case 25:
      key = 3;
      special = false;
      break;
    case 13:
      key = 5;
      special = false;
      break;
    case 27: key = 1; break;
    default:
      if (c >= 0xF704 && c <= 0xF70F) {
        // AppKit numbers F1 to F12 from 0xF704, so 0xF704 becomes 0x10001 and 0xF70F becomes
        // 0x1000C.
        key = 0x10001 + (c - 0xF704);
        break;
      }
      if (e->keyCode() < 256) key = DETAIL::Keys::macOSToUIA(e->keyCode(), b);
      // Without a table entry an ASCII character stands for itself in upper case; another
      // character leaves the key 0.
      if (key == 0) key = c <= 127 ? static_cast<unsigned>(std::toupper(c)) : 0;
      // 0xF700 to 0xF8FF are AppKit's codes for function keys, not text, so such a key remains
      // special.
      if (c > 31 && !(c >= 0xF700 && c <= 0xF8FF)) special = false;
      // This branch returns by itself because its base comes from the fixed table; the cases above
      // use the key itself as base.
      if (base) *base = b;
      return key | modifiersFromFlags(e->modifierFlags());
    }
    b = key;
  }
  if (base) *base = b;
  return key | modifiersFromFlags(e->modifierFlags());
}

} // namespace COCOA

unsigned InputState::getSyncModifierKeys() { return COCOA::modifiersFromFlags(NSEvent::modifierFlags_()); }

} // namespace QZ::UIA
