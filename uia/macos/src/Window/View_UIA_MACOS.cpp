/*
 * Turns AppKit's callbacks on a view or a window delegate into framework events, sent through the
 * platform window pointer pImpl. The view and the delegate share the helpers for closing, size
 * limits and letting go of that window. Button and motion events first pass takeMouse, which
 * records the drag source, and return to AppKit's own handling when no handler took them. A
 * handler may close the window and clear pImpl during a send, so the motion, wheel and paint paths
 * test the pointer again before using it.
 */
#include "macos/src/Window/View_UIA_MACOS.h"

#include "macos/src/Clipboard/Pasteboard_UIA_MACOS.h"
#include "macos/src/Window/DeviceContext_UIA_MACOS.h"

#include <uia/Application.h>
#include <uia/ClipBoard.h>
#include <uia/Cursor.h>
#include <uia/DragDrop.h>
#include <uia/EventIds.h>
#include <uia/Lib.h>
#include <uia/Picture.h>

#include "appkit/NSApplication.h"
#include "coregraphics/CGRemoteOperation.h"
#include "foundation/NSNotificationCenter.h"

#include <cmath>

namespace QZ::UIA {

using namespace appkit;
namespace cg = coregraphics;

namespace COCOA {

namespace {

// The drag types a view takes: plain UTF-8 text, file URLs and the
// framework's own drag format under the type the pasteboard writer offers.
std::vector<std::string> draggedTypes() {
  return {kUTTypeUTF8PlainText, kUTTypeFileURL, nativeTypeFor(InternalClipBoardFormat::FormatHandle())};
}

// The view's tracking area: enter and exit, moves and cursor updates while
// the application is active, over the visible rectangle, also during drags.
constexpr NSTrackingAreaOptions kTrackingOptions = NSTrackingMouseEnteredAndExited | NSTrackingMouseMoved |
                                                   NSTrackingCursorUpdate | NSTrackingActiveInActiveApp |
                                                   NSTrackingInVisibleRect | NSTrackingEnabledDuringMouseDrag;

// What the global tracking takes from other windows: presses and releases
// of the left and right buttons, and the wheel.
constexpr NSEventMask kInterceptedEvents =
    NSEventMaskFromType(NSEventTypeLeftMouseDown) | NSEventMaskFromType(NSEventTypeLeftMouseUp) |
    NSEventMaskFromType(NSEventTypeRightMouseDown) | NSEventMaskFromType(NSEventTypeRightMouseUp) |
    NSEventMaskFromType(NSEventTypeScrollWheel);

bool isDialog(WindowImplBase* impl) { return dynamic_cast<DialogImpl*>(impl) != nullptr; }

void stopModalDialog(WindowImplBase* impl) {
  if (auto* d = dynamic_cast<DialogImpl*>(impl)) d->stopModal();
}

// windowWillResize:toSize: of the view and of the window delegate.
NSSize limitSize(WindowImplBase* impl, NSWindow* window, NSSize proposed) {
  SizeLimitsEventData limits;
  // When no handler answers, the proposed size stands.
  if (!impl->sendEvent(EVENT_WINDOW_SIZING, toEventData(&limits), false)) return proposed;
  // The limits apply to the content, while AppKit proposes a frame with title bar and borders, so
  // the size is converted here and back at the end.
  NSRect content = window ? window->contentRectForFrameRect(NSMakeRect(0, 0, proposed.width, proposed.height))
                          : NSMakeRect(0, 0, 0, 0);
  int w = static_cast<int>(content.size.width), h = static_cast<int>(content.size.height);
  int nw = w, nh = h;
  if (limits.flags & SizeLimitsEventData::eMinimumSet)
    nw = std::max(nw, limits.minWidth), nh = std::max(nh, limits.minHeight);
  // The maximum is applied last and wins a conflict: a minimum of 400 with a maximum of 300 gives
  // 300.
  if (limits.flags & SizeLimitsEventData::eMaximumSet)
    nw = std::min(nw, limits.maxWidth), nh = std::min(nh, limits.maxHeight);
  // Returning the proposal itself keeps its fractions, which the casts to int above would have cut
  // off.
  if (nw == w && nh == h) return proposed;
  if (!window) return NSMakeSize(0, 0);
  return window->frameRectForContentRect(NSMakeRect(0, 0, nw, nh)).size;
}

void sendPlain(WindowImplBase* impl, unsigned id) {
  // Accepting null lets the notification methods pass pImpl unchecked.
  if (!impl) return;
  EventData none;
  impl->sendEvent(id, &none, false);
}

// windowShouldClose: of the view and of the window delegate. impl is the
// caller's own pointer, read again after the query: a handler may close the
// window.
BOOL shouldClose(WindowImplBase* const& impl) {
  if (!impl) return YES;
  // The handler vetoes by writing false through this pointer; left untouched, the window may
  // close.
  bool allow = true;
  impl->sendEvent(EVENT_WINDOW_QUERY_CLOSE, toEventData(&allow), false);
  if (!allow) return NO;
  // A modal dialog has its modal session stopped instead, and NO keeps AppKit from closing the
  // window itself.
  if (impl && impl->isModal() && isDialog(impl)) {
    stopModalDialog(impl);
    return NO;
  }
  return YES;
}

// The view or delegate lets go of its platform window impl (slot: its own
// pointer, which may already be cleared): a modeless one is told it is
// destroyed, then hears its view is gone.
void letGoOfImpl(WindowImplBase* impl, WindowImplBase*& slot) {
  // A modal window gets neither the destroyed event nor onViewDestroyed; just the pointer is
  // cleared.
  if (impl->isModal()) {
    slot = nullptr;
    return;
  }
  sendPlain(impl, EVENT_WINDOW_DESTROYED);
  // The slot is cleared before onViewDestroyed, so calls coming back through the view or delegate
  // find it already detached.
  slot = nullptr;
  impl->onViewDestroyed();
}

// The state of a press: a second click of the button pressed last is a double
// click. The button becomes the last pressed.
eMouseButtonState pressState(WindowImplBase* impl, eMouseButton button, NSEvent* e) {
  eMouseButtonState state = eMouseButtonDown;
  // An even click count is a double click: counts 1 to 4 give down, double, down, double. A left
  // press followed quickly by a right one stays a plain press, because the button differs.
  if (impl && button == impl->getLastMouseButtonDown() && e->clickCount() % 2 == 0) state = eMouseButtonDoubleClick;
  if (impl) impl->setLastMouseButtonDown(button);
  return state;
}

// A left button with Control held is the right button, without the Control.
void mapControlClick(MouseButtonEventData& d) {
  // Applies to presses and releases alike, depending on whether Control is held at that moment.
  if (d.button == eMouseButtonLeft && (d.modifiers & MODIFIER_CONTROL)) {
    d.button = eMouseButtonRight;
    d.modifiers &= ~MODIFIER_CONTROL;
  }
}

} // namespace

DragSourceRecord& dragSource() {
  // One record is shared by all views, so it describes the latest button or motion event that any
  // of them took.
  static DragSourceRecord record;
  return record;
}

namespace {
void recordDragSource(QZCocoaView* view, NSEvent* e, NSPoint location) {
  DragSourceRecord& r = dragSource();
  // Retaining the new event before releasing the old one keeps it alive when both are the same
  // object.
  e->retain();
  foundation::objc_release(r.event);
  // The view is not retained; its dealloc clears this pointer.
  r.view = view;
  r.event = e;
  r.location = location;
}
} // namespace

// Life cycle -------------------------------------------------------------------------------

NSView* View::createWithImplAndSize(WindowImplBase* impl, const NSSize& size) {
  // The caller receives the reference that new created.
  auto* view = new QZCocoaView;
  return view->initWithImpl_andSize(impl, size);
}

void View::detachImpl(NSView* view) {
  // The view lives on, but its callbacks find no window and its dealloc reports nothing. A view of
  // another class is left alone.
  if (auto* v = dynamic_cast<QZCocoaView*>(view)) v->pImpl = nullptr;
}

QZCocoaView* QZCocoaView::initWithImpl_andSize(WindowImplBase* impl, NSSize size) {
  if (!initWithFrame(NSMakeRect(0, 0, size.width, size.height))) return nullptr;
  pImpl = impl;
  pTextInputState = new TextInputState;
  registerForDraggedTypes(draggedTypes());
  auto* area = new NSTrackingArea;
  // With NSTrackingInVisibleRect AppKit ignores the rectangle and follows the visible part, so the
  // area needs no rebuilding after a resize.
  area->initWithRect_options_owner_userInfo(frame(), kTrackingOptions, this, nullptr);
  addTrackingArea(area);
  // The view retains its tracking areas, so the creating reference can go.
  area->release();
  foundation::NSAutoreleasePool pool;
  auto* center = foundation::NSNotificationCenter::defaultCenter();
  // Both notifications lead to frameDidChanged, and passing this as the object limits them to this
  // view's own changes.
  center->addObserver_selector_name_object(this, foundation::SEL(&QZCocoaView::frameDidChanged),
                                           NSString::stringWithUTF8String(NSViewFrameDidChangeNotification), this);
  center->addObserver_selector_name_object(this, foundation::SEL(&QZCocoaView::frameDidChanged),
                                           NSString::stringWithUTF8String(NSViewBoundsDidChangeNotification), this);
  setWantsLayer(YES);
  if (layer()) layer()->setOpaque(YES);
  pEventMonitor = nullptr;
  return this;
}

// Whatever could still call into the view goes first: the event monitor, whose handler captures
// this, and the notification observer. The platform window is told while the members are still
// valid, and NSView::dealloc comes last because it ends the object.
void QZCocoaView::dealloc() {
  if (pEventMonitor) {
    NSEvent::removeMonitor(pEventMonitor);
    pEventMonitor = nullptr;
  }
  foundation::NSNotificationCenter::defaultCenter()->removeObserver(this);
  if (pTextInputState) {
    foundation::objc_release(pTextInputState->storedKeyEvent);
    delete pTextInputState;
    pTextInputState = nullptr;
  }
  // The shared record holds no reference to the view and would otherwise point at freed memory.
  if (dragSource().view == this) dragSource().view = nullptr;
  if (pImpl && !pImpl->isModal()) letGoOfImpl(pImpl, pImpl);
  NSView::dealloc();
}

// Plain methods ----------------------------------------------------------------------------

bool QZCocoaView::send(unsigned id, EventData* data) { return pImpl && pImpl->sendEvent(id, data, false); }

// With the union setting AppKit clips to the dirty area and drawRect paints once; without it
// drawRect clips to each rectangle itself.
BOOL QZCocoaView::wantsDefaultClipping() { return Lib::s_bCocoaDrawRectUnion; }

// AppKit may skip drawing behind an opaque view, so a window with alpha blending, or none at all,
// answers NO.
BOOL QZCocoaView::isOpaque() { return pImpl && !pImpl->getOwner().hasAlphaBlending(); }

void QZCocoaView::setFrameSize(NSSize size) {
  NSView::setFrameSize(size);
  // The data is just this local int; the new size is not in it, and the pointer is good only
  // during the call.
  int zero = 0;
  send(EVENT_WINDOW_SIZE, toEventData(&zero));
}

void QZCocoaView::setFrameOrigin(NSPoint origin) {
  NSView::setFrameOrigin(origin);
  EventData none;
  send(EVENT_WINDOW_MOVE, &none);
}

// A change through setFrameSize can thus be reported twice, by the override and by this
// notification, so size handlers must bear repeats.
void QZCocoaView::frameDidChanged(foundation::NSNotification*) {
  int zero = 0;
  send(EVENT_WINDOW_SIZE, toEventData(&zero));
}

void QZCocoaView::viewDidChangeBackingProperties() {
  Application* app = Application::getApplication();
  if (!pImpl || !app || !app->useBackingScale() || !window()) return;
  // Converting a 1 by 1 size yields the scale itself, 2 on a display with two pixels per point.
  float scale = static_cast<float>(convertSizeToBacking(NSMakeSize(1, 1)).width);
  send(EVENT_WINDOW_BACKING_SCALE, toEventData(&scale));
}

void QZCocoaView::viewDidMoveToWindow() {
  // AppKit also calls this when the view leaves its window; window() is then null and the listener
  // is not run.
  if (pImpl && window() && pImpl->hasViewMovedToWindowListener()) pImpl->runViewMovedToWindowListener();
}

void QZCocoaView::cursorUpdate(NSEvent* e) {
  // A cursor remembered by the platform window takes precedence over AppKit's cursor handling.
  if (pImpl && pImpl->getRememberedCursor())
    CursorManager::setSystemCursor(pImpl->getRememberedCursor());
  else
    NSView::cursorUpdate(e);
}

// Repeating the same setting does nothing, so there is at most one monitor per view.
void QZCocoaView::setAlwaysInterceptMouse(BOOL on) {
  if (on && !pEventMonitor) {
    // A local monitor sees events before they are dispatched: returning the event lets it through,
    // returning null swallows it. The handler captures this, so the monitor must not outlive the
    // view.
    pEventMonitor = NSEvent::addLocalMonitorForEventsMatchingMask_handler(kInterceptedEvents, [this](NSEvent* e) -> NSEvent* {
      if (e->window() == window()) return e;
      MouseButtonEventData d;
      // The event's coordinates belong to another window, so a point outside the view is reported
      // instead.
      d.position = GP::Point{-1, -1};
      d.modifiers = modifiersFromFlags(e->modifierFlags());
      NSEventType type = e->type();
      bool left = type == NSEventTypeLeftMouseDown || type == NSEventTypeLeftMouseUp;
      // What remains here is the wheel: over other windows it is swallowed without a framework
      // event.
      if (!left && type != NSEventTypeRightMouseDown && type != NSEventTypeRightMouseUp) return nullptr;
      d.button = left ? eMouseButtonLeft : eMouseButtonRight;
      bool down = type == NSEventTypeLeftMouseDown || type == NSEventTypeRightMouseDown;
      d.state = down ? pressState(pImpl, d.button, e) : eMouseButtonUp;
      mapControlClick(d);
      send(EVENT_MOUSE_BUTTON, toEventData(&d));
      return nullptr;
    });
  } else if (!on && pEventMonitor) {
    NSEvent::removeMonitor(pEventMonitor);
    pEventMonitor = nullptr;
  }
}

// Mouse ------------------------------------------------------------------------------------

namespace {
GP::Point viewPoint(const NSView* v, NSEvent* e, NSPoint& location) {
  // A null source view means window coordinates. The exact location goes to the drag source
  // record, while the returned point is cut to whole numbers: 10.9 becomes 10.
  location = v->convertPoint_fromView(e->locationInWindow(), nullptr);
  return GP::Point{static_cast<int>(location.x), static_cast<int>(location.y)};
}
} // namespace

// True means that a platform window is there and the caller goes on; on false the event has
// already gone to AppKit and the caller must stop.
bool QZCocoaView::takeMouse(NSEvent* e, GP::Point& p, Super super) {
  NSPoint location;
  p = viewPoint(this, e, location);
  // Recorded before the framework event is sent, so a handler that starts a drag finds the current
  // event.
  recordDragSource(this, e, location);
  if (pImpl) return true;
  super(this, e);
  return false;
}

void QZCocoaView::buttonEvent(NSEvent* e, eMouseButton button, bool down, Super super) {
  GP::Point p;
  if (!takeMouse(e, p, super)) return;
  MouseButtonEventData d;
  d.position = p;
  d.button = button;
  // The state is taken before the Control mapping, so the physical button is what is remembered:
  // two quick Control-clicks are two left presses and arrive as a double click of the right
  // button.
  d.state = down ? pressState(pImpl, button, e) : eMouseButtonUp;
  d.modifiers = modifiersFromFlags(e->modifierFlags());
  mapControlClick(d);
  // The super function is the NSView method of the same callback, reached when no handler took the
  // event.
  if (!send(EVENT_MOUSE_BUTTON, toEventData(&d))) super(this, e);
}

void QZCocoaView::motion(NSEvent* e, unsigned id, Super super) {
  GP::Point p;
  if (!takeMouse(e, p, super)) return;
  unsigned modifiers = modifiersFromFlags(e->modifierFlags());
  // In relative mode the movement goes out first as a separate event, and the ordinary one with
  // the position still follows.
  if (pImpl->isRelativeMouseMode()) {
    std::int32_t dx = 0, dy = 0;
    cg::CGGetLastMouseDelta(&dx, &dy);
    MouseRelativeEventData r;
    r.position = p;
    r.modifiers = modifiers;
    r.dx = dx;
    r.dy = dy;
    send(EVENT_MOUSE_RELATIVE, toEventData(&r));
    // The handler may have closed the window, in which case the second event has no receiver.
    if (!pImpl) return;
  }
  MouseEventData d;
  d.position = p;
  d.modifiers = modifiers;
  if (!send(id, toEventData(&d))) super(this, e);
}

void QZCocoaView::mouseDown(NSEvent* e) {
  buttonEvent(e, eMouseButtonLeft, true, [](QZCocoaView* v, NSEvent* ev) { v->NSView::mouseDown(ev); });
}
void QZCocoaView::rightMouseDown(NSEvent* e) {
  buttonEvent(e, eMouseButtonRight, true, [](QZCocoaView* v, NSEvent* ev) { v->NSView::rightMouseDown(ev); });
}
void QZCocoaView::otherMouseDown(NSEvent* e) {
  // Button number 2 is the middle one. Further buttons go straight to NSView and leave the drag
  // source record as it was.
  if (e->buttonNumber() == 2)
    buttonEvent(e, eMouseButtonMiddle, true, [](QZCocoaView* v, NSEvent* ev) { v->NSView::otherMouseDown(ev); });
  else
    NSView::otherMouseDown(e);
}
void QZCocoaView::mouseUp(NSEvent* e) {
  buttonEvent(e, eMouseButtonLeft, false, [](QZCocoaView* v, NSEvent* ev) { v->NSView::mouseUp(ev); });
}
void QZCocoaView::rightMouseUp(NSEvent* e) {
  buttonEvent(e, eMouseButtonRight, false, [](QZCocoaView* v, NSEvent* ev) { v->NSView::rightMouseUp(ev); });
}
void QZCocoaView::otherMouseUp(NSEvent* e) {
  if (e->buttonNumber() == 2)
    buttonEvent(e, eMouseButtonMiddle, false, [](QZCocoaView* v, NSEvent* ev) { v->NSView::otherMouseUp(ev); });
  else
    NSView::otherMouseUp(e);
}
void QZCocoaView::mouseMoved(NSEvent* e) {
  motion(e, EVENT_MOUSE_MOVE, [](QZCocoaView* v, NSEvent* ev) { v->NSView::mouseMoved(ev); });
}
void QZCocoaView::mouseDragged(NSEvent* e) {
  motion(e, EVENT_MOUSE_DRAG, [](QZCocoaView* v, NSEvent* ev) { v->NSView::mouseDragged(ev); });
}
void QZCocoaView::rightMouseDragged(NSEvent* e) {
  motion(e, EVENT_MOUSE_DRAG, [](QZCocoaView* v, NSEvent* ev) { v->NSView::rightMouseDragged(ev); });
}
void QZCocoaView::otherMouseDragged(NSEvent* e) {
  motion(e, EVENT_MOUSE_DRAG, [](QZCocoaView* v, NSEvent* ev) { v->NSView::otherMouseDragged(ev); });
}

void QZCocoaView::crossing(NSEvent* e, unsigned id) {
  // Enter and exit are held back during a drag. Unlike buttons and motion, they neither update the
  // drag source record nor reach NSView.
  if (DragDropManager::isDragInProgress() || !pImpl) return;
  NSPoint location;
  MouseEventData d;
  d.position = viewPoint(this, e, location);
  d.modifiers = modifiersFromFlags(e->modifierFlags());
  send(id, toEventData(&d));
}

void QZCocoaView::mouseEntered(NSEvent* e) { crossing(e, EVENT_MOUSE_ENTER); }
void QZCocoaView::mouseExited(NSEvent* e) { crossing(e, EVENT_MOUSE_EXIT); }

void QZCocoaView::scrollWheel(NSEvent* e) {
  if (!pImpl) return;
  // Read once, at the first wheel event; later changes to these settings have no effect.
  static const double sensX = Lib::s_iCocoaScrollSensX, sensY = Lib::s_iCocoaScrollSensY;
  static const int unit = MouseWheelEventData::getDeltaUnit();
  NSPoint location;
  GP::Point p = viewPoint(this, e, location);
  unsigned modifiers = modifiersFromFlags(e->modifierFlags());
  double dx, dy;
  // Precise deltas are in points and are divided by 16, to bring them near the line steps of a
  // plain wheel. With a sensitivity of 1, a precise delta of 32 gives two delta units.
  if (e->hasPreciseScrollingDeltas())
    dx = e->scrollingDeltaX() * 0.0625, dy = e->scrollingDeltaY() * 0.0625;
  else
    dx = e->deltaX(), dy = e->deltaY();
  const double values[2] = {unit * sensX * dx, unit * sensY * dy};
  // Axis 0 is horizontal and axis 1 vertical. A diagonal scroll sends two events, and an axis that
  // did not move sends none.
  for (int axis = 0; axis < 2; ++axis) {
    if (std::fabs(values[axis]) <= 1e-10) continue;
    MouseWheelEventData d;
    d.position = p;
    d.modifiers = modifiers;
    d.delta = static_cast<int>(values[axis]);
    d.axis = axis;
    send(EVENT_MOUSE_WHEEL, toEventData(&d));
    // The handler of the first axis may have closed the window.
    if (!pImpl) return;
  }
}

// Paint ------------------------------------------------------------------------------------

void QZCocoaView::drawRect(NSRect rect) {
  if (!pImpl) return;
  NSGraphicsContext* g = NSGraphicsContext::currentContext();
  if (!g) return;
  Application* app = Application::getApplication();
  auto paint = [&](const NSRect& r) {
    // Tested for each rectangle, since painting an earlier one may have closed the window.
    if (!pImpl) return;
    DeviceContext* dc = pImpl->attachDCTo(g->CGContext());
    dc->setBackingScale(app && app->useBackingScale() ? pImpl->getBackingScaleFactor() : 1.0f);
    // Clips can only narrow, so this one is set while the context is attached: the state restored
    // by detachOSHandle removes it before the next rectangle is painted.
    cg::CGContextClipToRect(g->CGContext(), r);
    PaintEventData d;
    d.context = dc;
    d.x = r.origin.x, d.y = r.origin.y, d.width = r.size.width, d.height = r.size.height;
    send(EVENT_WINDOW_PAINT, toEventData(&d));
    // When the window went away during painting, the context pointer taken earlier is used to
    // restore the graphics state.
    if (pImpl)
      pImpl->detachDC();
    else
      dc->detachOSHandle();
  };
  if (Lib::s_bCocoaDrawRectUnion) {
    paint(rect);
    return;
  }
  const NSRect* rects = nullptr;
  NSInteger count = 0;
  getRectsBeingDrawn_count(&rects, &count);
  // The array belongs to AppKit, so it is copied before handlers run between the rectangles.
  std::vector<NSRect> list(rects, rects + count);
  for (const NSRect& r : list) paint(r);
}

// Window delegate --------------------------------------------------------------------------

BOOL QZCocoaView::windowShouldClose(NSObject*) { return shouldClose(pImpl); }

void QZCocoaView::windowWillClose(foundation::NSNotification*) {
  // The events sent below may close the window again; the flag stops that second pass.
  if (m_inWindowWillClose || !pImpl) return;
  m_inWindowWillClose = true;
  // Letting go of the window may drop the last outside reference to the view. This one keeps it
  // alive until the flag is reset, so the release must stay the last step.
  retain();
  letGoOfImpl(pImpl, pImpl);
  m_inWindowWillClose = false;
  NSObject::release();
}

void QZCocoaView::windowDidBecomeMain(foundation::NSNotification*) { sendPlain(pImpl, EVENT_WINDOW_BECAME_MAIN); }
void QZCocoaView::windowDidResignMain(foundation::NSNotification*) { sendPlain(pImpl, EVENT_WINDOW_RESIGNED_MAIN); }
void QZCocoaView::windowDidBecomeKey(foundation::NSNotification*) { sendPlain(pImpl, EVENT_WINDOW_BECAME_KEY); }
void QZCocoaView::windowDidResignKey(foundation::NSNotification*) {
  // The view reports the lost focus before the lost key state; the delegate below sends the two in
  // the opposite order.
  sendPlain(pImpl, EVENT_WINDOW_FOCUS_LOST);
  sendPlain(pImpl, EVENT_WINDOW_RESIGNED_KEY);
}

NSSize QZCocoaView::windowWillResize_toSize(NSWindow*, NSSize size) {
  if (!pImpl) return size;
  return limitSize(pImpl, window(), size);
}

// The delegate of a window without view ------------------------------------------------------

BOOL QZCocoaWindowDelegateClass::windowShouldClose(NSObject*) { return shouldClose(pImpl); }

void QZCocoaWindowDelegateClass::windowWillClose(foundation::NSNotification*) {
  if (m_inWindowWillClose || !pImpl) return;
  m_inWindowWillClose = true;
  // detachDelegate gives up the window's reference to this object, and without this one the
  // members used afterwards could be gone.
  retain();
  // A copy, because detaching may clear pImpl while letGoOfImpl still needs the window.
  WindowImplBase* impl = pImpl;
  if (auto* w = dynamic_cast<WindowImpl*>(impl)) w->detachDelegate(); // releases this object once
  letGoOfImpl(impl, pImpl);
  m_inWindowWillClose = false;
  release();
}

void QZCocoaWindowDelegateClass::windowDidResize(foundation::NSNotification*) {
  if (!pImpl) return;
  int zero = 0;
  pImpl->sendEvent(EVENT_WINDOW_SIZE, toEventData(&zero), false);
}

namespace {
void clearResponders(foundation::NSNotification* note) {
  // The sender is taken from the notification; a missing notification or an object that is no
  // window is ignored.
  if (auto* w = note ? dynamic_cast<NSWindow*>(note->object()) : nullptr) {
    w->setInitialFirstResponder(nullptr);
    w->makeFirstResponder(nullptr);
  }
}
} // namespace

void QZCocoaWindowDelegateClass::windowDidBecomeMain(foundation::NSNotification*) {
  sendPlain(pImpl, EVENT_WINDOW_BECAME_MAIN);
}
void QZCocoaWindowDelegateClass::windowDidResignMain(foundation::NSNotification* note) {
  // Done before the event, so that handlers already find the window without a first responder.
  clearResponders(note);
  sendPlain(pImpl, EVENT_WINDOW_RESIGNED_MAIN);
}
void QZCocoaWindowDelegateClass::windowDidBecomeKey(foundation::NSNotification*) {
  sendPlain(pImpl, EVENT_WINDOW_BECAME_KEY);
}
void QZCocoaWindowDelegateClass::windowDidResignKey(foundation::NSNotification* note) {
  clearResponders(note);
  sendPlain(pImpl, EVENT_WINDOW_RESIGNED_KEY);
  sendPlain(pImpl, EVENT_WINDOW_FOCUS_LOST);
}

NSSize QZCocoaWindowDelegateClass::windowWillResize_toSize(NSWindow* window, NSSize size) {
  // Without a platform window there are no limits to ask for.
  if (!pImpl) return size;
  return limitSize(pImpl, window, size);
}

// Follows a content view that changed its own size: the platform window takes over the view's size
// in whole points.
void QZCocoaWindowDelegateClass::contentSizeChanged(foundation::NSNotification* note) {
  auto* view = note ? dynamic_cast<NSView*>(note->object()) : nullptr;
  if (!pImpl || !view) return;
  NSSize s = view->frame().size;
  pImpl->setSize(GP::Point{static_cast<int>(s.width), static_cast<int>(s.height)}, true);
  NSAutoresizingMaskOptions mask = view->autoresizingMask();
  // The view is put back at the origin with autoresizing switched off, so that its mask plays no
  // part in the move; the old mask is then restored.
  view->setAutoresizingMask(NSViewNotSizable);
  view->setFrameOrigin(NSMakePoint(0, 0));
  view->setAutoresizingMask(mask);
}

} // namespace COCOA

} // namespace QZ::UIA
