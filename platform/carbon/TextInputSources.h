#pragma once
// Carbon stand-in: the current keyboard input source and key translation.
//
// The keyboard layout is a table of what each virtual key (0 to 127) types
// without modifiers and with Shift. The window-server driver sets it from the
// server's keymap; until then the US layout is in force. Every change of the
// layout raises a generation number, so that tables built from it can tell
// they are out of date.

#include <array>
#include <cstdint>

namespace carbon {

using UniChar = char16_t;
using UniCharCount = unsigned long;
using OSStatus = std::int32_t;
using UInt32 = std::uint32_t;

// What a virtual key types: units 0 mean nothing.
struct UCKeyboardLayout {
  std::array<UniChar, 128> plain{};
  std::array<UniChar, 128> shifted{};
};

class TISInputSource;
using TISInputSourceRef = TISInputSource*;

inline constexpr const char* kTISPropertyUnicodeKeyLayoutData = "TISPropertyUnicodeKeyLayoutData";

// A reference the caller releases with TISRelease (CFRelease on macOS).
TISInputSourceRef TISCopyCurrentKeyboardInputSource();
void TISRelease(TISInputSourceRef source);
// For kTISPropertyUnicodeKeyLayoutData: the source's UCKeyboardLayout, owned
// by the source; null for other properties or without layout.
const void* TISGetInputSourceProperty(TISInputSourceRef source, const char* property);

std::uint8_t LMGetKbdType();

enum : std::uint16_t { kUCKeyActionDown = 0, kUCKeyActionUp = 1, kUCKeyActionAutoKey = 2, kUCKeyActionDisplay = 3 };
enum : UInt32 { kUCKeyTranslateNoDeadKeysBit = 0, kUCKeyTranslateNoDeadKeysMask = 1 };
inline constexpr UInt32 kUCShiftKeyModifier = 0x02; // (shiftKey >> 8) & 0xFF
inline constexpr OSStatus kUCOutputBufferTooSmall = -25340;
inline constexpr OSStatus paramErr = -50;

// What the key types with the modifiers (only Shift is known here); no dead
// keys are reported. 0, or paramErr for a key of 128 and above.
OSStatus UCKeyTranslate(const UCKeyboardLayout* layout, std::uint16_t virtualKeyCode, std::uint16_t keyAction,
                        UInt32 modifierKeyState, UInt32 keyboardType, UInt32 keyTranslateOptions,
                        UInt32* deadKeyState, UniCharCount maxStringLength, UniCharCount* actualStringLength,
                        UniChar* unicodeString);

namespace DETAIL {
// The US layout.
const UCKeyboardLayout& usKeyboardLayout();
// Replaces the current layout; raises the generation.
void setCurrentKeyboardLayout(const UCKeyboardLayout& layout);
// Drops the layout: input sources then have no layout data.
void clearCurrentKeyboardLayout();
unsigned keyboardLayoutGeneration();
} // namespace DETAIL

} // namespace carbon
