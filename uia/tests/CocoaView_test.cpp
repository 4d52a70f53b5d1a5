// The framework view: AppKit's mouse and window callbacks as framework events.

#include "CocoaFixture.h"

#include <uia/DragDrop.h>

#include "coregraphics/CGRemoteOperation.h"

using namespace QZ::UIA;
using namespace QZ::UIA::TEST;
using namespace appkit;
namespace GP = QZ::GP;
namespace cf = corefoundation;

namespace {

using CocoaView = CocoaAppTest;

TEST_F(CocoaView, PressesDragsAndReleasesArriveInTopLeftViewCoordinates) {
  CocoaTestWindow* w = make();
  // The fractions are cut off, not rounded: 10.7, 20.2 is expected as 10, 20 below.
  mouse(w, NSEventTypeLeftMouseDown, 10.7, 20.2, NSEventModifierFlagShift);
  mouse(w, NSEventTypeLeftMouseDragged, 700, 30); // outside the window: still the view's
  mouse(w, NSEventTypeLeftMouseUp, 40, 50);
  ASSERT_EQ(w->buttons.size(), 2u);
  EXPECT_EQ(w->buttons[0].position, (GP::Point{10, 20}));
  EXPECT_EQ(w->buttons[0].button, eMouseButtonLeft);
  EXPECT_EQ(w->buttons[0].state, eMouseButtonDown);
  EXPECT_EQ(w->buttons[0].modifiers, MODIFIER_SHIFT);
  // The drag, then the pointer, released inside, enters the view.
  ASSERT_EQ(w->moves.size(), 2u);
  // The view is 627 wide, so x = 700 lies outside it. The drag is still reported with that
  // position, not clamped to the edge.
  EXPECT_EQ(w->moves[0].first, EVENT_MOUSE_DRAG);
  EXPECT_EQ(w->moves[0].second.position, (GP::Point{700, 30}));
  EXPECT_EQ(w->moves[1].first, EVENT_MOUSE_ENTER);
  EXPECT_EQ(w->buttons[1].position, (GP::Point{40, 50}));
  EXPECT_EQ(w->buttons[1].state, eMouseButtonUp);
}

// A press counts as a double click when its click count is even and the press before it was of the
// same button. AppKit's count alone doesn't settle this, which the fifth row shows: count 2, but a
// right press came between, so it is a plain press.
TEST_F(CocoaView, EvenClickCountsOfTheSameButtonAreDoubleClicks) {
  CocoaTestWindow* w = make();
  struct Press {
    NSEventType type;
    long clicks;
    eMouseButton button;
    eMouseButtonState state;
  };
  const Press presses[] = {
      {NSEventTypeLeftMouseDown, 1, eMouseButtonLeft, eMouseButtonDown},
      {NSEventTypeLeftMouseDown, 2, eMouseButtonLeft, eMouseButtonDoubleClick},
      {NSEventTypeLeftMouseDown, 3, eMouseButtonLeft, eMouseButtonDown},
      {NSEventTypeRightMouseDown, 1, eMouseButtonRight, eMouseButtonDown},
      {NSEventTypeLeftMouseDown, 2, eMouseButtonLeft, eMouseButtonDown}, // another button came between
      {NSEventTypeOtherMouseDown, 1, eMouseButtonMiddle, eMouseButtonDown},
  };
  for (const Press& p : presses) {
    mouse(w, p.type, 5, 5, 0, p.clicks);
    // Each press is paired with the release of its own button, so that no button is still down
    // when the next row begins.
    NSEventType up = p.type == NSEventTypeLeftMouseDown    ? NSEventTypeLeftMouseUp
                     : p.type == NSEventTypeRightMouseDown ? NSEventTypeRightMouseUp
                                                           : NSEventTypeOtherMouseUp;
    mouse(w, up, 5, 5, 0, p.clicks);
  }
  // Six presses with six releases give twelve events: the press of row i lands at 2 * i and its
  // release at 2 * i + 1. Row 1, the double click, is checked at 2 and 3. A release is a plain up
  // event even when its click count is 2.
  ASSERT_EQ(w->buttons.size(), 12u);
  for (size_t i = 0; i < std::size(presses); ++i) {
    EXPECT_EQ(w->buttons[2 * i].button, presses[i].button) << i;
    EXPECT_EQ(w->buttons[2 * i].state, presses[i].state) << i;
    EXPECT_EQ(w->buttons[2 * i + 1].state, eMouseButtonUp) << i;
  }
}

// The presses a global tracker takes from other windows have the double
// clicks and the Control-click of its own.
TEST_F(CocoaView, GlobalTrackingKeepsDoubleClicksAndControlClicks) {
  CocoaTestWindow* tracker = make();
  CocoaTestWindow* other = make();
  tracker->impl()->setTrackMouseGlobal(true);
  struct Case {
    NSEventType type;
    NSEventModifierFlags flags;
    long clicks;
    eMouseButton button;
    eMouseButtonState state;
    unsigned modifiers;
  };
  // The rows build on each other, because a double click depends on the button of the press before
  // it. Row 1 is a double click since row 0 pressed the left button too. The Control-click in row
  // 3 is reported as the right button and loses MODIFIER_CONTROL but keeps MODIFIER_OPTION.
  const Case cases[] = {
      {NSEventTypeLeftMouseDown, NSEventModifierFlagShift, 1, eMouseButtonLeft, eMouseButtonDown, MODIFIER_SHIFT},
      {NSEventTypeLeftMouseDown, 0, 2, eMouseButtonLeft, eMouseButtonDoubleClick, 0},
      {NSEventTypeLeftMouseUp, 0, 2, eMouseButtonLeft, eMouseButtonUp, 0},
      {NSEventTypeLeftMouseDown, NSEventModifierFlagControl | NSEventModifierFlagOption, 1, eMouseButtonRight,
       eMouseButtonDown, MODIFIER_OPTION},
      {NSEventTypeLeftMouseUp, NSEventModifierFlagControl, 1, eMouseButtonRight, eMouseButtonUp, 0},
      // Only the left button turns into the right one.
      {NSEventTypeRightMouseDown, NSEventModifierFlagControl, 1, eMouseButtonRight, eMouseButtonDown,
       MODIFIER_CONTROL},
      {NSEventTypeRightMouseDown, 0, 2, eMouseButtonRight, eMouseButtonDoubleClick, 0},
      {NSEventTypeRightMouseUp, 0, 2, eMouseButtonRight, eMouseButtonUp, 0},
  };
  // Everything is sent to the other window, yet that window must see none of it: the tracker takes
  // the events instead of getting copies.
  for (const Case& c : cases) mouse(other, c.type, 5, 5, c.flags, c.clicks);
  EXPECT_TRUE(other->buttons.empty());
  ASSERT_EQ(tracker->buttons.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    // A press taken from another window has no place in the tracker's view. It is reported at -1,
    // -1, a point outside, whatever its real position was (5, 5 here).
    EXPECT_EQ(tracker->buttons[i].position, (GP::Point{-1, -1})) << i;
    EXPECT_EQ(tracker->buttons[i].button, cases[i].button) << i;
    EXPECT_EQ(tracker->buttons[i].state, cases[i].state) << i;
    EXPECT_EQ(tracker->buttons[i].modifiers, cases[i].modifiers) << i;
  }
  tracker->impl()->setTrackMouseGlobal(false);
}

TEST_F(CocoaView, ControlWithTheLeftButtonIsTheRightButtonWithoutControl) {
  CocoaTestWindow* w = make();
  mouse(w, NSEventTypeLeftMouseDown, 1, 1, NSEventModifierFlagControl | NSEventModifierFlagOption);
  // Control is still held at the release, and it is mapped just like the press. Otherwise a right
  // press would be followed by a left release and the right button would seem stuck.
  mouse(w, NSEventTypeLeftMouseUp, 1, 1, NSEventModifierFlagControl);
  ASSERT_EQ(w->buttons.size(), 2u);
  EXPECT_EQ(w->buttons[0].button, eMouseButtonRight);
  EXPECT_EQ(w->buttons[0].modifiers, MODIFIER_OPTION);
  EXPECT_EQ(w->buttons[1].button, eMouseButtonRight);
  EXPECT_EQ(w->buttons[1].state, eMouseButtonUp);
  EXPECT_EQ(w->buttons[1].modifiers, 0u);
}

TEST_F(CocoaView, ModifierFlagsMapToTheFrameworksBits) {
  struct Case {
    NSEventModifierFlags flags;
    unsigned bits;
  };
  // One flag per row, so a mix-up of two bits shows. The Function key has no bit in the framework
  // and must give 0 rather than a stray one.
  const Case cases[] = {
      {NSEventModifierFlagCapsLock, MODIFIER_CAPS_LOCK}, {NSEventModifierFlagShift, MODIFIER_SHIFT},
      {NSEventModifierFlagControl, MODIFIER_CONTROL},    {NSEventModifierFlagOption, MODIFIER_OPTION},
      {NSEventModifierFlagCommand, MODIFIER_COMMAND},    {NSEventModifierFlagFunction, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(COCOA::modifiersFromFlags(c.flags), c.bits) << std::hex << c.flags;
}

TEST_F(CocoaView, WheelDeltasAreScaledAndTinyOnesDropped) {
  CocoaTestWindow* w = make();
  NSApplication* app = NSApplication::sharedApplication();
  // The content height of the window made by default. AppKit counts y from the bottom, so h - 4 is
  // 4 below the top edge.
  double h = 335;
  app->sendEvent(NSEvent::scrollEvent({3, h - 4}, 0, w->nsWindow(), 0, 16, true));
  ASSERT_EQ(w->wheels.size(), 1u);
  EXPECT_EQ(w->wheels[0].axis, 1);
  EXPECT_EQ(w->wheels[0].delta, 800); // 16 x 0.0625 x 1000 x 0.8
  EXPECT_EQ(w->wheels[0].position, (GP::Point{3, 4}));
  // The vertical delta of 1e-14 isn't exactly zero, so a plain test against 0 would let it through
  // as an empty vertical event.
  app->sendEvent(NSEvent::scrollEvent({3, h - 4}, 0, w->nsWindow(), 1, 1e-14, false));
  ASSERT_EQ(w->wheels.size(), 2u); // one horizontal notch, no vertical one
  EXPECT_EQ(w->wheels[1].axis, 0);
  EXPECT_EQ(w->wheels[1].delta, 333);
}

TEST_F(CocoaView, EnterAndExitAreReportedExceptDuringADragAndDrop) {
  CocoaTestWindow* w = make();
  NSApplication* app = NSApplication::sharedApplication();
  // One move is enough to enter: the view reports the enter first and then the move itself, both
  // from this event. With the exit that makes three entries.
  app->sendEvent(NSEvent::mouseEventWithType(NSEventTypeMouseMoved, {10, 335 - 20}, 0, w->nsWindow(), 0));
  app->sendEvent(NSEvent::enterExitEvent(NSEventTypeMouseExited, {-1, -1}, w->nsWindow(), nullptr));
  ASSERT_EQ(w->moves.size(), 3u);
  EXPECT_EQ(w->moves[0].first, EVENT_MOUSE_ENTER);
  EXPECT_EQ(w->moves[0].second.position, (GP::Point{10, 20}));
  EXPECT_EQ(w->moves[1].first, EVENT_MOUSE_MOVE);
  EXPECT_EQ(w->moves[2].first, EVENT_MOUSE_EXIT);
  w->moves.clear();
  // From here a move must no longer produce an enter, nor the exit event an exit. Only the plain
  // move gets through.
  DragDropManager::setDragInProgress(true);
  app->sendEvent(NSEvent::mouseEventWithType(NSEventTypeMouseMoved, {10, 335 - 20}, 0, w->nsWindow(), 0));
  app->sendEvent(NSEvent::enterExitEvent(NSEventTypeMouseExited, {-1, -1}, w->nsWindow(), nullptr));
  // The flag is static and outlives the test, so it is cleared before the next ASSERT, which could
  // leave the function early.
  DragDropManager::setDragInProgress(false);
  ASSERT_EQ(w->moves.size(), 1u);
  EXPECT_EQ(w->moves[0].first, EVENT_MOUSE_MOVE);
}

TEST_F(CocoaView, RelativeModeSendsTheMotionBeforeTheMove) {
  CocoaTestWindow* w = make();
  w->startRelativeMouseMove();
  // Puts a pending motion into the headless CoreGraphics, from which relative mode can report it
  // at the next move.
  coregraphics::DETAIL::CGAddMouseDelta(3, -4);
  mouse(w, NSEventTypeMouseMoved, 10, 10, 0, 0); // outside any tracking: sent to the view directly
  w->view()->mouseMoved(NSEvent::mouseEventWithType(NSEventTypeMouseMoved, {10, 325}, 0, w->nsWindow(), 0));
  w->stopRelativeMouseMove();
  // The list also holds the events of the window's creation, so the first relative motion is
  // searched for. The entry right behind it must be the move.
  auto it = std::find(w->events.begin(), w->events.end(), EVENT_MOUSE_RELATIVE);
  ASSERT_NE(it, w->events.end());
  EXPECT_EQ(*(it + 1), EVENT_MOUSE_MOVE);
}

TEST_F(CocoaView, GlobalTrackingTurnsPressesInOtherWindowsIntoPressesOutside) {
  CocoaTestWindow* a = make();
  CocoaTestWindow* b = make();
  a->getImpl()->setTrackMouseGlobal(true);
  mouse(b, NSEventTypeLeftMouseDown, 5, 5);
  mouse(b, NSEventTypeLeftMouseUp, 5, 5);
  mouse(a, NSEventTypeLeftMouseDown, 6, 7);
  // Tracking reaches beyond its own window, so it ends before the checks, of which an ASSERT could
  // return early.
  a->getImpl()->setTrackMouseGlobal(false);
  EXPECT_TRUE(b->buttons.empty());
  ASSERT_EQ(a->buttons.size(), 3u);
  EXPECT_EQ(a->buttons[0].position, (GP::Point{-1, -1}));
  EXPECT_EQ(a->buttons[1].state, eMouseButtonUp);
  // A press in the tracker's own window keeps its real position and arrives once, not a second
  // time as a press outside.
  EXPECT_EQ(a->buttons[2].position, (GP::Point{6, 7}));
}

TEST_F(CocoaView, SizeLimitsChangeTheProposedSizeOnlyWhenExceeded) {
  CocoaTestWindow* w = make();
  NSWindow* n = w->nsWindow();
  // AppKit proposes a frame size, title bar included, while the limits below are for the content.
  // The half and quarter points would reveal a proposal that had been rounded on its way through.
  NSSize proposed = NSMakeSize(500.5, 300.25 + kNSTitleBarHeight);
  // Nobody answers: the proposal stands exactly.
  EXPECT_EQ(w->view()->windowWillResize_toSize(n, proposed), proposed);
  SizeLimitsEventData limits;
  limits.flags = SizeLimitsEventData::eMinimumSet | SizeLimitsEventData::eMaximumSet;
  limits.minWidth = 200, limits.minHeight = 100, limits.maxWidth = 800, limits.maxHeight = 600;
  w->limits = &limits;
  EXPECT_EQ(w->view()->windowWillResize_toSize(n, proposed), proposed);
  // Both directions are too small. The width rises from 100 to 200; the height becomes the minimum
  // content of 100 plus the title bar.
  EXPECT_EQ(w->view()->windowWillResize_toSize(n, NSMakeSize(100, 50)), NSMakeSize(200, 100 + kNSTitleBarHeight));
  EXPECT_EQ(w->view()->windowWillResize_toSize(n, NSMakeSize(900, 900)), NSMakeSize(800, 600 + kNSTitleBarHeight));
  // The pointer refers to a local variable of this test, so it is taken back before that variable
  // goes away.
  w->limits = nullptr;
}

TEST_F(CocoaView, WindowNotificationsBecomeWindowEvents) {
  CocoaTestWindow* a = make();
  CocoaTestWindow* b = make();
  a->nsWindow()->makeKeyAndOrderFront(nullptr);
  // Bringing b to the front takes key and main status from a, which supplies the last three events
  // expected of a.
  b->nsWindow()->makeKeyAndOrderFront(nullptr);
  std::vector<unsigned> seen;
  // Picks the window status events by their number range, so the check depends on those ids lying
  // between these two constants.
  for (unsigned id : a->events)
    if (id >= EVENT_WINDOW_BECAME_MAIN && id <= EVENT_WINDOW_FOCUS_LOST) seen.push_back(id);
  EXPECT_EQ(seen, (std::vector<unsigned>{EVENT_WINDOW_BECAME_KEY, EVENT_WINDOW_BECAME_MAIN, EVENT_WINDOW_FOCUS_LOST,
                                         EVENT_WINDOW_RESIGNED_KEY, EVENT_WINDOW_RESIGNED_MAIN}));
  // Moving and resizing the view report themselves too.
  int moves = a->count(EVENT_WINDOW_MOVE), sizes = a->count(EVENT_WINDOW_SIZE);
  a->getImpl()->setSize(GP::Point{300, 200}, true);
  EXPECT_GT(a->count(EVENT_WINDOW_SIZE), sizes);
  a->view()->setFrameOrigin(NSMakePoint(1, 1));
  // It is the view that moves here, not the window, and that gives exactly one move event. The
  // size above may be reported more than once, hence the looser check there.
  EXPECT_EQ(a->count(EVENT_WINDOW_MOVE), moves + 1);
}

TEST_F(CocoaView, TheViewMovedToWindowListenerRunsOnceWhenTheViewIsPlaced) {
  CocoaTestWindow* a = make();
  CocoaTestWindow* b = make();
  int runs = 0;
  a->getImpl()->setViewMovedToWindowListener([&] { ++runs; });
  EXPECT_TRUE(a->getImpl()->hasViewMovedToWindowListener());
  a->getImpl()->onSetParent(b); // the view moves into b's view
  EXPECT_EQ(runs, 1);
  // The listener is dropped once it has run, so a later move of the view can't call it again with
  // captured references that may be gone.
  EXPECT_FALSE(a->getImpl()->hasViewMovedToWindowListener());
  EXPECT_EQ(a->view()->superview(), b->view());
}

} // namespace
