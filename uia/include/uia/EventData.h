#pragma once
// The payload records of the framework's events (uia/EventIds.h). Records
// are plain structures; the id decides which one an event carries. Payloads
// that are a single value are passed as that value: a bool allow flag (ids
// 10002, 1000012, preset true), a GP::Point (1000011: the ideal client size,
// preset 0,0), a float (1000015: backing scale), a pointer to a file path
// (10003), a UTF-8 std::string (1102, 10006).

#include <uia/EventTarget.h>

#include <gp/Geometry.h>

#include <cstddef>
#include <string>

namespace QZ::UIA {

class HMenu;
class DeviceContext;

enum eMouseButton { eMouseButtonNone = 0, eMouseButtonLeft = 1, eMouseButtonRight = 2, eMouseButtonMiddle = 4 };
enum eMouseButtonState { eMouseButtonDown = 1, eMouseButtonUp = 2, eMouseButtonDoubleClick = 3 };

// Mouse records: view coordinates, origin top-left.
struct MouseEventData {
  GP::Point position;
  unsigned modifiers = 0;
};

struct MouseButtonEventData : MouseEventData {
  eMouseButton button = eMouseButtonNone;
  eMouseButtonState state = eMouseButtonDown;
};

// One event per axis; one notch is getDeltaUnit() delta units.
struct MouseWheelEventData : MouseEventData {
  int delta = 0;
  int axis = 0; // 0 horizontal, 1 vertical
  static constexpr int getDeltaUnit() { return 1000; }
};

// Id 1006.
struct MouseRelativeEventData : MouseEventData {
  double dx = 0;
  double dy = 0;
};

// Ids 1100 and 1101 (which reads the first two fields only).
struct KeyEventData {
  unsigned key = 0;     // the key code with the modifier bits
  unsigned baseKey = 0; // the key code without modifiers
  bool firstPress = true; // false for an automatic repeat
};

// Id 1103.
struct KeyModifiersEventData {
  unsigned modifiers = 0;
  unsigned keyCode = 0;
};

// Id 1104.
struct MarkedTextEventData {
  std::string text;
  std::size_t caret = 0;
};

// Id 1105.
struct KeyCommandEventData {
  enum eCommand {
    eLeft = 0,
    eRight = 1,
    eUp = 2,
    eDown = 3,
    eLineStart = 4,
    eLineEnd = 5,
    eDeleteForward = 8,
    eDeleteBackward = 9
  };
  int command = 0;
  bool extendSelection = false;
};

// Ids 1200-1202; 1201 and 1202 name the menu (1202 sends -1 as the command).
struct CommandEventData {
  int command = 0;
  HMenu* menu = nullptr;
};

// Id 1000002: the paint target and the dirty rectangle in view coordinates.
struct PaintEventData {
  DeviceContext* context = nullptr;
  double x = 0, y = 0, width = 0, height = 0;
};

// Id 1000010: the handler fills the limits and sets the flags.
struct SizeLimitsEventData {
  enum : unsigned { eMinimumSet = 0x1, eMaximumSet = 0x2 };
  unsigned flags = 0;
  int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
};

// The four-character command codes of the application menu.
inline constexpr int COMMAND_ABOUT = 0x61626F75;       // 'abou'
inline constexpr int COMMAND_PREFERENCES = 0x70726566; // 'pref'
inline constexpr int COMMAND_QUIT = 0x71756974;        // 'quit'

} // namespace QZ::UIA
