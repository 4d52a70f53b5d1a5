// The backend's keyboard: the key tables, key events, modifier changes,
// inserted and marked text and the editing commands.

#include "BackendFixture.h"

#include <uia/InputState.h>
#include <uia/Keys.h>

#include "carbon/TextInputSources.h"

using namespace QZ::UIA;
using namespace QZ::UIA::TEST;
using namespace appkit;

namespace {

using CocoaKeys = BackendTest;

// The bit that marks a key of the keypad. It keeps the keypad's 5, kPad | '5', apart from the '5'
// of the digit row.
constexpr unsigned kPad = 0x800000;

// macOSToUIA gives two answers for a virtual key: it returns what the current layout makes of the
// key, and writes to its second argument a value that depends on the position alone. Key 10 shows
// the difference, with '<' by layout and '~' by position.
TEST(KeyTables, FixedEntriesAndTheUSLayout) {
  carbon::DETAIL::setCurrentKeyboardLayout(carbon::DETAIL::usKeyboardLayout());
  ASSERT_TRUE(QZ::UIA::DETAIL::Keys::init());
  struct Case {
    unsigned vkey, layout, scan;
  };
  // Letters appear in upper case, and editing and function keys have the same value in both
  // columns. Keys 127 and 200 have no entry and give 0 twice.
  const Case cases[] = {
      {0, 'A', 'A'},         {12, 'Q', 'Q'},          {10, '<', '~'},          {18, '1', '1'},
      {29, '0', '0'},        {24, '=', '='},          {39, '\'', '"'},         {50, '`', 0},
      {49, ' ', 32},         {36, 5, 5},              {48, 3, 3},              {51, 2, 2},
      {53, 1, 1},            {71, 18, 18},            {115, 10, 10},           {119, 11, 11},
      {116, 12, 12},         {121, 13, 13},           {117, 9, 9},             {126, 14, 14},
      {125, 15, 15},         {123, 16, 16},           {124, 17, 17},           {122, 0x10001, 0x10001},
      {111, 0x1000C, 0x1000C}, {96, 0x10005, 0x10005}, {65, kPad | ',', kPad | ','}, {67, kPad | '*', kPad | '*'},
      {76, kPad | 5, kPad | 5}, {82, kPad | '0', kPad | '0'}, {89, kPad | '7', kPad | '7'},
      {91, kPad | '8', kPad | '8'}, {92, kPad | '9', kPad | '9'}, {127, 0, 0},  {200, 0, 0},
  };
  for (const Case& c : cases) {
    // Starts at a value no row expects, so a call that leaves the argument unwritten fails, also
    // in the rows that expect 0.
    unsigned scan = 99;
    EXPECT_EQ(QZ::UIA::DETAIL::Keys::macOSToUIA(c.vkey, scan), c.layout) << c.vkey;
    EXPECT_EQ(scan, c.scan) << c.vkey;
  }
  unsigned scan = 7;
  // A code beyond the tables must give 0 and also overwrite the 7.
  EXPECT_EQ(QZ::UIA::DETAIL::Keys::macOSToUIA(300, scan), 0u);
  EXPECT_EQ(scan, 0u);
}

// The new layout takes effect without a second init. Only the returned value follows it; the
// position value stays, so a shortcut bound to a position does not move with the language.
TEST(KeyTables, ALayoutChangeReachesTheLayoutTableButNotThePositions) {
  ASSERT_TRUE(QZ::UIA::DETAIL::Keys::init());
  carbon::UCKeyboardLayout azerty = carbon::DETAIL::usKeyboardLayout();
  // Only the positions checked below are changed. Position 0 now types q, so it returns 'Q' while
  // its position value remains 'A'.
  azerty.plain[0] = u'q', azerty.plain[12] = u'a', azerty.plain[6] = u'w', azerty.plain[41] = u'm';
  azerty.plain[18] = u'&';  // a fixed entry: stays '1'
  azerty.plain[39] = u'\xF9'; // ù, capitalised
  carbon::DETAIL::setCurrentKeyboardLayout(azerty);
  struct Case {
    unsigned vkey, layout, scan;
  };
  // The last row shows that capitals are not limited to ASCII: U+00F9 becomes U+00D9.
  for (const Case& c : {Case{0, 'Q', 'A'}, {12, 'A', 'Q'}, {6, 'W', 'Z'}, {41, 'M', ';'}, {18, '1', '1'},
                        {39, 0xD9, '"'}}) {
    unsigned scan = 0;
    EXPECT_EQ(QZ::UIA::DETAIL::Keys::macOSToUIA(c.vkey, scan), c.layout) << c.vkey;
    EXPECT_EQ(scan, c.scan) << c.vkey;
  }
  // Without layout data only the fixed entries are left.
  carbon::DETAIL::clearCurrentKeyboardLayout();
  unsigned scan = 0;
  // Position 0 loses its layout answer but keeps its position value, while key 36 is a fixed entry
  // and still returns 5.
  EXPECT_EQ(QZ::UIA::DETAIL::Keys::macOSToUIA(0, scan), 0u);
  EXPECT_EQ(scan, unsigned('A'));
  EXPECT_EQ(QZ::UIA::DETAIL::Keys::macOSToUIA(36, scan), 5u);
  // The layout is shared by the whole process, so it is put back for the tests that follow.
  carbon::DETAIL::setCurrentKeyboardLayout(carbon::DETAIL::usKeyboardLayout());
}

TEST_F(CocoaKeys, KeyDownsBecomeFrameworkKeysWithBaseKeysAndModifiers) {
  carbon::DETAIL::setCurrentKeyboardLayout(carbon::DETAIL::usKeyboardLayout());
  BackendWindow* w = make();
  // Taking the key down stops it there, so no text or command follows. The window has logged it
  // before the handler runs.
  w->handlers[EVENT_KEY_DOWN] = [](EventData*) { return true; };
  struct Case {
    unsigned short code;
    std::string chars, ignoring;
    NSEventModifierFlags flags;
    unsigned key, base;
  };
  // The key carries the modifiers as extra bits and the base key leaves them out: Shift-A gives
  // 'A' | MODIFIER_SHIFT with base 'A'. Control-A types the character 0x01 and Shift-Tab 0x19, yet
  // both keep the value of their key, 'A' and 3.
  const Case cases[] = {
      {0, "a", "a", 0, 'A', 'A'},
      {0, "A", "A", NSEventModifierFlagShift, 'A' | MODIFIER_SHIFT, 'A'},
      {0, "\x01", "a", NSEventModifierFlagControl, 'A' | MODIFIER_CONTROL, 'A'},
      {12, "q", "q", NSEventModifierFlagCommand, 'Q' | MODIFIER_COMMAND, 'Q'},
      {0, "a", "a", NSEventModifierFlagCapsLock | NSEventModifierFlagOption,
       'A' | MODIFIER_CAPS_LOCK | MODIFIER_OPTION, 'A'},
      {87, "5", "5", 0, kPad | '5', kPad | '5'},
      {76, "\x03", "\x03", 0, kPad | 5, kPad | 5},
      {122, unit(0xF704), unit(0xF704), 0, 0x10001, 0x10001},
      {111, unit(0xF70F), unit(0xF70F), 0, 0x1000C, 0x1000C},
      {123, unit(0xF702), unit(0xF702), NSEventModifierFlagShift, 16 | MODIFIER_SHIFT, 16},
      {126, unit(0xF700), unit(0xF700), 0, 14, 14},
      {115, unit(0xF729), unit(0xF729), 0, 10, 10},
      {117, unit(0xF728), unit(0xF728), 0, 9, 9},
      {114, unit(0xF727), unit(0xF727), 0, 8, 8},
      {71, unit(0xF739), unit(0xF739), 0, 18, 18},
      {51, "\x7F", "\x7F", 0, 2, 2},
      {48, "\t", "\t", 0, 3, 3},
      {48, "\x19", "\x19", NSEventModifierFlagShift, 3 | MODIFIER_SHIFT, 3},
      {36, "\r", "\r", 0, 5, 5},
      {53, "\x1B", "\x1B", 0, 1, 1},
      {49, " ", " ", 0, ' ', 32},
      // A key the tables do not know: its upper-case character, no base.
      {150, "x", "x", 0, 'X', 0},
  };
  for (const Case& c : cases) {
    w->clear();
    press(c.code, c.chars, c.ignoring, c.flags);
    // One down and one up, no more; ASSERT because both entries are read below.
    ASSERT_EQ(w->keys.size(), 2u) << c.code;
    EXPECT_EQ(w->keys[0].first, EVENT_KEY_DOWN);
    EXPECT_EQ(w->keys[0].second.key, c.key) << c.code << " " << c.ignoring;
    EXPECT_EQ(w->keys[0].second.baseKey, c.base) << c.code;
    EXPECT_TRUE(w->keys[0].second.firstPress);
    EXPECT_EQ(w->keys[1].first, EVENT_KEY_UP);
    // press sends the up with the same flags as the down, so the up has to name the same key,
    // modifiers included.
    EXPECT_EQ(w->keys[1].second.key, c.key) << c.code;
  }
}

TEST_F(CocoaKeys, ARepeatIsNoFirstPressAndAKeyThatTypesNothingUsesItsPosition) {
  BackendWindow* w = make();
  w->handlers[EVENT_KEY_DOWN] = [](EventData*) { return true; };
  auto* app = NSApplication::sharedApplication();
  // The repeat is sent without a key up, so the list holds three entries: this one, then the down
  // and the up of key 1.
  app->sendEvent(keyEvent(NSEventTypeKeyDown, 0, "a", "a", 0, true));
  // A dead key position on some layout: no characters, the tables decide.
  app->sendEvent(keyEvent(NSEventTypeKeyDown, 1, "", "", 0));
  app->sendEvent(keyEvent(NSEventTypeKeyUp, 1, "", "", 0));
  ASSERT_EQ(w->keys.size(), 3u);
  EXPECT_FALSE(w->keys[0].second.firstPress);
  // The key down of a key without characters is offered as it is, without
  // a key; its key up is found by the key's position.
  EXPECT_EQ(w->keys[1].second.key, 0u);
  EXPECT_EQ(w->keys[1].second.baseKey, 0u);
  EXPECT_EQ(w->keys[2].first, EVENT_KEY_UP);
  // Position 1 on the US layout is S.
  EXPECT_EQ(w->keys[2].second.key, unsigned('S'));
}

// Checks both ways to learn the modifiers, the event sent to the window and the state asked for at
// any time, which must agree for the same flags.
TEST_F(CocoaKeys, ModifierChangesAndTheModifiersHeldNow) {
  BackendWindow* w = make();
  struct Case {
    NSEventModifierFlags flags;
    unsigned short code;
    unsigned modifiers;
  };
  // The flags are the full state after the change, not the difference: in the second row Control
  // joins Shift and both are reported. The code names the key that changed, and the last row is a
  // release that leaves nothing held.
  const Case cases[] = {
      {NSEventModifierFlagShift, 56, MODIFIER_SHIFT},
      {NSEventModifierFlagShift | NSEventModifierFlagControl, 59, MODIFIER_SHIFT | MODIFIER_CONTROL},
      {NSEventModifierFlagOption, 58, MODIFIER_OPTION},
      {NSEventModifierFlagCommand, 55, MODIFIER_COMMAND},
      {NSEventModifierFlagCapsLock, 57, MODIFIER_CAPS_LOCK},
      {0, 56, 0},
  };
  auto* app = NSApplication::sharedApplication();
  for (const Case& c : cases) {
    w->clear();
    app->sendEvent(keyEvent(NSEventTypeFlagsChanged, c.code, "", "", c.flags));
    ASSERT_EQ(w->modifiers.size(), 1u);
    EXPECT_EQ(w->modifiers[0].modifiers, c.modifiers);
    EXPECT_EQ(w->modifiers[0].keyCode, c.code);
    // Set only after the event was sent, so the values checked above must have come from the
    // event's own flags.
    appkit::DETAIL::setCurrentModifierFlags(c.flags);
    EXPECT_EQ(InputState::getSyncModifierKeys(), c.modifiers);
  }
  // This state is process-wide too and would otherwise leave Caps Lock or others held in later
  // tests.
  appkit::DETAIL::setCurrentModifierFlags(0);
}

// No handler takes the key down here, so the view passes it on to the input system, which answers
// with an editing command or with text.
TEST_F(CocoaKeys, UnhandledKeysBecomeTextOrEditingCommandsForAClient) {
  BackendWindow* w = make();
  TestTextInput client;
  // The client lives on the stack and the window outlives this function, so it has to be detached
  // at the end.
  w->setTextInput(&client);
  w->handlers[EVENT_KEY_COMMAND] = [](EventData*) { return true; };
  struct Case {
    unsigned short code;
    char16_t c;
    NSEventModifierFlags flags;
    int command;
    bool extend;
  };
  // Shift does not change the command number, it only sets extendSelection: the left arrow is 0
  // with and without it. Different keys may give the same command, as Home and Command-Left both
  // give 4.
  const Case cases[] = {
      {123, 0xF702, 0, 0, false},
      {123, 0xF702, NSEventModifierFlagShift, 0, true},
      {124, 0xF703, 0, 1, false},
      {124, 0xF703, NSEventModifierFlagShift, 1, true},
      {126, 0xF700, 0, 2, false},
      {125, 0xF701, NSEventModifierFlagShift, 3, true},
      {115, 0xF729, 0, 4, false},
      {123, 0xF702, NSEventModifierFlagCommand, 4, false},
      {119, 0xF72B, NSEventModifierFlagShift, 5, true},
      {117, 0xF728, 0, 8, false},
      {51, 0x7F, 0, 9, false},
  };
  for (const Case& c : cases) {
    w->clear();
    press(c.code, unit(c.c), unit(c.c), c.flags);
    ASSERT_EQ(w->commands.size(), 1u) << c.code;
    EXPECT_EQ(w->commands[0].command, c.command) << c.code;
    EXPECT_EQ(w->commands[0].extendSelection, c.extend) << c.code;
    // Becoming a command does not make the view offer the key down a second time.
    EXPECT_EQ(w->count(EVENT_KEY_DOWN), 1);
  }
  w->clear();
  // A plain letter takes the other branch and arrives as text.
  press(0, "a", "a");
  EXPECT_EQ(w->texts, (std::vector<std::string>{"a"}));
  w->setTextInput(nullptr);
}

TEST_F(CocoaKeys, AHandledKeyDownNeverReachesTheInputSystem) {
  BackendWindow* w = make();
  // Returning true ends the handling, so the key is offered once and no text comes after it.
  w->handlers[EVENT_KEY_DOWN] = [](EventData*) { return true; };
  press(0, "a", "a");
  EXPECT_TRUE(w->texts.empty());
  EXPECT_EQ(w->count(EVENT_KEY_DOWN), 1);
}

TEST_F(CocoaKeys, WithoutAClientCommandsAreNotSentAndReturnGoesOn) {
  BackendWindow* w = make();
  press(123, unit(0xF702), unit(0xF702));
  press(36, "\r", "\r");
  EXPECT_TRUE(w->commands.empty());
  // The key down was offered first, then nothing took it.
  EXPECT_EQ(w->count(EVENT_KEY_DOWN), 2);
  // False tells AppKit that the view did not use the key, so that it can look further, for example
  // for a default button.
  EXPECT_FALSE(w->view()->performKeyEquivalent(keyEvent(NSEventTypeKeyDown, 36, "\r", "\r")));
}

// Composition takes two keys: the first leaves an accent as marked text, the second replaces it
// with the finished character. The client has to track the marked range in between, since that is
// what tells the view that a composition is open.
TEST_F(CocoaKeys, ADeadKeyGivesMarkedTextAndTheNextKeyTheComposedCharacter) {
  BackendWindow* w = make();
  TestTextInput client;
  w->setTextInput(&client);
  // The widget keeps the marked range the marked text gave.
  w->handlers[EVENT_KEY_MARKED_TEXT] = [&](EventData* d) {
    // For the two-byte accent this stores a range starting at 0; any start other than -1 counts as
    // marked.
    client.markedRange = TextRange{0, static_cast<std::int64_t>(fromEventData<MarkedTextEventData>(d)->text.size())};
    return true;
  };
  // Inserted text ends the composition, so the client drops its marked range here. Without this
  // hasMarkedText would still be true at the end.
  w->handlers[EVENT_KEY_TEXT] = [&](EventData*) {
    client.markedRange = TextRange{-1, 0};
    return true;
  };
  auto* app = NSApplication::sharedApplication();
  NSEvent* dead = keyEvent(NSEventTypeKeyDown, 39, "", "'");
  // The event has no characters of its own, so the state and the marked text are attached to it by
  // hand.
  dead->DETAIL_setComposition(NSEvent::eCompositionComposing, "\xC2\xB4");
  app->sendEvent(dead);
  app->sendEvent(keyEvent(NSEventTypeKeyUp, 39, "", "'"));
  ASSERT_EQ(w->marked.size(), 1u);
  EXPECT_EQ(w->marked[0].text, "\xC2\xB4");
  // The caret counts characters, not bytes: the accent is one character stored in two bytes.
  EXPECT_EQ(w->marked[0].caret, 1u);
  EXPECT_TRUE(w->view()->hasMarkedText());
  w->clear();
  NSEvent* e = keyEvent(NSEventTypeKeyDown, 14, "\xC3\xA9", "e");
  e->DETAIL_setComposition(NSEvent::eCompositionComposed, "");
  app->sendEvent(e);
  // While composing, the key goes straight to the input system.
  EXPECT_EQ(w->count(EVENT_KEY_DOWN), 0);
  EXPECT_EQ(w->texts, (std::vector<std::string>{"\xC3\xA9"}));
  EXPECT_FALSE(w->view()->hasMarkedText());
  w->setTextInput(nullptr);
}

// Without a client the view must still answer AppKit's questions, and NSNotFound says that there
// is no range. A location of 0 would be wrong, as it is a valid position.
TEST_F(CocoaKeys, RangesWithoutAClientAreNotFound) {
  BackendWindow* w = make();
  COCOA::QZCocoaView* v = w->view();
  EXPECT_EQ(v->markedRange().location, NSNotFound);
  EXPECT_EQ(v->markedRange().length, 0u);
  EXPECT_EQ(v->selectedRange().location, NSNotFound);
  EXPECT_FALSE(v->hasMarkedText());
  NSRect none = v->firstRectForCharacterRange_actualRange(NSMakeRange(0, 1), nullptr);
  EXPECT_EQ(none.size.width, 0);
  TestTextInput client;
  // The second number is a length and not an end: location 3, length 2.
  client.selected = TextRange{3, 2};
  w->setTextInput(&client);
  EXPECT_EQ(v->selectedRange().location, 3u);
  EXPECT_EQ(v->selectedRange().length, 2u);
  EXPECT_EQ(v->markedRange().location, NSNotFound);
  // The first rectangle in Cocoa screen coordinates: the first screen is
  // 1080 high.
  NSRect r = v->firstRectForCharacterRange_actualRange(NSMakeRange(0, 1), nullptr);
  EXPECT_EQ(r.origin.x, 10);
  // Cocoa counts from the bottom of the screen and wants the lower edge: 1080 less the top of 20
  // less the height of 20 is 1040.
  EXPECT_EQ(r.origin.y, 1080 - 20 - 20);
  EXPECT_EQ(r.size.width, 100);
  EXPECT_EQ(r.size.height, 20);
  // Nothing is marked at this point, so the call has to leave the client's range at -1.
  v->unmarkText();
  EXPECT_EQ(client.markedRange.location, -1);
  w->setTextInput(nullptr);
}

// The answer to a key depends on whether a callback took it, and the input system makes no
// callback for some keys. The result therefore has to start fresh for each key, or F5 would be
// reported as used because the letter before it was.
TEST_F(CocoaKeys, AKeyWithoutTextCallbackDoesNotAnswerWithThePreviousKeysResult) {
  BackendWindow* w = make();
  TestTextInput client;
  w->setTextInput(&client);
  w->handlers[EVENT_KEY_TEXT] = [](EventData*) { return true; };
  COCOA::QZCocoaView* v = w->view();
  // 'a' is taken as text; F5 then makes no callback and must go on.
  EXPECT_TRUE(v->performKeyEquivalent(keyEvent(NSEventTypeKeyDown, 0, "a", "a")));
  EXPECT_FALSE(v->performKeyEquivalent(keyEvent(NSEventTypeKeyDown, 96, unit(0xF708), unit(0xF708))));
  w->setTextInput(nullptr);
}


// A key whose handler closes its own window: the view may be freed before the
// handling unwinds, and the key event it kept must not keep the window.
TEST_F(CocoaKeys, AKeyThatClosesItsWindowFreesEverythingOnce) {
  struct Case {
    const char* name;
    bool eventNamesTheWindow; // through the application, or straight to the view
    bool holdWindow;          // the test keeps the window to count its references
  };
  const Case cases[] = {
      {"to the view, the view's own retain the last", false, false},
      {"through the application", true, false},
      {"through the application, window held", true, true},
  };
  for (const Case& c : cases) {
    BackendWindow* w = make();
    // Kept apart because closing the native window also ends w, which must not be touched
    // afterwards.
    NSWindow* native = w->nsWindow();
    // The handler belongs to the window it closes, so it reads nothing after close and returns a
    // constant.
    w->handlers[EVENT_KEY_DOWN] = [native](EventData*) {
      native->close();
      return true;
    };
    if (c.holdWindow) native->retain();
    {
      // The key event is autoreleased and may hold its window, so this pool has to end before the
      // references are counted.
      foundation::NSAutoreleasePool pool;
      // An event without a window cannot be routed by the application, so it goes straight to the
      // view. No event then helps to keep the window alive while the key is handled.
      if (c.eventNamesTheWindow)
        NSApplication::sharedApplication()->sendEvent(keyEvent(NSEventTypeKeyDown, 12, "q", "q"));
      else
        EXPECT_TRUE(w->view()->performKeyEquivalent(
            NSEvent::keyEventWithType(NSEventTypeKeyDown, 0, nullptr, "q", "q", false, 12)))
            << c.name;
    }
    // Releases what was autoreleased outside the inner pool.
    foundation::NSAutoreleasePool::drainThreadDefault();
    EXPECT_TRUE(NSApplication::sharedApplication()->windows().empty()) << c.name;
    if (c.holdWindow) {
      // Only the test's own reference is left, as after a direct close.
      EXPECT_EQ(native->retainCount(), 1u) << c.name;
      // Gives back the test's own reference, the last one, so native is not valid after this.
      native->release();
    }
  }
}

} // namespace
