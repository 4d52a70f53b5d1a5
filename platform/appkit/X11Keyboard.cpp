/*
 * Turns X key events into NSEvents with xkbcommon. create() loads the server's keymap and the
 * locale's compose table, filter() reloads the keymap when the server reports a change, and
 * translate() looks each key up in two states of that keymap: one with the event's modifiers for
 * what is typed, one with Shift alone for key equivalents. The set of held keys and the
 * composition so far carry over from one event to the next, so key events have to pass through
 * translate() in the order they arrived. Loading a keymap also publishes its characters as the
 * current keyboard layout.
 */
#include "appkit/X11Keyboard.h"

#include "carbon/TextInputSources.h"
#include "corefoundation/CFString.h"

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

namespace appkit::DETAIL {

namespace {

// Marks a code without a place on the ANSI keyboard. It lies above 127, so the range check in
// publishLayout() drops it as well.
constexpr unsigned short kNone = 0xFFFF;

// evdev code -> virtual key code of the ANSI keyboard.
const std::array<unsigned short, 128>& evdevTable() {
  // Built once, on first use. Codes missing from the pairs keep kNone, so a lookup never mistakes
  // them for virtual key 0, which is a real key.
  static const std::array<unsigned short, 128> table = [] {
    std::array<unsigned short, 128> t;
    t.fill(kNone);
    const std::pair<int, int> pairs[] = {
        {1, 53},   {2, 18},   {3, 19},   {4, 20},   {5, 21},   {6, 23},   {7, 22},   {8, 26},   {9, 28},
        {10, 25},  {11, 29},  {12, 27},  {13, 24},  {14, 51},  {15, 48},  {16, 12},  {17, 13},  {18, 14},
        {19, 15},  {20, 17},  {21, 16},  {22, 32},  {23, 34},  {24, 31},  {25, 35},  {26, 33},  {27, 30},
        {28, 36},  {29, 59},  {30, 0},   {31, 1},   {32, 2},   {33, 3},   {34, 5},   {35, 4},   {36, 38},
        {37, 40},  {38, 37},  {39, 41},  {40, 39},  {41, 50},  {42, 56},  {43, 42},  {44, 6},   {45, 7},
        {46, 8},   {47, 9},   {48, 11},  {49, 45},  {50, 46},  {51, 43},  {52, 47},  {53, 44},  {54, 60},
        {55, 67},  {56, 58},  {57, 49},  {58, 57},  {59, 122}, {60, 120}, {61, 99},  {62, 118}, {63, 96},
        {64, 97},  {65, 98},  {66, 100}, {67, 101}, {68, 109}, {69, 71},  {71, 89},  {72, 91},  {73, 92},
        {74, 78},  {75, 86},  {76, 87},  {77, 88},  {78, 69},  {79, 83},  {80, 84},  {81, 85},  {82, 82},
        {83, 65},  {86, 10},  {87, 103}, {88, 111}, {96, 76},  {97, 62},  {98, 75},  {100, 61}, {102, 115},
        {103, 126}, {104, 116}, {105, 123}, {106, 124}, {107, 119}, {108, 125}, {109, 121}, {110, 114},
        {111, 117}, {117, 81}, {121, 65}, {125, 55}, {126, 54},
    };
    for (auto [e, v] : pairs) t[static_cast<size_t>(e)] = static_cast<unsigned short>(v);
    return t;
  }();
  return table;
}

// The flag a modifier key changes; 0 for other keys.
NSEventModifierFlags modifierKeyFlag(xkb_keysym_t sym) {
  switch (sym) {
  case XKB_KEY_Shift_L:
  case XKB_KEY_Shift_R: return NSEventModifierFlagShift;
  case XKB_KEY_Control_L:
  case XKB_KEY_Control_R: return NSEventModifierFlagControl;
  case XKB_KEY_Alt_L:
  case XKB_KEY_Alt_R:
  case XKB_KEY_Meta_L:
  case XKB_KEY_Meta_R:
  case XKB_KEY_ISO_Level3_Shift: return NSEventModifierFlagOption;
  case XKB_KEY_Super_L:
  case XKB_KEY_Super_R: return NSEventModifierFlagCommand;
  case XKB_KEY_Caps_Lock: return NSEventModifierFlagCapsLock;
  default: return 0;
  }
}

// What a dead key shows while it composes.
std::string deadKeyText(xkb_keysym_t sym) {
  switch (sym) {
  case XKB_KEY_dead_grave: return "`";
  case XKB_KEY_dead_acute: return "\xC2\xB4";
  case XKB_KEY_dead_circumflex: return "^";
  case XKB_KEY_dead_tilde: return "~";
  case XKB_KEY_dead_macron: return "\xC2\xAF";
  case XKB_KEY_dead_breve: return "\xCB\x98";
  case XKB_KEY_dead_abovedot: return "\xCB\x99";
  case XKB_KEY_dead_diaeresis: return "\xC2\xA8";
  case XKB_KEY_dead_abovering: return "\xCB\x9A";
  case XKB_KEY_dead_doubleacute: return "\xCB\x9D";
  case XKB_KEY_dead_caron: return "\xCB\x87";
  case XKB_KEY_dead_cedilla: return "\xC2\xB8";
  case XKB_KEY_dead_ogonek: return "\xCB\x9B";
  default: {
    // The count includes the terminating zero, so 1 or less means no text. An ordinary key inside
    // a sequence shows its own character here; a key without one, such as Compose, shows nothing.
    char buf[8] = {};
    int n = xkb_keysym_to_utf8(sym, buf, sizeof buf);
    return n > 1 ? std::string(buf) : std::string();
  }
  }
}

std::string utf8Of(char16_t c) {
  std::string s;
  corefoundation::DETAIL::appendUtf8(s, c);
  return s;
}

} // namespace

// Owns the xkbcommon objects; the display and its connection are borrowed. create() destroys a
// half-built one when a step fails, so the destructor has to accept null pointers.
struct X11Keyboard::Impl {
  Display* dpy = nullptr;
  xcb_connection_t* conn = nullptr;
  std::int32_t device = -1;
  xkb_context* ctx = nullptr;
  xkb_keymap* keymap = nullptr;
  xkb_state* state = nullptr;      // the event's modifiers
  xkb_state* shiftState = nullptr; // Shift only
  xkb_compose_table* composeTable = nullptr;
  xkb_compose_state* compose = nullptr;
  std::string composing; // what the composition so far shows
  // X keycodes pressed and not yet released; a press of one already in the set is a repeat.
  std::set<unsigned> down;
  int xkbEventBase = 0;

  ~Impl() {
    dropKeymap();
    if (compose) xkb_compose_state_unref(compose);
    if (composeTable) xkb_compose_table_unref(composeTable);
    if (ctx) xkb_context_unref(ctx);
  }

  void dropKeymap() {
    if (state) xkb_state_unref(state);
    if (shiftState) xkb_state_unref(shiftState);
    if (keymap) xkb_keymap_unref(keymap);
    state = shiftState = nullptr;
    keymap = nullptr;
  }

  bool loadKeymap() {
    // The new keymap is built before the old one is dropped, so a failure leaves the keyboard
    // working as it was. The fresh states start without modifiers, which does no harm because
    // translate() sets both for each event.
    xkb_keymap* k = xkb_x11_keymap_new_from_device(ctx, conn, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!k) return false;
    dropKeymap();
    keymap = k;
    state = xkb_state_new(keymap);
    shiftState = xkb_state_new(keymap);
    publishLayout();
    return true;
  }

  // The keymap's characters of each virtual key, without modifiers and
  // with Shift, become the current keyboard layout.
  void publishLayout() {
    carbon::UCKeyboardLayout layout;
    const auto& table = evdevTable();
    for (unsigned e = 0; e < table.size(); ++e) {
      unsigned short v = table[e];
      if (v >= 128) continue;
      for (int level = 0; level < 2; ++level) {
        const xkb_keysym_t* syms = nullptr;
        // X keycodes are evdev codes plus 8. Just the first group is read, with level 0 taken as
        // the plain character and level 1 as the shifted one.
        int n = xkb_keymap_key_get_syms_by_level(keymap, e + 8, 0, static_cast<xkb_level_index_t>(level), &syms);
        if (n != 1) continue;
        std::uint32_t c = xkb_keysym_to_utf32(syms[0]);
        // Zero means the keysym has no character, as with arrows and dead keys; anything above
        // 0xFFFF would not fit one char16_t.
        if (c == 0 || c > 0xFFFF) continue;
        (level == 0 ? layout.plain : layout.shifted)[v] = static_cast<char16_t>(c);
      }
    }
    carbon::DETAIL::setCurrentKeyboardLayout(layout);
  }

  void loadCompose() {
    // The usual order of precedence for the character type locale; a variable set to an empty
    // string counts as unset.
    const char* locale = std::getenv("LC_ALL");
    if (!locale || !*locale) locale = std::getenv("LC_CTYPE");
    if (!locale || !*locale) locale = std::getenv("LANG");
    // The plain C locale's table is Latin-1; the UTF-8 one serves it.
    if (!locale || !*locale || std::strcmp(locale, "C") == 0 || std::strcmp(locale, "POSIX") == 0) locale = "C.UTF-8";
    // A locale whose compose file is not UTF-8 (de_DE.ISO-8859-1) makes
    // xkbcommon complain of every line it cannot take; the table works
    // without them, so its complaints are not shown.
    enum xkb_log_level level = xkb_context_get_log_level(ctx);
    xkb_context_set_log_level(ctx, XKB_LOG_LEVEL_CRITICAL);
    composeTable = xkb_compose_table_new_from_locale(ctx, locale, XKB_COMPOSE_COMPILE_NO_FLAGS);
    // If this fails too, compose stays null and translate() passes keys through without composing
    // them.
    if (!composeTable) composeTable = xkb_compose_table_new_from_locale(ctx, "en_US.UTF-8", XKB_COMPOSE_COMPILE_NO_FLAGS);
    xkb_context_set_log_level(ctx, level);
    if (composeTable) compose = xkb_compose_state_new(composeTable, XKB_COMPOSE_STATE_NO_FLAGS);
  }

  void setMods(xkb_state* s, unsigned mods, unsigned group) {
    // The low 8 bits of an X state are the modifiers; the bits above them are mouse buttons and
    // the group. All modifiers go in as held down, Lock included, and the group as the locked
    // layout. The call replaces the whole state, so nothing stays from the event before.
    xkb_state_update_mask(s, mods & 0xFF, 0, 0, 0, 0, group);
  }

  // What the key types with Shift (as the event has it) in the first other
  // group of the keymap that gives a Latin-1 character there, else at its
  // position on the US layout; empty when neither has one. Leaves
  // shiftState at the active group.
  std::string latinOf(xkb_keycode_t key, unsigned mods, unsigned active, unsigned short vkey) {
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap, key);
    std::string found;
    for (xkb_layout_index_t l = 0; l < layouts && found.empty(); ++l) {
      // The caller has already found that the active group gives no Latin character.
      if (l == active) continue;
      setMods(shiftState, mods & ShiftMask, l);
      std::uint32_t c = xkb_keysym_to_utf32(xkb_state_key_get_one_sym(shiftState, key));
      if (isLatin(c)) found = utf8Of(static_cast<char16_t>(c));
    }
    setMods(shiftState, mods & ShiftMask, active);
    // Keys without an ANSI position carry made-up codes of 128 and up, which have no entry on the
    // US layout.
    if (found.empty() && vkey < 128) {
      const carbon::UCKeyboardLayout& us = carbon::DETAIL::usKeyboardLayout();
      char16_t c = (mods & ShiftMask ? us.shifted : us.plain)[vkey];
      if (isLatin(c)) found = utf8Of(c);
    }
    return found;
  }

  // A printable character of Latin-1 (space aside: every layout has it).
  static bool isLatin(std::uint32_t c) { return (c > 0x20 && c < 0x7F) || (c >= 0xA0 && c <= 0xFF); }
};

X11Keyboard::X11Keyboard(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
X11Keyboard::~X11Keyboard() = default;

std::unique_ptr<X11Keyboard> X11Keyboard::create(Display* dpy) {
  auto impl = std::make_unique<Impl>();
  impl->dpy = dpy;
  impl->conn = XGetXCBConnection(dpy);
  if (!impl->conn) return nullptr;
  std::uint8_t firstEvent = 0, firstError = 0;
  if (!xkb_x11_setup_xkb_extension(impl->conn, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                   XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &firstEvent, &firstError))
    return nullptr;
  impl->xkbEventBase = firstEvent;
  impl->device = xkb_x11_get_core_keyboard_device_id(impl->conn);
  if (impl->device < 0) return nullptr;
  impl->ctx = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (!impl->ctx || !impl->loadKeymap()) return nullptr;
  // A missing compose table does not make create() fail, unlike a missing keymap.
  impl->loadCompose();
  // Keymap changes arrive as XKB events.
  XkbSelectEvents(dpy, XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask,
                  XkbNewKeyboardNotifyMask | XkbMapNotifyMask);
  Bool supported = False;
  // Otherwise the server sends a release before each repeated press, which would take the key out
  // of the held set and make the repeat look like a new press.
  XkbSetDetectableAutoRepeat(dpy, True, &supported);
  return std::unique_ptr<X11Keyboard>(new X11Keyboard(std::move(impl)));
}

// Takes Mod1 as Option and Mod4 as Command. X reports the modifiers as they were just before the
// event, so a modifier key's own change is missing here and translate() adds it.
NSEventModifierFlags X11Keyboard::flagsOf(unsigned state) {
  NSEventModifierFlags f = 0;
  if (state & ShiftMask) f |= NSEventModifierFlagShift;
  if (state & ControlMask) f |= NSEventModifierFlagControl;
  if (state & Mod1Mask) f |= NSEventModifierFlagOption;
  if (state & Mod4Mask) f |= NSEventModifierFlagCommand;
  if (state & LockMask) f |= NSEventModifierFlagCapsLock;
  return f;
}

unsigned short X11Keyboard::virtualKeyForEvdev(unsigned code) {
  // For example, X keycode 24 is evdev code 16, which gives virtual key 12. Codes past the table
  // give kNone.
  return code < evdevTable().size() ? evdevTable()[code] : kNone;
}

// Maps keys that type no printable text to the character AppKit uses for them; 0 sends the caller
// to the ordinary text lookup. F1 gives 0xF704 and F12 gives 0xF704 + 11 = 0xF70F. Keypad keys
// share the values of their main counterparts, apart from Enter.
char16_t X11Keyboard::functionCharacter(unsigned sym) {
  if (sym >= XKB_KEY_F1 && sym <= XKB_KEY_F35) return static_cast<char16_t>(0xF704 + (sym - XKB_KEY_F1));
  switch (sym) {
  case XKB_KEY_Up:
  case XKB_KEY_KP_Up: return 0xF700;
  case XKB_KEY_Down:
  case XKB_KEY_KP_Down: return 0xF701;
  case XKB_KEY_Left:
  case XKB_KEY_KP_Left: return 0xF702;
  case XKB_KEY_Right:
  case XKB_KEY_KP_Right: return 0xF703;
  case XKB_KEY_Insert:
  case XKB_KEY_KP_Insert: return 0xF727;
  case XKB_KEY_Delete:
  case XKB_KEY_KP_Delete: return 0xF728;
  case XKB_KEY_Home:
  case XKB_KEY_KP_Home: return 0xF729;
  case XKB_KEY_End:
  case XKB_KEY_KP_End: return 0xF72B;
  case XKB_KEY_Prior:
  case XKB_KEY_KP_Prior: return 0xF72C;
  case XKB_KEY_Next:
  case XKB_KEY_KP_Next: return 0xF72D;
  case XKB_KEY_Clear:
  case XKB_KEY_KP_Begin: return 0xF739;
  case XKB_KEY_BackSpace: return 0x7F;
  case XKB_KEY_KP_Enter: return 0x03;
  case XKB_KEY_Return: return 0x0D;
  case XKB_KEY_Tab: return 0x09;
  case XKB_KEY_ISO_Left_Tab: return 0x19;
  case XKB_KEY_Escape: return 0x1B;
  default: return 0;
  }
}

bool X11Keyboard::opensMenu(NSEvent* e) {
  // Caps Lock and the Function flag are left out on purpose: translate() sets Function on the very
  // key tested for here.
  constexpr NSEventModifierFlags mods =
      NSEventModifierFlagShift | NSEventModifierFlagControl | NSEventModifierFlagOption | NSEventModifierFlagCommand;
  if (!e || (e->type() != NSEventTypeKeyDown && e->type() != NSEventTypeKeyUp) || (e->modifierFlags() & mods))
    return false;
  const std::u16string& u = e->charactersIgnoringModifiers()->units();
  // 0xF70D is F10: 0xF704 + 9 in functionCharacter().
  return u.size() == 1 && u[0] == 0xF70D;
}

bool X11Keyboard::filter(const XEvent& ev) {
  Impl& k = *m_impl;
  bool mapping = ev.type == MappingNotify;
  // All XKB events share a single event type; the kind is in xkb_type. Kinds other than these two
  // are left to the caller.
  if (!mapping && ev.type == k.xkbEventBase) {
    int xkbType = reinterpret_cast<const XkbAnyEvent&>(ev).xkb_type;
    mapping = xkbType == XkbNewKeyboardNotify || xkbType == XkbMapNotify;
  }
  if (!mapping) return false;
  if (ev.type == MappingNotify) {
    // Xlib wants a pointer it may write through, and the event is const, so it gets a copy.
    XMappingEvent m = ev.xmapping;
    XRefreshKeyboardMapping(&m);
  }
  // The event counts as handled even if the reload fails, in which case the previous keymap stays
  // in use.
  k.loadKeymap();
  return true;
}

// Gives one event, or none for a repeated modifier key. Modifier keys return early; the others get
// their text first, then the composition may replace or clear it.
std::vector<NSEvent*> X11Keyboard::translate(const XKeyEvent& ev, NSWindow* w) {
  Impl& k = *m_impl;
  std::vector<NSEvent*> out;
  bool press = ev.type == KeyPress;
  unsigned short vkey = virtualKeyForEvdev(ev.keycode >= 8 ? ev.keycode - 8 : 0xFFFF);
  // Numbers from 136 up stay clear of the table's codes, so keys without a position can still be
  // told apart: keycode 200 becomes 328.
  if (vkey == kNone) vkey = static_cast<unsigned short>(ev.keycode >= 8 ? 128 + ev.keycode : 0); // no position
  // XKB puts the active group in bits 13 and 14 of the state.
  unsigned group = (ev.state >> 13) & 3;
  k.setMods(k.state, ev.state, group);
  k.setMods(k.shiftState, ev.state & ShiftMask, group);
  xkb_keysym_t sym = xkb_state_key_get_one_sym(k.state, ev.keycode);
  NSEventModifierFlags flags = flagsOf(ev.state);

  bool repeat = false;
  if (press) {
    // insert() reports false when the keycode was already held.
    repeat = !k.down.insert(ev.keycode).second;
  } else {
    k.down.erase(ev.keycode);
  }

  if (NSEventModifierFlags bit = modifierKeyFlag(sym)) {
    if (bit == NSEventModifierFlagCapsLock) {
      // The state shows the lock as it was before the press, and a press flips it, so the bit is
      // toggled and not set.
      if (press) flags ^= bit;
    } else if (press) {
      flags |= bit;
    } else {
      flags &= ~bit;
    }
    // Done for repeats too, though they send no event.
    setCurrentModifierFlags(flags);
    if (!repeat) out.push_back(NSEvent::keyEventWithType(NSEventTypeFlagsChanged, flags, w, "", "", false, vkey));
    return out;
  }
  // Comes before Function and NumericPad are added below, so those two mark the single event and
  // never enter the current modifier flags.
  setCurrentModifierFlags(flags);

  std::string chars, ignoring;
  if (char16_t f = functionCharacter(sym)) {
    chars = utf8Of(f);
    xkb_keysym_t plain = xkb_state_key_get_one_sym(k.shiftState, ev.keycode);
    char16_t pf = functionCharacter(plain);
    // The Shift-only state may give a different kind of key. With Shift and Num Lock both on, a
    // keypad key can be Home in the full state and a digit in the other; the function character
    // then serves for both strings.
    ignoring = pf ? utf8Of(pf) : chars;
    // Return, Tab, Escape, Backspace and keypad Enter have control characters below 0xF700 and do
    // not count as function keys.
    if (f >= 0xF700) flags |= NSEventModifierFlagFunction;
  } else {
    char buf[64] = {};
    // xkbcommon applies Control here, so Control-C types 0x03, while the Shift-only state below
    // still gives "c".
    xkb_state_key_get_utf8(k.state, ev.keycode, buf, sizeof buf);
    chars = buf;
    char plain[64] = {};
    xkb_state_key_get_utf8(k.shiftState, ev.keycode, plain, sizeof plain);
    ignoring = plain;
    // Key equivalents (keys held with Control or Command) need the key's
    // Latin character: a group that types none there (Cyrillic, Greek)
    // gives the one of another group or of the key's US position, so that
    // Control and the key marked Q is Control-Q under any layout. What the
    // key types stays the active group's.
    std::u32string typed = corefoundation::DETAIL::decodeUtf8(ignoring);
    // With the groups us and ru and ru active, the key marked Q gives U+0439, which is not
    // Latin-1, so latinOf() takes "q" from the us group. Digits and Latin letters pass the test
    // and keep their own group's character.
    if ((flags & (NSEventModifierFlagControl | NSEventModifierFlagCommand)) &&
        (typed.size() != 1 || !Impl::isLatin(typed[0]))) {
      std::string latin = k.latinOf(ev.keycode, ev.state, group, vkey);
      // Space ends up here with nothing found, since isLatin() refuses it, and stays as it was
      // typed.
      if (!latin.empty()) ignoring = latin;
    }
  }
  // The range covers the keypad's digits, operators, Enter and arrows; the main Return and arrow
  // keys lie outside it.
  if (sym >= XKB_KEY_KP_Space && sym <= XKB_KEY_KP_Equal) flags |= NSEventModifierFlagNumericPad;

  NSEvent::Composition composition = NSEvent::eCompositionNone;
  std::string compositionText;
  // Feeding changes the compose state, so it has to stay last in the condition: a release would
  // otherwise count as a second key, and a shortcut would disturb a sequence in progress.
  if (press && k.compose && !(flags & (NSEventModifierFlagCommand | NSEventModifierFlagControl)) &&
      xkb_compose_state_feed(k.compose, sym) == XKB_COMPOSE_FEED_ACCEPTED) {
    switch (xkb_compose_state_get_status(k.compose)) {
    case XKB_COMPOSE_COMPOSING: {
      // A dead acute arrives here: the mark is shown as composition text, and the key itself types
      // nothing yet.
      k.composing += deadKeyText(sym);
      composition = NSEvent::eCompositionComposing;
      compositionText = k.composing;
      chars.clear();
      break;
    }
    case XKB_COMPOSE_COMPOSED: {
      char buf[64] = {};
      xkb_compose_state_get_utf8(k.compose, buf, sizeof buf);
      // An "e" after the dead acute arrives here and types "é" in place of its own character. The
      // state is reset so that the next key starts a new sequence.
      chars = buf;
      composition = NSEvent::eCompositionComposed;
      xkb_compose_state_reset(k.compose);
      k.composing.clear();
      break;
    }
    case XKB_COMPOSE_CANCELLED:
      composition = NSEvent::eCompositionCancelled;
      // The key that breaks a sequence types nothing, and what was composed so far is dropped.
      chars.clear();
      xkb_compose_state_reset(k.compose);
      k.composing.clear();
      break;
    case XKB_COMPOSE_NOTHING: break;
    }
  }
  // A release takes its text from the plain lookup, so it does not repeat the composed character
  // of its press.
  NSEvent* e = NSEvent::keyEventWithType(press ? NSEventTypeKeyDown : NSEventTypeKeyUp, flags, w, chars, ignoring,
                                         repeat, vkey);
  if (composition != NSEvent::eCompositionNone) e->DETAIL_setComposition(composition, compositionText);
  out.push_back(e);
  return out;
}

} // namespace appkit::DETAIL
