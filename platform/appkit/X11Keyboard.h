#pragma once
// The X11 driver's keyboard: X key events become AppKit key events through
// xkbcommon, with the keymap taken from the server.
//
// The key code minus 8 is the evdev code, mapped to the platform's virtual
// key codes; characters come from the keymap's active group
// (charactersIgnoringModifiers with Shift only; with Control or Command held,
// a key that types no Latin character there gives the one of another group,
// else of its US position, as key equivalents need under a Cyrillic or Greek
// layout); function, arrow and editing keys give the 0xF7xx
// characters, Backspace 0x7F, keypad Enter 0x03; a press of a key that is
// already down is a repeat (detectable auto-repeat); presses and releases
// of modifier keys become flags-changed events; dead keys and other compose
// sequences go through xkbcommon's compose tables for the locale and are
// marked on the events for the input system. The keymap's characters become
// the keyboard layout that key translation reports.

#include "appkit/NSEvent.h"

#include <X11/Xlib.h>

#include <memory>
#include <vector>

namespace appkit::DETAIL {

class X11Keyboard {
public:
  // Null when the server has no usable keyboard extension.
  static std::unique_ptr<X11Keyboard> create(Display* display);
  ~X11Keyboard();

  // The events of one key press or release for the window (autoreleased).
  std::vector<NSEvent*> translate(const XKeyEvent& event, NSWindow* window);
  // Takes keymap changes; true when the event was one.
  bool filter(const XEvent& event);

  // Modifier flags of an X state word.
  static NSEventModifierFlags flagsOf(unsigned state);
  // The virtual key code of an evdev code; 0xFFFF for none.
  static unsigned short virtualKeyForEvdev(unsigned code);
  // The AppKit character of a key symbol with no text of its own (function,
  // arrow and editing keys, Backspace, keypad Enter); 0 for others.
  static char16_t functionCharacter(unsigned keysym);

  // Whether the event is the menu key (F10 without modifiers).
  static bool opensMenu(NSEvent* event);

  struct Impl;

private:
  explicit X11Keyboard(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

} // namespace appkit::DETAIL
