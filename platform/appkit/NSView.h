#pragma once
// AppKit stand-in: the view tree.
//
// A view's frame is in its superview's coordinates, its bounds start at
// (0, 0); a flipped view has its origin at the top-left corner, y downward.
// Views mark what needs drawing; the window draws the union of the marked
// rectangles at the end of the run-loop turn (NSWindow.h). Subviews are
// retained by their superview; the window pointer is weak.

#include "appkit/NSGraphics.h"
#include "appkit/NSResponder.h"

#include <string>
#include <vector>

namespace appkit {

class NSView;
class NSWindow;

inline constexpr const char* NSViewFrameDidChangeNotification = "NSViewFrameDidChangeNotification";
inline constexpr const char* NSViewBoundsDidChangeNotification = "NSViewBoundsDidChangeNotification";

class NSTrackingArea : public NSObject {
public:
  NSTrackingArea* initWithRect_options_owner_userInfo(NSRect rect, NSTrackingAreaOptions options, NSResponder* owner,
                                                      NSObject* userInfo);
  NSRect rect() const { return m_rect; }
  NSTrackingAreaOptions options() const { return m_options; }
  NSResponder* owner() const { return m_owner; }

private:
  NSRect m_rect;
  NSTrackingAreaOptions m_options = 0;
  NSResponder* m_owner = nullptr; // not retained
};

// Marked text of a view's text input; the keyboard code fills it in.
class NSTextInputContext : public NSObject {
public:
  virtual void discardMarkedText() { ++m_discards; }
  int discardCount() const { return m_discards; }

private:
  int m_discards = 0;
};

class NSView : public NSResponder {
public:
  NSView() = default;
  virtual NSView* initWithFrame(NSRect frame);

  NSRect frame() const { return m_frame; }
  NSRect bounds() const { return NSMakeRect(0, 0, m_frame.size.width, m_frame.size.height); }
  virtual void setFrame(NSRect frame);
  virtual void setFrameSize(NSSize size);
  virtual void setFrameOrigin(NSPoint origin);
  virtual BOOL isFlipped() const { return NO; }
  virtual BOOL isOpaque() { return NO; }
  virtual BOOL wantsDefaultClipping() { return YES; }
  BOOL isHidden() const { return m_hidden; }
  void setHidden(BOOL hidden);

  NSView* superview() const { return m_superview; }
  const std::vector<NSView*>& subviews() const { return m_subviews; }
  NSWindow* window() const { return m_window; }
  void addSubview(NSView* view);
  void removeFromSuperview();
  BOOL isDescendantOf(const NSView* view) const;
  virtual void viewWillMoveToWindow(NSWindow*) {}
  virtual void viewDidMoveToWindow() {}

  NSAutoresizingMaskOptions autoresizingMask() const { return m_autoresizingMask; }
  void setAutoresizingMask(NSAutoresizingMaskOptions mask) { m_autoresizingMask = mask; }
  BOOL autoresizesSubviews() const { return m_autoresizesSubviews; }
  void setAutoresizesSubviews(BOOL on) { m_autoresizesSubviews = on; }
  virtual void resizeSubviewsWithOldSize(NSSize oldSize);
  virtual void resizeWithOldSuperviewSize(NSSize oldSize);
  BOOL postsFrameChangedNotifications() const { return m_postsFrameChanged; }
  void setPostsFrameChangedNotifications(BOOL on) { m_postsFrameChanged = on; }
  void setPostsBoundsChangedNotifications(BOOL on) { m_postsBoundsChanged = on; }

  // Drawing: marks (rectangles in this view's coordinates) and the draw.
  void setNeedsDisplay(BOOL needs);
  void setNeedsDisplayInRect(NSRect rect);
  BOOL needsDisplay() const { return m_needsDisplay; }
  void displayIfNeeded();
  virtual void drawRect(NSRect dirtyRect);
  // During drawRect: the marked rectangles that meet this view, in its
  // coordinates.
  void getRectsBeingDrawn_count(const NSRect** rects, NSInteger* count) const;

  // Conversions; a null view means the window's base coordinates.
  NSPoint convertPoint_fromView(NSPoint p, const NSView* view) const;
  NSPoint convertPoint_toView(NSPoint p, const NSView* view) const;
  NSRect convertRect_fromView(NSRect r, const NSView* view) const;
  NSRect convertRect_toView(NSRect r, const NSView* view) const;
  NSSize convertSizeToBacking(NSSize s) const;
  NSRect convertRectToBacking(NSRect r) const;
  // The deepest visible view under a point of the superview's coordinates.
  virtual NSView* hitTest(NSPoint pointInSuperview);

  void addTrackingArea(NSTrackingArea* area);
  void removeTrackingArea(NSTrackingArea* area);
  const std::vector<NSTrackingArea*>& trackingAreas() const { return m_trackingAreas; }
  virtual void updateTrackingAreas() {}

  void setWantsLayer(BOOL wants);
  BOOL wantsLayer() const { return m_layer != nullptr; }
  CALayer* layer() const { return m_layer; }

  void registerForDraggedTypes(const std::vector<std::string>& types) { m_draggedTypes = types; }
  const std::vector<std::string>& registeredDraggedTypes() const { return m_draggedTypes; }
  NSTextInputContext* inputContext();
  // A right click no view takes shows the application's main menu as a
  // popup (Linux has no menu bar).
  void rightMouseDown(NSEvent* e) override;
  // A drag of the items from this view (NSPasteboard.cpp); null when none
  // can start.
  class NSDraggingSession* beginDraggingSessionWithItems_event_source(const std::vector<class NSDraggingItem*>& items,
                                                                      NSEvent* event, class NSDraggingSource* source);

  void dealloc() override;

  // The window's drawing pass and geometry helpers.
  NSRect DETAIL_rectInWindow() const;
  void DETAIL_setWindow(NSWindow* window);
  void DETAIL_setRectsBeingDrawn(std::vector<NSRect> rects) { m_rectsBeingDrawn = std::move(rects); }

private:
  void frameChanged(NSSize oldSize);

  NSRect m_frame;
  NSView* m_superview = nullptr;   // not retained
  std::vector<NSView*> m_subviews; // retained
  NSWindow* m_window = nullptr;    // not retained
  BOOL m_hidden = NO;
  NSAutoresizingMaskOptions m_autoresizingMask = NSViewNotSizable;
  BOOL m_autoresizesSubviews = YES;
  BOOL m_postsFrameChanged = YES;
  BOOL m_postsBoundsChanged = YES;
  BOOL m_needsDisplay = NO;
  std::vector<NSTrackingArea*> m_trackingAreas; // retained
  CALayer* m_layer = nullptr;                   // retained
  NSTextInputContext* m_inputContext = nullptr; // retained
  std::vector<std::string> m_draggedTypes;
  std::vector<NSRect> m_rectsBeingDrawn;
};

} // namespace appkit
