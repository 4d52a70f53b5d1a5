/*
 * Keeps the view tree and its geometry, marks areas for redrawing and manages the objects a view
 * owns. Conversions pass through the window's base coordinates, which DETAIL_rectInWindow finds by
 * walking up the superviews. Changes to frame, visibility or tree mark rectangles through
 * setNeedsDisplayInRect, which hands them to the window. addSubview and removeFromSuperview keep
 * the subview list, superview, next responder and window in step, and DETAIL_setWindow carries a
 * window change down the subtree.
 */
#include "appkit/NSView.h"

#include "appkit/NSApplication.h"
#include "appkit/NSMenu.h"
#include "appkit/NSWindow.h"
#include "foundation/NSNotificationCenter.h"

#include <algorithm>

namespace appkit {

namespace cg = coregraphics;

NSTrackingArea* NSTrackingArea::initWithRect_options_owner_userInfo(NSRect rect, NSTrackingAreaOptions options,
                                                                    NSResponder* owner, NSObject*) {
  m_rect = rect;
  m_options = options;
  m_owner = owner;
  return this;
}

NSView* NSView::initWithFrame(NSRect frame) {
  m_frame = cg::CGRectStandardize(frame);
  return this;
}

// Geometry -----------------------------------------------------------------------------

NSRect NSView::DETAIL_rectInWindow() const {
  if (!m_superview) return m_frame;
  NSRect s = m_superview->DETAIL_rectInWindow();
  // A flipped superview counts y down from its top: if it is 100 high at base y 0, a frame at y 10
  // with height 20 lands at 100 - 10 - 20 = 70.
  CGFloat y = m_superview->isFlipped() ? s.origin.y + s.size.height - m_frame.origin.y - m_frame.size.height
                                       : s.origin.y + m_frame.origin.y;
  return NSMakeRect(s.origin.x + m_frame.origin.x, y, m_frame.size.width, m_frame.size.height);
}

namespace {

NSPoint toBase(const NSView* v, NSPoint p) {
  if (!v) return p;
  NSRect b = v->DETAIL_rectInWindow();
  // The view's own flip counts here, because p is in its coordinates; DETAIL_rectInWindow looks at
  // the superview's flip, because a frame is in the superview's.
  return {b.origin.x + p.x, v->isFlipped() ? b.origin.y + b.size.height - p.y : b.origin.y + p.y};
}

NSPoint fromBase(const NSView* v, NSPoint p) {
  if (!v) return p;
  NSRect b = v->DETAIL_rectInWindow();
  // The flipped formula is its own inverse: for a view 100 high at base y 50, base 120 gives 150 -
  // 120 = 30, and 30 gives 120 again.
  return {p.x - b.origin.x, v->isFlipped() ? b.origin.y + b.size.height - p.y : p.y - b.origin.y};
}

NSRect viaPoints(NSRect r, const NSView* from, const NSView* to) {
  NSPoint a = fromBase(to, toBase(from, r.origin));
  NSPoint b = fromBase(to, toBase(from, {r.origin.x + r.size.width, r.origin.y + r.size.height}));
  // A flip between the two views swaps the corners and makes the height negative, so the result is
  // standardized.
  return cg::CGRectStandardize(NSMakeRect(a.x, a.y, b.x - a.x, b.y - a.y));
}

} // namespace

NSPoint NSView::convertPoint_fromView(NSPoint p, const NSView* view) const { return fromBase(this, toBase(view, p)); }
NSPoint NSView::convertPoint_toView(NSPoint p, const NSView* view) const { return fromBase(view, toBase(this, p)); }
NSRect NSView::convertRect_fromView(NSRect r, const NSView* view) const { return viaPoints(r, view, this); }
NSRect NSView::convertRect_toView(NSRect r, const NSView* view) const { return viaPoints(r, this, view); }

NSSize NSView::convertSizeToBacking(NSSize s) const {
  CGFloat k = m_window ? m_window->backingScaleFactor() : 1.0;
  return {s.width * k, s.height * k};
}

NSRect NSView::convertRectToBacking(NSRect r) const {
  CGFloat k = m_window ? m_window->backingScaleFactor() : 1.0;
  return NSMakeRect(r.origin.x * k, r.origin.y * k, r.size.width * k, r.size.height * k);
}

NSView* NSView::hitTest(NSPoint p) {
  // p and m_frame are both in the superview's coordinates, so this test comes before the
  // conversion. A hidden view hides its whole subtree, and subviews get no points outside this
  // frame.
  if (m_hidden || !cg::CGRectContainsPoint(m_frame, p)) return nullptr;
  NSPoint local = m_superview ? convertPoint_fromView(p, m_superview) : convertPoint_fromView(p, nullptr);
  // Runs from the last subview to the first, so of two overlapping siblings the later one takes
  // the point.
  for (auto it = m_subviews.rbegin(); it != m_subviews.rend(); ++it)
    if (NSView* hit = (*it)->hitTest(local)) return hit;
  return this;
}

void NSView::setFrame(NSRect frame) {
  frame = cg::CGRectStandardize(frame);
  // Uses the virtual setters so that overrides see the change; changing both origin and size can
  // post two notifications.
  if (frame.origin != m_frame.origin) setFrameOrigin(frame.origin);
  if (frame.size != m_frame.size) setFrameSize(frame.size);
}

void NSView::setFrameOrigin(NSPoint origin) {
  if (origin == m_frame.origin) return;
  // The area being left must be marked while m_frame still describes it.
  if (m_superview) m_superview->setNeedsDisplayInRect(m_frame);
  m_frame.origin = origin;
  setNeedsDisplay(YES);
  frameChanged(m_frame.size);
}

void NSView::setFrameSize(NSSize size) {
  size.width = std::max(0.0, size.width);
  size.height = std::max(0.0, size.height);
  if (size == m_frame.size) return;
  NSSize old = m_frame.size;
  if (m_superview) m_superview->setNeedsDisplayInRect(m_frame);
  m_frame.size = size;
  // Comes after m_frame has the new size, because the subviews compare the superview's current
  // size with the old one.
  if (m_autoresizesSubviews) resizeSubviewsWithOldSize(old);
  setNeedsDisplay(YES);
  frameChanged(old);
}

void NSView::frameChanged(NSSize) {
  if (!m_postsFrameChanged) return;
  foundation::NSAutoreleasePool pool;
  foundation::NSNotificationCenter::defaultCenter()->postNotificationName_object(
      NSString::stringWithUTF8String(NSViewFrameDidChangeNotification), this);
}

void NSView::resizeSubviewsWithOldSize(NSSize oldSize) {
  // Iterates over a copy, since an override may change m_subviews on the way.
  std::vector<NSView*> subs = m_subviews;
  for (NSView* v : subs) v->resizeWithOldSuperviewSize(oldSize);
}

void NSView::resizeWithOldSuperviewSize(NSSize old) {
  if (!m_superview || m_autoresizingMask == NSViewNotSizable) return;
  NSSize now = m_superview->frame().size;
  // The change along one axis is shared evenly by its flexible parts.
  auto share = [](CGFloat delta, bool minMargin, bool size, bool maxMargin, CGFloat& origin, CGFloat& extent) {
    int parts = int(minMargin) + int(size) + int(maxMargin);
    if (parts == 0 || delta == 0) return;
    // If the superview grows from 100 to 140 with width and right margin flexible, each gets 20:
    // the view becomes 20 wider, and the margin's share needs no change to the frame.
    CGFloat each = delta / parts;
    if (minMargin) origin += each;
    if (size) extent = std::max(0.0, extent + each);
  };
  NSRect f = m_frame;
  NSAutoresizingMaskOptions m = m_autoresizingMask;
  share(now.width - old.width, m & NSViewMinXMargin, m & NSViewWidthSizable, m & NSViewMaxXMargin, f.origin.x,
        f.size.width);
  share(now.height - old.height, m & NSViewMinYMargin, m & NSViewHeightSizable, m & NSViewMaxYMargin, f.origin.y,
        f.size.height);
  setFrame(f);
}

void NSView::setHidden(BOOL hidden) {
  if (hidden == m_hidden) return;
  m_hidden = hidden;
  if (m_superview) m_superview->setNeedsDisplayInRect(m_frame);
}

// The tree ----------------------------------------------------------------------------------

void NSView::addSubview(NSView* view) {
  if (!view || view == this) return;
  // Retained before the removal, which releases the old superview's reference and could otherwise
  // free the view. This reference becomes the one m_subviews holds.
  view->retain();
  view->removeFromSuperview();
  m_subviews.push_back(view);
  view->m_superview = this;
  view->setNextResponder(this);
  // A view taken from another superview has no window by now, so even a move within one window
  // passes through null and calls the window hooks twice.
  if (view->m_window != m_window) view->DETAIL_setWindow(m_window);
  view->setNeedsDisplay(YES);
}

void NSView::removeFromSuperview() {
  NSView* s = m_superview;
  if (!s) return;
  s->setNeedsDisplayInRect(m_frame);
  auto it = std::find(s->m_subviews.begin(), s->m_subviews.end(), this);
  if (it != s->m_subviews.end()) s->m_subviews.erase(it);
  m_superview = nullptr;
  setNextResponder(nullptr);
  if (m_window) DETAIL_setWindow(nullptr);
  // Gives back the reference of the subview list. It comes last because it may free this view.
  release();
}

void NSView::DETAIL_setWindow(NSWindow* window) {
  if (window == m_window) return;
  // Runs while window() still gives the old window. viewDidMoveToWindow follows once the subtree
  // has moved, so subviews hear it before their superview.
  viewWillMoveToWindow(window);
  if (m_window) m_window->DETAIL_viewLeaves(this);
  m_window = window;
  for (NSView* v : m_subviews) v->DETAIL_setWindow(window);
  // Marks made without a window only set m_needsDisplay; the new window now gets the view's whole
  // rectangle.
  if (m_window && m_needsDisplay) m_window->DETAIL_invalidate(DETAIL_rectInWindow());
  viewDidMoveToWindow();
}

BOOL NSView::isDescendantOf(const NSView* view) const {
  // The walk starts at the view itself, so a view counts as its own descendant.
  for (const NSView* v = this; v; v = v->m_superview)
    if (v == view) return YES;
  return NO;
}

// Drawing ---------------------------------------------------------------------------------

void NSView::setNeedsDisplay(BOOL needs) {
  if (needs)
    setNeedsDisplayInRect(bounds());
  else
    m_needsDisplay = NO;
}

void NSView::setNeedsDisplayInRect(NSRect rect) {
  NSRect r = cg::CGRectIntersection(cg::CGRectStandardize(rect), bounds());
  // A rectangle outside the bounds, or a view without area, leaves no mark.
  if (cg::CGRectIsEmpty(r)) return;
  m_needsDisplay = YES;
  if (m_window) m_window->DETAIL_invalidate(convertRect_toView(r, nullptr));
}

void NSView::displayIfNeeded() {
  if (m_window) m_window->displayIfNeeded();
}

void NSView::drawRect(NSRect) {}

void NSView::getRectsBeingDrawn_count(const NSRect** rects, NSInteger* count) const {
  // Points into m_rectsBeingDrawn, so it holds only until the next DETAIL_setRectsBeingDrawn.
  if (rects) *rects = m_rectsBeingDrawn.empty() ? nullptr : m_rectsBeingDrawn.data();
  if (count) *count = static_cast<NSInteger>(m_rectsBeingDrawn.size());
}

// Tracking, layers, input ----------------------------------------------------------------

void NSView::addTrackingArea(NSTrackingArea* area) {
  // Duplicates are refused, so an area is retained once and one removal balances it.
  if (!area || std::find(m_trackingAreas.begin(), m_trackingAreas.end(), area) != m_trackingAreas.end()) return;
  m_trackingAreas.push_back(area);
  area->retain();
}

void NSView::removeTrackingArea(NSTrackingArea* area) {
  auto it = std::find(m_trackingAreas.begin(), m_trackingAreas.end(), area);
  if (it == m_trackingAreas.end()) return;
  m_trackingAreas.erase(it);
  // The window must let go of the area before the release that may free it.
  if (m_window) m_window->DETAIL_trackingAreaGoes(area);
  area->release();
}

void NSView::setWantsLayer(BOOL wants) {
  if (wants && !m_layer) m_layer = new CALayer;
  if (!wants && m_layer) {
    m_layer->release();
    m_layer = nullptr;
  }
}

NSTextInputContext* NSView::inputContext() {
  if (!m_inputContext) m_inputContext = new NSTextInputContext;
  return m_inputContext;
}

void NSView::dealloc() {
  // Subviews go with their superview.
  std::vector<NSView*> subs;
  // Emptied first, so hooks called during the teardown do not find subviews that are being let go.
  subs.swap(m_subviews);
  for (NSView* v : subs) {
    v->m_superview = nullptr;
    v->setNextResponder(nullptr);
    if (v->m_window) v->DETAIL_setWindow(nullptr);
    v->release();
  }
  if (m_window) m_window->DETAIL_viewLeaves(this);
  for (NSTrackingArea* a : m_trackingAreas) a->release();
  m_trackingAreas.clear();
  foundation::objc_release(m_layer);
  foundation::objc_release(m_inputContext);
  NSResponder::dealloc();
}

void NSView::rightMouseDown(NSEvent* e) {
  NSApplication* app = NSAppOrNull();
  NSWindow* w = window();
  // Without a menu or window, or with a popup already open, the click goes to the base class
  // instead.
  if (app && app->mainMenu() && w && !DETAIL::currentMenuPopup()) {
    DETAIL::popUpMainMenu(w->convertPointToScreen(e->locationInWindow()));
    return;
  }
  NSResponder::rightMouseDown(e);
}

} // namespace appkit
