/*
 * Keeps a window's geometry, state, input and drawing together, between the views above it and the
 * window server below. After init, frame changes go through setFrame_display, which resizes the
 * backing store and content view, moves child windows, tells the server and then posts notices.
 * Input enters at sendEvent and goes to the hit view, the view that took the press, the tracking
 * area owners or the first responder. Drawing runs in two steps: DETAIL_invalidate collects dirty
 * rectangles, and displayIfNeeded draws them and flushes the result. Handlers may close the
 * window, so methods that call out hold a reference and check m_closed again.
 */
#include "appkit/NSWindow.h"

#include "appkit/NSApplication.h"
#include "appkit/NSScreen.h"
#include "appkit/NSWindowServer.h"
#include "foundation/NSNotificationCenter.h"

#include <algorithm>
#include <cmath>

namespace appkit {

namespace cg = coregraphics;

namespace {
// Starts at 1, so a window still holding the default number 0 has not been through init.
NSInteger s_nextWindowNumber = 1;

bool isMouseDown(NSEventType t) {
  return t == NSEventTypeLeftMouseDown || t == NSEventTypeRightMouseDown || t == NSEventTypeOtherMouseDown;
}
bool isMouseUp(NSEventType t) {
  return t == NSEventTypeLeftMouseUp || t == NSEventTypeRightMouseUp || t == NSEventTypeOtherMouseUp;
}
bool isMouseDrag(NSEventType t) {
  return t == NSEventTypeLeftMouseDragged || t == NSEventTypeRightMouseDragged || t == NSEventTypeOtherMouseDragged;
}
// Down and up of one button give the same bit, so m_buttonsHeld works as a set. Left and right
// held together make 1 | 2 = 3, and releasing left leaves 2.
unsigned buttonBit(NSEventType t) {
  switch (t) {
  case NSEventTypeLeftMouseDown:
  case NSEventTypeLeftMouseUp: return 1;
  case NSEventTypeRightMouseDown:
  case NSEventTypeRightMouseUp: return 2;
  default: return 4;
  }
}
} // namespace

NSWindow* NSWindow::initWithContentRect_styleMask_backing_defer(NSRect content, NSWindowStyleMask style,
                                                                NSBackingStoreType, BOOL) {
  // The mask must be in place before the next line, since the frame's height depends on whether
  // the style has a title bar.
  m_styleMask = style;
  m_frame = frameRectForContentRect(cg::CGRectStandardize(content));
  m_windowNumber = s_nextWindowNumber++;
  m_backgroundColor = foundation::objc_retain(NSColor::windowBackgroundColor());
  auto* view = (new NSView)->initWithFrame(NSMakeRect(0, 0, content.size.width, content.size.height));
  setContentView(view);
  // The content view holds its own reference after setContentView, so the one from new is given up
  // here.
  view->release();
  resizeSurface();
  NSApplication::sharedApplication()->DETAIL_addWindow(this);
  DETAIL::windowServer().windowCreated(this);
  return this;
}

// Geometry ----------------------------------------------------------------------------

CGFloat NSWindow::titleBarHeight() const {
  // A full-screen window counts as having no title bar even when its mask says titled, so its
  // frame and content rectangle are the same.
  return (m_styleMask & NSWindowStyleMaskTitled) && !(m_styleMask & NSWindowStyleMaskFullScreen) ? kNSTitleBarHeight
                                                                                                 : 0;
}

// The origin carries over unchanged because y runs upward and the title bar sits on top. A frame
// lower than the title bar gives a content height of 0, not a negative one.
NSRect NSWindow::contentRectForFrameRect(NSRect f) const {
  CGFloat tb = titleBarHeight();
  return NSMakeRect(f.origin.x, f.origin.y, f.size.width, std::max(0.0, f.size.height - tb));
}

NSRect NSWindow::frameRectForContentRect(NSRect c) const {
  return NSMakeRect(c.origin.x, c.origin.y, c.size.width, c.size.height + titleBarHeight());
}

// An unchanged frame returns early, with no server call and no notice. The notices come after the
// surface, the content view, the children and the server have been updated, so a handler sees the
// finished state. The display flag matters only after a resize, as a pure move leaves the pixels
// valid.
void NSWindow::setFrame_display(NSRect frame, BOOL display) {
  frame = cg::CGRectStandardize(frame);
  frame.size.height = std::max(frame.size.height, titleBarHeight());
  NSRect old = m_frame;
  if (frame == old) return;
  m_frame = frame;
  bool resized = frame.size != old.size, moved = frame.origin != old.origin;
  if (resized) {
    // A new surface starts without the old pixels, which is why the whole content view is marked
    // dirty below.
    resizeSurface();
    if (m_contentView) m_contentView->setFrameSize(contentRectForFrameRect(frame).size);
    DETAIL_invalidate(m_contentView ? m_contentView->frame() : NSRect{});
  }
  // Children keep their place relative to this window.
  CGFloat dx = frame.origin.x - old.origin.x,
          dy = (frame.origin.y + frame.size.height) - (old.origin.y + old.size.height);
  // The vertical shift is measured between top edges, not origins. If y goes from 50 to 30 while
  // the height grows from 100 to 120, the top stays at 150, dy is 0 and the children stay put.
  if (dx != 0 || dy != 0) {
    // Moving a child posts its notices, and a handler may add or remove children, so the loop runs
    // over a copy.
    std::vector<NSWindow*> children = m_children;
    for (NSWindow* c : children) c->setFrameOrigin({c->frame().origin.x + dx, c->frame().origin.y + dy});
  }
  if (!m_closed) DETAIL::windowServer().frameChanged(this);
  if (resized) post(NSWindowDidResizeNotification, &NSWindowDelegate::windowDidResize);
  if (moved) post(NSWindowDidMoveNotification, &NSWindowDelegate::windowDidMove);
  if (display && resized) displayIfNeeded();
}

void NSWindow::DETAIL_serverMovedContent(NSRect content) {
  NSRect want = frameRectForContentRect(content);
  // The delegate is asked only when the size changes; a plain move goes straight through.
  if (want.size != m_frame.size && m_delegate) {
    NSSize answered = m_delegate->windowWillResize_toSize(this, want.size);
    // With y 100, height 300 and an answer of 250, y becomes 150 and the top edge remains at 400.
    want.origin.y += want.size.height - answered.height; // the top edge stays
    want.size = answered;
  }
  // When the delegate's answer equals the present frame, this call returns early without telling
  // the server, so the comparison below has to send the correction.
  setFrame_display(want, YES);
  // The server keeps what it was told when the delegate changed the size.
  if (contentRectForFrameRect(want) != content) DETAIL::windowServer().frameChanged(this);
}

void NSWindow::setFrameOrigin(NSPoint origin) { setFrame_display({origin, m_frame.size}, YES); }

// The origin is the bottom-left corner, so the height is taken off: a top edge at 500 and a height
// of 200 give y = 300.
void NSWindow::setFrameTopLeftPoint(NSPoint p) {
  setFrame_display(NSMakeRect(p.x, p.y - m_frame.size.height, m_frame.size.width, m_frame.size.height), YES);
}

// With content at y 100 and height 200, a new height of 250 moves y to 50, so the top stays at
// 300.
void NSWindow::setContentSize(NSSize size) {
  NSRect c = contentRectForFrameRect(m_frame);
  c.origin.y += c.size.height - size.height;
  c.size = size;
  setFrame_display(frameRectForContentRect(c), YES);
}

NSRect NSWindow::convertRectToScreen(NSRect r) const { return cg::CGRectOffset(r, m_frame.origin.x, m_frame.origin.y); }
NSRect NSWindow::convertRectFromScreen(NSRect r) const {
  return cg::CGRectOffset(r, -m_frame.origin.x, -m_frame.origin.y);
}
NSPoint NSWindow::convertPointToScreen(NSPoint p) const { return {p.x + m_frame.origin.x, p.y + m_frame.origin.y}; }
NSPoint NSWindow::convertPointFromScreen(NSPoint p) const { return {p.x - m_frame.origin.x, p.y - m_frame.origin.y}; }

NSScreen* NSWindow::screen() const {
  // The screen that holds most of the window.
  NSScreen* best = nullptr;
  // Starting below zero lets the first screen win even when the window overlaps none of them. The
  // result is null only when the screen list is empty, and on a tie the earlier screen is kept.
  CGFloat area = -1;
  for (NSScreen* s : NSScreen::screensList()) {
    NSRect i = cg::CGRectIntersection(s->frame(), m_frame);
    CGFloat a = cg::CGRectIsNull(i) ? 0 : i.size.width * i.size.height;
    if (a > area) best = s, area = a;
  }
  return best;
}

// A modal dialog is centred on its owner's frame and rounded to whole units: an owner at x 100,
// 800 wide, and a dialog 301 wide give 349.5, so x = 350. A window named as its own owner is
// neither centred nor reported as owned.
void NSWindow::DETAIL_setRole(DETAIL_Role role, NSWindow* owner) {
  m_role = role;
  if (role == DETAIL_Role::eModalDialog && owner && owner != this) {
    NSRect o = owner->frame();
    setFrameOrigin({std::round(o.origin.x + (o.size.width - m_frame.size.width) / 2),
                    std::round(o.origin.y + (o.size.height - m_frame.size.height) / 2)});
  }
  if (!m_closed) DETAIL::windowServer().roleChanged(this, owner != this ? owner : nullptr);
}

void NSWindow::setStyleMask(NSWindowStyleMask mask) {
  // The content rectangle is worked out under the old mask and turned back into a frame under the
  // new one. The content therefore stays where it is, while the frame gains or loses the title
  // bar.
  NSRect content = contentRectForFrameRect(m_frame);
  m_styleMask = mask;
  setFrame_display(frameRectForContentRect(content), YES);
}

void NSWindow::setBackgroundColor(NSColor* color) {
  // Retaining before releasing keeps the colour alive when the same object is set again.
  foundation::objc_retain(color);
  foundation::objc_release(m_backgroundColor);
  m_backgroundColor = color;
  if (m_contentView) m_contentView->setNeedsDisplay(YES);
}

NSString* NSWindow::title() const { return NSString::stringWithUTF8String(m_title.c_str()); }

void NSWindow::setTitle(NSString* title) {
  m_title = title ? title->UTF8String() : "";
  if (!m_closed) DETAIL::windowServer().titleChanged(this);
}

// Passing null only detaches and releases the current view, which dealloc relies on. The old view
// loses its window and next responder before the release, because that release may free it.
void NSWindow::setContentView(NSView* view) {
  if (view == m_contentView) return;
  if (m_contentView) {
    m_contentView->DETAIL_setWindow(nullptr);
    m_contentView->setNextResponder(nullptr);
    m_contentView->release();
  }
  m_contentView = foundation::objc_retain(view);
  if (m_contentView) {
    // The view's origin is the content's bottom-left corner, so view and window coordinates start
    // at the same point.
    m_contentView->setFrame(NSMakeRect(0, 0, m_frame.size.width, contentRectForFrameRect(m_frame).size.height));
    m_contentView->setNextResponder(this);
    m_contentView->DETAIL_setWindow(this);
    m_contentView->setNeedsDisplay(YES);
  }
}

// The surface is kept when its pixel size still fits. Otherwise it is replaced and its pixels are
// lost, so the caller must mark the content dirty. An empty content area leaves m_surface null,
// and displayIfNeeded then draws nothing.
void NSWindow::resizeSurface() {
  NSRect c = contentRectForFrameRect(m_frame);
  auto w = static_cast<std::size_t>(std::lround(c.size.width * backingScaleFactor()));
  auto h = static_cast<std::size_t>(std::lround(c.size.height * backingScaleFactor()));
  if (m_surface && cg::CGBitmapContextGetWidth(m_surface) == w && cg::CGBitmapContextGetHeight(m_surface) == h) return;
  cg::CGContextRelease(m_surface);
  m_surface = nullptr;
  if (w == 0 || h == 0) return;
  cg::CGColorSpaceRef space = cg::CGColorSpaceCreateDeviceRGB();
  m_surface = cg::CGBitmapContextCreate(nullptr, w, h, 8, 0, space,
                                        cg::kCGBitmapByteOrder32Little | cg::kCGImageAlphaPremultipliedFirst);
  cg::CGColorSpaceRelease(space);
}

// Notifications -----------------------------------------------------------------------

void NSWindow::post(const char* name, void (NSWindowDelegate::*method)(NSNotification*)) {
  // Objects autoreleased while the notice is handled go when this method returns. The delegate is
  // called first, then the observers of the notification centre.
  foundation::NSAutoreleasePool pool;
  NSString* n = NSString::stringWithUTF8String(name);
  NSNotification* note = NSNotification::notificationWithName_object(n, this);
  retain(); // the delegate may close this window
  if (m_delegate) (m_delegate->*method)(note);
  foundation::NSNotificationCenter::defaultCenter()->postNotification(note);
  release();
}

// Ordering, key and main ---------------------------------------------------------------

void NSWindow::orderFront(NSObject*) {
  if (m_closed) return;
  bool was = m_visible;
  m_visible = YES;
  // Only the step from hidden to visible informs the server and asks for a redraw; on a window
  // already visible the call changes nothing.
  if (!was) {
    DETAIL::windowServer().visibilityChanged(this);
    if (m_contentView) m_contentView->setNeedsDisplay(YES);
  }
}

void NSWindow::orderOut(NSObject*) {
  if (!m_visible) return;
  m_visible = NO;
  NSApplication* app = NSApplication::sharedApplication();
  // A hidden window must not stay key or main, so both roles are given up before the server hears
  // of the change.
  if (app->keyWindow() == this) app->DETAIL_setKeyWindow(nullptr);
  if (app->mainWindow() == this) app->DETAIL_setMainWindow(nullptr);
  // close sets m_closed before it calls this method, so the server then gets only windowClosed.
  if (!m_closed) DETAIL::windowServer().visibilityChanged(this);
}

void NSWindow::makeKeyAndOrderFront(NSObject* sender) {
  // Ordering front comes first because canBecomeMainWindow refuses a window that is not visible.
  orderFront(sender);
  makeKeyWindow();
  makeMainWindow();
}

void NSWindow::makeKeyWindow() {
  if (m_closed || !canBecomeKeyWindow()) return;
  NSApplication* app = NSApplication::sharedApplication();
  // While a modal window runs, no other window takes the keys (panels that
  // work when modal excepted): the focus the server gave it goes back to the
  // modal window, once, instead of passing to and fro between the two.
  if (NSWindow* modal = app->modalWindow(); modal && modal != this) {
    auto* panel = dynamic_cast<NSPanel*>(this);
    if (!(panel && panel->worksWhenModal())) {
      // If the modal window is already key for the application, only the server's focus has
      // strayed, and the focus call alone brings it back.
      if (app->keyWindow() != modal) app->DETAIL_setKeyWindow(modal);
      else DETAIL::windowServer().focus(modal);
      return;
    }
  }
  app->DETAIL_setKeyWindow(this);
}

void NSWindow::makeMainWindow() {
  if (m_closed || !canBecomeMainWindow()) return;
  NSApplication::sharedApplication()->DETAIL_setMainWindow(this);
}

BOOL NSWindow::isKeyWindow() const { return NSApplication::sharedApplication()->keyWindow() == this; }
BOOL NSWindow::isMainWindow() const { return NSApplication::sharedApplication()->mainWindow() == this; }

BOOL NSWindow::canBecomeKeyWindow() {
  // A window with neither a title bar nor a resizable edge takes no keys unless a subclass
  // overrides this.
  return (m_styleMask & (NSWindowStyleMaskTitled | NSWindowStyleMaskResizable)) != 0;
}
BOOL NSWindow::canBecomeMainWindow() { return m_visible && canBecomeKeyWindow(); }

void NSWindow::becomeKeyWindow() {
  // The initial first responder is used only while no other is set, so a window that becomes key
  // again keeps the responder it had.
  if (!m_firstResponder && m_initialFirstResponder) makeFirstResponder(m_initialFirstResponder);
  if (!m_closed) DETAIL::windowServer().focus(this);
  post(NSWindowDidBecomeKeyNotification, &NSWindowDelegate::windowDidBecomeKey);
}
void NSWindow::resignKeyWindow() { post(NSWindowDidResignKeyNotification, &NSWindowDelegate::windowDidResignKey); }
void NSWindow::becomeMainWindow() { post(NSWindowDidBecomeMainNotification, &NSWindowDelegate::windowDidBecomeMain); }
void NSWindow::resignMainWindow() { post(NSWindowDidResignMainNotification, &NSWindowDelegate::windowDidResignMain); }

// The old responder may refuse to resign, and then nothing changes. Once it has resigned the slot
// is empty, so if the new one refuses, the result is NO and the window has no first responder.
// Null or the window itself empties the slot and answers YES. The pointer is not retained;
// DETAIL_viewLeaves clears it for a departing view.
BOOL NSWindow::makeFirstResponder(NSResponder* responder) {
  if (responder == m_firstResponder) return YES;
  if (m_firstResponder && !m_firstResponder->resignFirstResponder()) return NO;
  m_firstResponder = nullptr;
  if (responder && responder != this) {
    if (!responder->acceptsFirstResponder() || !responder->becomeFirstResponder()) return NO;
    m_firstResponder = responder;
  }
  return YES;
}

// Closing and the states ---------------------------------------------------------------

void NSWindow::performClose(NSObject* sender) {
  if (m_closed) return;
  // While a modal window runs, a close request of another window (from the
  // window manager) brings the modal window forward and closes nothing.
  NSApplication* app = NSApplication::sharedApplication();
  if (NSWindow* modal = app->modalWindow(); modal && modal != this) {
    auto* panel = dynamic_cast<NSPanel*>(this);
    if (!(panel && panel->worksWhenModal())) {
      modal->makeKeyAndOrderFront(nullptr);
      return;
    }
  }
  // The delegate may close the window, and close may drop its last other reference, so one is held
  // over both calls.
  retain();
  // Without a delegate the window closes unasked. A null sender is replaced by the window, so the
  // delegate gets an object.
  bool should = !m_delegate || m_delegate->windowShouldClose(sender ? sender : this);
  if (should) close();
  release();
}

void NSWindow::close() {
  if (m_closed) return;
  // Keeps the object valid to the end of the method, even after the release for
  // m_releasedWhenClosed below.
  retain();
  post(NSWindowWillCloseNotification, &NSWindowDelegate::windowWillClose);
  // A handler of the notice may have called close itself. The inner call has then done the
  // teardown, which must not run twice.
  if (!m_closed) {
    m_closed = YES;
    orderOut(nullptr);
    if (m_parent) m_parent->removeChildWindow(this);
    // removeChildWindow erases from m_children, so the loop needs its own copy.
    std::vector<NSWindow*> children = m_children;
    for (NSWindow* c : children) removeChildWindow(c);
    // sendEvent ignores a closed window, so no later button release would give this reference
    // back.
    if (m_mouseDownView) {
      m_mouseDownView->release();
      m_mouseDownView = nullptr;
    }
    m_inside.clear();
    DETAIL::windowServer().windowClosed(this);
    NSApplication::sharedApplication()->DETAIL_removeWindow(this);
    // Gives up the creator's reference. With the flag off, that reference stays with whoever made
    // the window.
    if (m_releasedWhenClosed) release();
  }
  release();
}

NSWindowOcclusionState NSWindow::occlusionState() const {
  // The window's own state settles the answer first; the server is asked only about an open window
  // that is visible and not miniaturized.
  if (!m_visible || m_miniaturized || m_closed) return 0;
  return DETAIL::windowServer().isShowing(this) ? NSWindowOcclusionStateVisible : 0;
}

void NSWindow::miniaturize(NSObject*) {
  if (m_miniaturized || m_closed) return;
  // m_visible stays YES. Dirty marks pile up in the meantime, since displayIfNeeded returns before
  // taking them.
  m_miniaturized = YES;
  DETAIL::windowServer().visibilityChanged(this);
  post("NSWindowDidMiniaturizeNotification", &NSWindowDelegate::windowDidMiniaturize);
}

void NSWindow::deminiaturize(NSObject*) {
  if (!m_miniaturized) return;
  m_miniaturized = NO;
  // A window ordered out while miniaturized becomes visible again here too.
  m_visible = YES;
  DETAIL::windowServer().visibilityChanged(this);
  if (m_contentView) m_contentView->setNeedsDisplay(YES);
  post("NSWindowDidDeminiaturizeNotification", &NSWindowDelegate::windowDidDeminiaturize);
}

void NSWindow::zoom(NSObject*) {
  if (m_zoomed) {
    // The flag changes before the frame in both directions, so a resize or move handler already
    // reads the new isZoomed.
    m_zoomed = NO;
    setFrame_display(m_unzoomedFrame, YES);
    return;
  }
  NSScreen* s = screen();
  if (!s) return;
  m_unzoomedFrame = m_frame;
  m_zoomed = YES;
  // Only a resizable window grows; the others keep their size and move.
  NSRect v = s->visibleFrame();
  // A window of fixed size goes to the top-left of the visible area: with y 0, height 1000 and a
  // window 300 high, its origin is at y 700.
  NSRect f = (m_styleMask & NSWindowStyleMaskResizable)
                 ? v
                 : NSMakeRect(v.origin.x, v.origin.y + v.size.height - m_frame.size.height, m_frame.size.width,
                              m_frame.size.height);
  setFrame_display(f, YES);
}

void NSWindow::toggleFullScreen(NSObject*) {
  if (!(m_styleMask & NSWindowStyleMaskFullScreen)) {
    NSScreen* s = screen();
    if (!s) return;
    m_windowedFrame = m_frame;
    // The bit is set before the frame changes so that titleBarHeight is already 0 and the content
    // covers the whole screen. On the way back it is cleared first, so the saved frame gets its
    // title bar again.
    m_styleMask |= NSWindowStyleMaskFullScreen;
    setFrame_display(s->frame(), YES);
    post("NSWindowDidEnterFullScreenNotification", &NSWindowDelegate::windowDidEnterFullScreen);
  } else {
    m_styleMask &= ~NSWindowStyleMaskFullScreen;
    setFrame_display(m_windowedFrame, YES);
    post("NSWindowDidExitFullScreenNotification", &NSWindowDelegate::windowDidExitFullScreen);
  }
}

void NSWindow::addChildWindow_ordered(NSWindow* child, NSWindowOrderingMode) {
  if (!child || child == this || child->m_parent == this) return;
  // A window has at most one parent, so it leaves the old one before joining this one. The early
  // return above keeps a child from being listed twice.
  if (child->m_parent) child->m_parent->removeChildWindow(child);
  m_children.push_back(child);
  child->m_parent = this;
  child->orderFront(nullptr);
}

void NSWindow::removeChildWindow(NSWindow* child) {
  auto it = std::find(m_children.begin(), m_children.end(), child);
  // For a window that is not in this list, its parent pointer is left alone.
  if (it == m_children.end()) return;
  m_children.erase(it);
  child->m_parent = nullptr;
}

// Input --------------------------------------------------------------------------------

NSView* NSWindow::hitTest(NSPoint p) { return m_contentView ? m_contentView->hitTest(p) : nullptr; }

// Finds the tracking areas under the pointer, compares them with m_inside and sends the difference
// as exits, then entries. The walk uses its own stack, and a hidden view drops out with all its
// subviews.
void NSWindow::updateTracking(NSEvent* event, bool dragging) {
  NSPoint p = event->locationInWindow();
  std::set<NSTrackingArea*> now;
  std::vector<NSView*> stack;
  if (m_contentView) stack.push_back(m_contentView);
  while (!stack.empty()) {
    NSView* v = stack.back();
    stack.pop_back();
    if (v->isHidden()) continue;
    for (NSView* s : v->subviews()) stack.push_back(s);
    for (NSTrackingArea* a : v->trackingAreas()) {
      // During a drag, an area without the drag option is looked at only if it was entered before.
      // The pointer can therefore leave it, but not enter it until the button is up.
      if (dragging && !(a->options() & NSTrackingEnabledDuringMouseDrag) && !m_inside.count(a)) continue;
      NSRect r = (a->options() & NSTrackingInVisibleRect) ? v->bounds() : a->rect();
      // Converting to a null view gives window coordinates, which is what the event's location
      // uses.
      if (cg::CGRectContainsPoint(v->convertRect_toView(r, nullptr), p)) now.insert(a);
    }
  }
  std::vector<NSTrackingArea*> left, entered;
  for (NSTrackingArea* a : m_inside)
    if (!now.count(a)) left.push_back(a);
  for (NSTrackingArea* a : now)
    if (!m_inside.count(a)) entered.push_back(a);
  // The new set is stored before any handler runs, so a nested call compares against the current
  // state and does not send the same exits again.
  m_inside = now;
  for (NSTrackingArea* a : left)
    if ((a->options() & NSTrackingMouseEnteredAndExited) && a->owner())
      a->owner()->mouseExited(NSEvent::enterExitEvent(NSEventTypeMouseExited, p, this, a));
  for (NSTrackingArea* a : entered)
    if ((a->options() & NSTrackingMouseEnteredAndExited) && a->owner())
      a->owner()->mouseEntered(NSEvent::enterExitEvent(NSEventTypeMouseEntered, p, this, a));
}

void NSWindow::DETAIL_pointerLeft() {
  std::set<NSTrackingArea*> inside;
  // Emptying m_inside before the handlers run keeps a nested call from exiting these areas a
  // second time.
  inside.swap(m_inside);
  for (NSTrackingArea* a : inside)
    if ((a->options() & NSTrackingMouseEnteredAndExited) && a->owner())
      a->owner()->mouseExited(NSEvent::enterExitEvent(NSEventTypeMouseExited, {-1, -1}, this, a));
}

// m_inside holds plain pointers, so an area has to be taken out before it is freed.
void NSWindow::DETAIL_trackingAreaGoes(NSTrackingArea* area) { m_inside.erase(area); }

// Clears the window's pointers to a view that leaves it, so no later event reaches that view
// through them.
void NSWindow::DETAIL_viewLeaves(NSView* view) {
  if (m_firstResponder == view) m_firstResponder = nullptr;
  if (m_initialFirstResponder == view) m_initialFirstResponder = nullptr;
  for (NSTrackingArea* a : view->trackingAreas()) m_inside.erase(a);
  if (m_mouseDownView == view) {
    // Cleared before the release, which may free the view. Later drags and releases then go to the
    // view under the pointer.
    m_mouseDownView = nullptr;
    view->release();
  }
}

void NSWindow::sendEvent(NSEvent* event) {
  if (!event || m_closed) return;
  retain(); // a handler may close this window
  NSEventType t = event->type();
  if (isMouseDown(t)) {
    // The window tries to become key before the view handles the click.
    if (!isKeyWindow()) makeKeyWindow();
    NSView* v = hitTest(event->locationInWindow());
    // The first press picks the view that gets the drags and releases until all buttons are up,
    // even when the pointer moves outside it. A second button pressed meanwhile does not change
    // that choice.
    if (v && !m_mouseDownView) m_mouseDownView = foundation::objc_retain(v);
    m_buttonsHeld |= buttonBit(t);
    if (v) {
      if (t == NSEventTypeLeftMouseDown)
        v->mouseDown(event);
      else if (t == NSEventTypeRightMouseDown)
        v->rightMouseDown(event);
      else
        v->otherMouseDown(event);
    }
  } else if (isMouseUp(t)) {
    NSView* v = m_mouseDownView ? m_mouseDownView : hitTest(event->locationInWindow());
    // The release of m_mouseDownView below may drop the last other reference, and the view still
    // has to receive this event.
    foundation::objc_retain(v);
    m_buttonsHeld &= ~buttonBit(t);
    // The pressed view is let go before the handler runs, so a press handled inside it can pick a
    // new one.
    if (!m_buttonsHeld && m_mouseDownView) {
      m_mouseDownView->release();
      m_mouseDownView = nullptr;
    }
    if (v) {
      if (t == NSEventTypeLeftMouseUp)
        v->mouseUp(event);
      else if (t == NSEventTypeRightMouseUp)
        v->rightMouseUp(event);
      else
        v->otherMouseUp(event);
    }
    foundation::objc_release(v);
    // With the drag rule off, areas the pointer reached during the drag are entered now. The check
    // is needed because the handler may have closed the window.
    if (!m_closed) updateTracking(event, false);
  } else if (isMouseDrag(t)) {
    updateTracking(event, true);
    NSView* v = m_mouseDownView ? m_mouseDownView : hitTest(event->locationInWindow());
    if (v) {
      if (t == NSEventTypeLeftMouseDragged)
        v->mouseDragged(event);
      else if (t == NSEventTypeRightMouseDragged)
        v->rightMouseDragged(event);
      else
        v->otherMouseDragged(event);
    }
  } else if (t == NSEventTypeMouseMoved) {
    updateTracking(event, false);
    // Moves go to the owners of the moved-tracking areas under the pointer.
    std::vector<NSResponder*> owners;
    // Owners are gathered first because a handler may change m_inside, and one that owns several
    // areas here gets the move once.
    for (NSTrackingArea* a : m_inside)
      if ((a->options() & NSTrackingMouseMoved) && a->owner() &&
          std::find(owners.begin(), owners.end(), a->owner()) == owners.end())
        owners.push_back(a->owner());
    for (NSResponder* o : owners) o->mouseMoved(event);
  } else if (t == NSEventTypeMouseEntered || t == NSEventTypeMouseExited) {
    // An exit event that names no tracking area means the pointer left the window as a whole.
    if (t == NSEventTypeMouseExited && !event->trackingArea())
      DETAIL_pointerLeft();
    else
      updateTracking(event, m_buttonsHeld != 0);
  } else if (t == NSEventTypeScrollWheel) {
    if (NSView* v = hitTest(event->locationInWindow())) v->scrollWheel(event);
  } else if (t == NSEventTypeKeyDown || t == NSEventTypeKeyUp || t == NSEventTypeFlagsChanged) {
    // Without a first responder, key events are dropped.
    if (NSResponder* r = m_firstResponder) {
      if (t == NSEventTypeKeyDown)
        r->keyDown(event);
      else if (t == NSEventTypeKeyUp)
        r->keyUp(event);
      else
        r->flagsChanged(event);
    }
  }
  release();
}

// Drawing ------------------------------------------------------------------------------

void NSWindow::DETAIL_invalidate(NSRect r) {
  if (!m_contentView) return;
  // The rectangle is first rounded outward to whole units, so partly touched edges are redrawn
  // too, then cut to the content view.
  r = cg::CGRectIntersection(cg::CGRectIntegral(r), m_contentView->frame());
  if (cg::CGRectIsEmpty(r)) return;
  // A mark is dropped only when a single earlier one contains it: (10, 10, 20, 20) adds nothing to
  // (0, 0, 100, 100). Marks that merely overlap are both kept.
  for (const NSRect& d : m_dirty)
    if (cg::CGRectEqualToRect(cg::CGRectUnion(d, r), d)) return; // already covered
  m_dirty.push_back(r);
}

void NSWindow::display() {
  if (m_contentView) DETAIL_invalidate(m_contentView->frame());
  displayIfNeeded();
}

// Draws a view, then its subviews on top of it, within the given window rectangle. Passing the
// clipped r down confines subviews to their parent's area, so an empty r ends the whole branch.
void NSWindow::drawView(NSView* v, NSRect dirty) {
  if (v->isHidden()) return;
  NSRect b = v->DETAIL_rectInWindow();
  NSRect r = cg::CGRectIntersection(b, dirty);
  if (cg::CGRectIsEmpty(r)) return;
  cg::CGContextRef c = m_surface;
  cg::CGContextSaveGState(c);
  CGFloat k = backingScaleFactor();
  cg::CGContextScaleCTM(c, k, k);
  cg::CGContextTranslateCTM(c, b.origin.x, b.origin.y);
  // A flipped view has y running down from its top edge. In one 100 high, the local y 10 lands 90
  // above its bottom edge.
  if (v->isFlipped()) {
    cg::CGContextTranslateCTM(c, 0, b.size.height);
    cg::CGContextScaleCTM(c, 1, -1);
  }
  NSRect local = v->convertRect_fromView(r, nullptr);
  std::vector<NSRect> rects;
  // The view also gets the separate marks that touch it, so it can skip what lies between them
  // inside the larger rectangle.
  for (const NSRect& d : m_drawing) {
    NSRect i = cg::CGRectIntersection(d, r);
    if (!cg::CGRectIsEmpty(i)) rects.push_back(v->convertRect_fromView(i, nullptr));
  }
  if (v->wantsDefaultClipping()) cg::CGContextClipToRect(c, local);
  v->DETAIL_setRectsBeingDrawn(std::move(rects));
  // drawRect may remove the view from the window, so it is held until its subviews are done.
  v->retain();
  v->drawRect(local);
  v->DETAIL_setRectsBeingDrawn({});
  v->setNeedsDisplay(NO);
  // Each view sets its transform from window coordinates, so this one has to be undone before the
  // subviews draw.
  cg::CGContextRestoreGState(c);
  std::vector<NSView*> subs = v->subviews();
  for (NSView* s : subs) s->retain();
  for (NSView* s : subs) {
    // A subview that was taken out by drawing done earlier in this pass is skipped, though its
    // reference is still given back.
    if (s->superview() == v) drawView(s, r);
    s->release();
  }
  v->release();
}

void NSWindow::displayIfNeeded() {
  // Returning before the swap keeps the marks, so a hidden or miniaturized window draws them once
  // it can be shown.
  if (m_dirty.empty() || !m_visible || m_miniaturized || !m_surface || m_closed) return;
  // Marks made while drawing wait for the next pass.
  m_drawing.clear();
  m_drawing.swap(m_dirty);
  // The null rectangle adds nothing to a union. A zero rectangle could stretch the area to the
  // origin.
  NSRect all = cg::CGRectNull;
  for (const NSRect& d : m_drawing) all = cg::CGRectUnion(all, d);
  retain();
  foundation::NSAutoreleasePool pool;
  NSGraphicsContext* g = NSGraphicsContext::graphicsContextWithCGContext_flipped(m_surface, NO);
  NSGraphicsContext* previous = NSGraphicsContext::setCurrentContext(g);
  // The background under the views: the window's colour, or nothing for a
  // window that is not opaque.
  cg::CGContextSaveGState(m_surface);
  CGFloat k = backingScaleFactor();
  cg::CGContextScaleCTM(m_surface, k, k);
  NSColor* bg = m_backgroundColor ? m_backgroundColor : NSColor::windowBackgroundColor();
  if (m_opaque || bg->alphaComponent() > 0) {
    // Clearing first keeps a translucent colour from building up over the old pixels on each pass.
    cg::CGContextClearRect(m_surface, all);
    cg::CGContextSetRGBFillColor(m_surface, bg->redComponent(), bg->greenComponent(), bg->blueComponent(),
                                 m_opaque ? 1.0 : bg->alphaComponent());
    cg::CGContextFillRect(m_surface, all);
  } else {
    cg::CGContextClearRect(m_surface, all);
  }
  cg::CGContextRestoreGState(m_surface);
  if (m_contentView) drawView(m_contentView, all);
  m_drawing.clear();
  NSGraphicsContext::setCurrentContext(previous);
  // To the server, in pixels from the content's top-left corner.
  NSRect content = contentRectForFrameRect(m_frame);
  // The server counts rows from the top: with content 200 high, a mark at y 30 and height 50
  // starts at 200 - 30 - 50 = 120.
  NSRect px = NSMakeRect(all.origin.x * k, (content.size.height - all.origin.y - all.size.height) * k,
                         all.size.width * k, all.size.height * k);
  // A drawRect may have closed the window, and the server has then already been told that it is
  // gone.
  if (!m_closed) DETAIL::windowServer().flush(this, px);
  release();
}

void NSWindow::dealloc() {
  if (!m_closed) {
    // A window freed without close leaves the lists all the same.
    m_closed = YES;
    DETAIL::windowServer().windowClosed(this);
    NSApplication* app = NSApplication::sharedApplication();
    if (app->keyWindow() == this) app->DETAIL_setKeyWindow(nullptr);
    if (app->mainWindow() == this) app->DETAIL_setMainWindow(nullptr);
    app->DETAIL_removeWindow(this);
    if (m_parent) m_parent->removeChildWindow(this);
    // Children are not owned and may outlive this window, so their pointers back to it are
    // cleared.
    for (NSWindow* c : m_children) c->m_parent = nullptr;
  }
  setContentView(nullptr);
  foundation::objc_release(m_mouseDownView);
  foundation::objc_release(m_backgroundColor);
  cg::CGContextRelease(m_surface);
  // The base class comes last because the lines above still use the members.
  NSResponder::dealloc();
}

NSPanel* NSPanel::initWithContentRect_styleMask_backing_defer(NSRect contentRect, NSWindowStyleMask style,
                                                              NSBackingStoreType backing, BOOL defer) {
  NSWindow::initWithContentRect_styleMask_backing_defer(contentRect, style, backing, defer);
  // A panel turns off the release on close that NSWindow has by default, so its creator still has
  // to release it.
  setReleasedWhenClosed(NO);
  return this;
}

void NSPanel::setFloatingPanel(BOOL on) {
  // The flag and the window level are set together, so turning it off returns the panel to the
  // normal level, whatever level was set before.
  m_floating = on;
  setLevel(on ? NSFloatingWindowLevel : NSNormalWindowLevel);
}

} // namespace appkit
