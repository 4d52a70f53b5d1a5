#pragma once
// The framework's event ids and the modifier bits of mouse, key and drag
// records. Ids 1200-1299 are the command range and 1300-1399 the drag range;
// routing tests the ranges, not single ids.

namespace QZ::UIA {

inline constexpr unsigned EVENT_TIMER = 2;

inline constexpr unsigned EVENT_MOUSE_BUTTON = 1000;
inline constexpr unsigned EVENT_MOUSE_DRAG = 1001;
inline constexpr unsigned EVENT_MOUSE_MOVE = 1002;
inline constexpr unsigned EVENT_MOUSE_WHEEL = 1003;
inline constexpr unsigned EVENT_MOUSE_ENTER = 1004;
inline constexpr unsigned EVENT_MOUSE_EXIT = 1005;
inline constexpr unsigned EVENT_MOUSE_RELATIVE = 1006;

inline constexpr unsigned EVENT_KEY_DOWN = 1100;
inline constexpr unsigned EVENT_KEY_UP = 1101;
inline constexpr unsigned EVENT_KEY_TEXT = 1102;
inline constexpr unsigned EVENT_KEY_MODIFIERS = 1103;
inline constexpr unsigned EVENT_KEY_MARKED_TEXT = 1104;
inline constexpr unsigned EVENT_KEY_COMMAND = 1105;

inline constexpr unsigned EVENT_COMMAND = 1200;
inline constexpr unsigned EVENT_COMMAND_VALIDATE = 1201;
inline constexpr unsigned EVENT_MENU_WILL_OPEN = 1202;

inline constexpr unsigned EVENT_DRAG_REQUEST = 1300;
inline constexpr unsigned EVENT_DRAG_DROP = 1301;
inline constexpr unsigned EVENT_DRAG_LEAVE = 1303;
inline constexpr unsigned EVENT_DRAG_FINISHED = 1304;

inline constexpr unsigned EVENT_APP_ACTIVATED = 10000;
inline constexpr unsigned EVENT_APP_DEACTIVATED = 10001;
inline constexpr unsigned EVENT_APP_QUERY_QUIT = 10002;
inline constexpr unsigned EVENT_APP_OPEN_FILE = 10003;
inline constexpr unsigned EVENT_APP_DISPLAYS_CHANGED = 10005;
inline constexpr unsigned EVENT_APP_OPEN_URL = 10006;
// The connection to the display is gone (Linux: the X server ended, the
// window was killed, the session logged out). Nothing can be drawn any more;
// an application that handles it ends the program itself (postQuit), else
// the program ends at once with a non-zero status.
inline constexpr unsigned EVENT_APP_DISPLAY_LOST = 10007;

inline constexpr unsigned EVENT_WINDOW_CREATED = 1000000;
inline constexpr unsigned EVENT_WINDOW_DESTROYED = 1000001;
inline constexpr unsigned EVENT_WINDOW_PAINT = 1000002;
inline constexpr unsigned EVENT_WINDOW_SIZE = 1000003;
inline constexpr unsigned EVENT_WINDOW_MOVE = 1000004;
inline constexpr unsigned EVENT_WINDOW_BECAME_MAIN = 1000005;
inline constexpr unsigned EVENT_WINDOW_RESIGNED_MAIN = 1000006;
inline constexpr unsigned EVENT_WINDOW_RESIGNED_KEY = 1000007;
inline constexpr unsigned EVENT_WINDOW_BECAME_KEY = 1000008;
inline constexpr unsigned EVENT_WINDOW_FOCUS_LOST = 1000009;
inline constexpr unsigned EVENT_WINDOW_SIZING = 1000010;
inline constexpr unsigned EVENT_WINDOW_QUERY_IDEAL_SIZE = 1000011;
inline constexpr unsigned EVENT_WINDOW_QUERY_CLOSE = 1000012;
inline constexpr unsigned EVENT_WINDOW_SHOW = 1000013;
inline constexpr unsigned EVENT_WINDOW_BACKING_SCALE = 1000015;

inline constexpr unsigned EVENT_COMMAND_FIRST = 1200;
inline constexpr unsigned EVENT_COMMAND_LAST = 1299;
inline constexpr unsigned EVENT_DRAG_FIRST = 1300;
inline constexpr unsigned EVENT_DRAG_LAST = 1399;
inline constexpr bool isCommandEvent(unsigned id) { return id >= EVENT_COMMAND_FIRST && id <= EVENT_COMMAND_LAST; }
inline constexpr bool isDragEvent(unsigned id) { return id >= EVENT_DRAG_FIRST && id <= EVENT_DRAG_LAST; }

// Modifier bits.
inline constexpr unsigned MODIFIER_CAPS_LOCK = 0x02000000;
inline constexpr unsigned MODIFIER_SHIFT = 0x10000000;
inline constexpr unsigned MODIFIER_COMMAND = 0x20000000;
inline constexpr unsigned MODIFIER_CONTROL = 0x40000000;
inline constexpr unsigned MODIFIER_OPTION = 0x80000000;

} // namespace QZ::UIA
