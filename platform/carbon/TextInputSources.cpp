/*
 * Keeps one process-wide keyboard layout behind a mutex and translates virtual keys with it. An
 * input source takes a copy of the layout when it is created, its property call hands out a
 * pointer to that copy, and UCKeyTranslate looks keys up in it without touching the shared state.
 * Setting or clearing the layout raises the generation under the same lock.
 */
#include "carbon/TextInputSources.h"

#include <cstring>
#include <mutex>
#include <optional>

namespace carbon {

class TISInputSource {
public:
  // Later layout changes do not reach this copy. It is empty if the layout had been cleared when
  // the source was made.
  std::optional<UCKeyboardLayout> layout;
};

namespace {

std::mutex s_mutex;
std::optional<UCKeyboardLayout> s_layout;
// Tells "not set yet", where the US layout applies, from "cleared", where s_layout is empty on
// purpose.
bool s_layoutSet = false;
unsigned s_generation = 1;

UCKeyboardLayout makeUS() {
  UCKeyboardLayout l;
  // Virtual key positions of the ANSI keyboard: plain and shifted characters.
  struct Key {
    int code;
    char plain, shifted;
  };
  // Codes follow key positions, not character order: 22 types 6 and 23 types 5. Codes listed
  // neither here nor below keep unit 0 and type nothing.
  static const Key keys[] = {
      {0, 'a', 'A'},   {1, 's', 'S'},   {2, 'd', 'D'},   {3, 'f', 'F'},   {4, 'h', 'H'},   {5, 'g', 'G'},
      {6, 'z', 'Z'},   {7, 'x', 'X'},   {8, 'c', 'C'},   {9, 'v', 'V'},   {10, '<', '>'},  {11, 'b', 'B'},
      {12, 'q', 'Q'},  {13, 'w', 'W'},  {14, 'e', 'E'},  {15, 'r', 'R'},  {16, 'y', 'Y'},  {17, 't', 'T'},
      {18, '1', '!'},  {19, '2', '@'},  {20, '3', '#'},  {21, '4', '$'},  {22, '6', '^'},  {23, '5', '%'},
      {24, '=', '+'},  {25, '9', '('},  {26, '7', '&'},  {27, '-', '_'},  {28, '8', '*'},  {29, '0', ')'},
      {30, ']', '}'},  {31, 'o', 'O'},  {32, 'u', 'U'},  {33, '[', '{'},  {34, 'i', 'I'},  {35, 'p', 'P'},
      {37, 'l', 'L'},  {38, 'j', 'J'},  {39, '\'', '"'}, {40, 'k', 'K'},  {41, ';', ':'},  {42, '\\', '|'},
      {43, ',', '<'},  {44, '/', '?'},  {45, 'n', 'N'},  {46, 'm', 'M'},  {47, '.', '>'},  {49, ' ', ' '},
      {50, '`', '~'},  {65, '.', '.'},  {67, '*', '*'},  {69, '+', '+'},  {75, '/', '/'},  {78, '-', '-'},
      {81, '=', '='},  {82, '0', '0'},  {83, '1', '1'},  {84, '2', '2'},  {85, '3', '3'},  {86, '4', '4'},
      {87, '5', '5'},  {88, '6', '6'},  {89, '7', '7'},  {91, '8', '8'},  {92, '9', '9'},
  };
  for (const Key& k : keys) {
    l.plain[static_cast<std::size_t>(k.code)] = static_cast<UniChar>(k.plain);
    l.shifted[static_cast<std::size_t>(k.code)] = static_cast<UniChar>(k.shifted);
  }
  // Return, Tab, Backspace, Escape, keypad Enter.
  for (auto [code, c] : {std::pair{36, 13}, {48, 9}, {51, 8}, {53, 27}, {76, 3}}) {
    // These keys give the same control character with and without Shift.
    l.plain[static_cast<std::size_t>(code)] = static_cast<UniChar>(c);
    l.shifted[static_cast<std::size_t>(code)] = static_cast<UniChar>(c);
  }
  return l;
}

} // namespace

TISInputSourceRef TISCopyCurrentKeyboardInputSource() {
  std::lock_guard<std::mutex> lock(s_mutex);
  auto* s = new TISInputSource;
  // usKeyboardLayout does not take s_mutex, so calling it with the lock held cannot deadlock.
  if (!s_layoutSet) s->layout = DETAIL::usKeyboardLayout();
  else s->layout = s_layout;
  return s;
}

void TISRelease(TISInputSourceRef source) { delete source; }

const void* TISGetInputSourceProperty(TISInputSourceRef source, const char* property) {
  if (!source || !property || std::strcmp(property, kTISPropertyUnicodeKeyLayoutData) != 0) return nullptr;
  // The pointer leads into the source and is invalid after TISRelease.
  return source->layout ? &*source->layout : nullptr;
}

std::uint8_t LMGetKbdType() { return 40; } // an ANSI keyboard

OSStatus UCKeyTranslate(const UCKeyboardLayout* layout, std::uint16_t key, std::uint16_t, UInt32 modifiers, UInt32,
                        UInt32, UInt32* deadKeyState, UniCharCount maxLength, UniCharCount* actualLength,
                        UniChar* out) {
  // Cleared before the checks, so the error returns report a length of 0 too.
  if (actualLength) *actualLength = 0;
  if (deadKeyState) *deadKeyState = 0;
  if (!layout || key >= 128 || !out) return paramErr;
  // Key 0 gives 'a' in the US layout, and 'A' with modifiers 0x02. Other modifier bits are
  // ignored.
  UniChar c = (modifiers & kUCShiftKeyModifier) ? layout->shifted[key] : layout->plain[key];
  // A key that types nothing is a success with length 0, even when the buffer has no room.
  if (c == 0) return 0;
  if (maxLength < 1) return kUCOutputBufferTooSmall;
  out[0] = c;
  if (actualLength) *actualLength = 1;
  return 0;
}

namespace DETAIL {

const UCKeyboardLayout& usKeyboardLayout() {
  static const UCKeyboardLayout us = makeUS();
  return us;
}

void setCurrentKeyboardLayout(const UCKeyboardLayout& layout) {
  std::lock_guard<std::mutex> lock(s_mutex);
  s_layout = layout;
  s_layoutSet = true;
  ++s_generation;
}

void clearCurrentKeyboardLayout() {
  std::lock_guard<std::mutex> lock(s_mutex);
  s_layout.reset();
  // The flag stays true although the layout is gone; false would bring the US layout back.
  s_layoutSet = true;
  ++s_generation;
}

unsigned keyboardLayoutGeneration() {
  std::lock_guard<std::mutex> lock(s_mutex);
  return s_generation;
}

} // namespace DETAIL

} // namespace carbon
