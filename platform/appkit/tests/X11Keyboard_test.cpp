// The X11 keyboard's tables: evdev codes to virtual key codes and the
// AppKit characters of keys without text.

#include <gtest/gtest.h>

#include "appkit/X11Keyboard.h"

#include <X11/keysym.h>

namespace {

using appkit::DETAIL::X11Keyboard;

// Both numbers name a key's position, so the keyboard layout plays no part. The argument is the
// evdev code, not the X keycode, which is 8 higher under evdev: X keycode 38 is passed as 30 and
// gives 0.
TEST(X11Keyboard, EvdevCodesMapToTheVirtualKeysOfTheirPositions) {
  struct Case {
    unsigned evdev;
    unsigned short vkey;
  };
  // 0 is a real virtual key, so a code with no counterpart gives 0xFFFF instead; 500 checks that a
  // large code does too. Left and right modifiers stay apart: 42 gives 56, 54 gives 60.
  const Case cases[] = {
      {30, 0},    {31, 1},    {16, 12},   {44, 6},    {2, 18},    {11, 29},   {12, 27},   {13, 24},
      {14, 51},   {15, 48},   {28, 36},   {1, 53},    {57, 49},   {41, 50},   {86, 10},   {59, 122},
      {68, 109},  {87, 103},  {88, 111},  {103, 126}, {108, 125}, {105, 123}, {106, 124}, {102, 115},
      {107, 119}, {104, 116}, {109, 121}, {111, 117}, {110, 114}, {96, 76},   {76, 87},   {82, 82},
      {73, 92},   {98, 75},   {55, 67},   {74, 78},   {78, 69},   {83, 65},   {117, 81},  {42, 56},
      {54, 60},   {29, 59},   {97, 62},   {56, 58},   {100, 61},  {125, 55},  {126, 54},  {58, 57},
      {120, 0xFFFF}, {500, 0xFFFF},
  };
  for (const Case& c : cases) EXPECT_EQ(X11Keyboard::virtualKeyForEvdev(c.evdev), c.vkey) << c.evdev;
}

TEST(X11Keyboard, KeysWithoutTextGiveAppKitsFunctionCharacters) {
  struct Case {
    unsigned sym;
    char16_t c;
  };
  // 0 means the key has no function character, as for XK_a. XK_BackSpace gives 0x7F, the ASCII
  // delete character, while XK_Delete gives 0xF728; Shift-Tab usually arrives as XK_ISO_Left_Tab,
  // hence 0x19.
  const Case cases[] = {
      {XK_F1, 0xF704},     {XK_F12, 0xF70F},     {XK_Up, 0xF700},     {XK_Down, 0xF701},  {XK_Left, 0xF702},
      {XK_Right, 0xF703},  {XK_KP_Left, 0xF702}, {XK_Insert, 0xF727}, {XK_Delete, 0xF728}, {XK_Home, 0xF729},
      {XK_End, 0xF72B},    {XK_Prior, 0xF72C},   {XK_Next, 0xF72D},   {XK_Clear, 0xF739}, {XK_BackSpace, 0x7F},
      {XK_KP_Enter, 0x03}, {XK_Return, 0x0D},    {XK_Tab, 0x09},      {XK_ISO_Left_Tab, 0x19},
      {XK_Escape, 0x1B},   {XK_a, 0},            {XK_KP_5, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(X11Keyboard::functionCharacter(c.sym), c.c) << c.sym;
}

TEST(X11Keyboard, XStateBitsBecomeModifierFlags) {
  using namespace appkit;
  // Several bits are set at once, so each must add its own flag: Mod4 gives Command, Mod1 below
  // gives Option.
  EXPECT_EQ(X11Keyboard::flagsOf(ShiftMask | Mod4Mask), NSEventModifierFlagShift | NSEventModifierFlagCommand);
  EXPECT_EQ(X11Keyboard::flagsOf(ControlMask | Mod1Mask | LockMask),
            NSEventModifierFlagControl | NSEventModifierFlagOption | NSEventModifierFlagCapsLock);
  EXPECT_EQ(X11Keyboard::flagsOf(Mod2Mask), 0u); // Num Lock is no modifier here
}

} // namespace
