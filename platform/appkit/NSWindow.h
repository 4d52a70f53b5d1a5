#pragma once
// AppKit stand-in: windows and panels.
//
// The frame is in Cocoa screen coordinates (origin at the bottom-left corner
// of the first screen, y upward). A titled window's frame is its content
// rectangle plus a title bar of kNSTitleBarHeight on top; the window server
// shows the content rectangle. The window owns a memory backing store of its
// content size; views mark rectangles and the display pass at the end of
// every run-loop turn draws their union and hands it to the window server.
// A window released when closed goes in close (its content view and the
// views under it with it).

#include "appkit/NSView.h"
#include "foundation/NSNotification.h"

#include <set>
#include <string>
#include <vector>

namespace appkit {

class NSScreen;
class NSWindow;
using foundation::NSNotification;

inline constexpr const char* NSWindowWillCloseNotification = "NSWindowWillCloseNotification";
inline constexpr const char* NSWindowDidResizeNotification = "NSWindowDidResizeNotification";
inline constexpr const char* NSWindowDidMoveNotification = "NSWindowDidMoveNotification";
inline constexpr const char* NSWindowDidBecomeKeyNotification = "NSWindowDidBecomeKeyNotification";
inline constexpr const char* NSWindowDidResignKeyNotification = "NSWindowDidResignKeyNotification";
inline constexpr const char* NSWindowDidBecomeMainNotification = "NSWindowDidBecomeMainNotification";
inline constexpr const char* NSWindowDidResignMainNotification = "NSWindowDidResignMainNotification";

// The window's delegate; every method is optional (the defaults answer as a
// window without delegate would).
class NSWindowDelegate {
public:
  virtual ~NSWindowDelegate() = default;
  virtual BOOL windowShouldClose(NSObject* /*sender*/) { return YES; }
  virtual void windowWillClose(NSNotification*) {}
  virtual NSSize windowWillResize_toSize(NSWindow*, NSSize frameSize) { return frameSize; }
  virtual void windowDidResize(NSNotification*) {}
  virtual void windowDidMove(NSNotification*) {}
  virtual void windowDidBecomeKey(NSNotification*) {}
  virtual void windowDidResignKey(NSNotification*) {}
  virtual void windowDidBecomeMain(NSNotification*) {}
  virtual void windowDidResignMain(NSNotification*) {}
  virtual void windowDidMiniaturize(NSNotification*) {}
  virtual void windowDidDeminiaturize(NSNotification*) {}
  virtual void windowDidEnterFullScreen(NSNotification*) {}
  virtual void windowDidExitFullScreen(NSNotification*) {}
};

// occlusionState: the window can be seen (its window server shows it).
using NSWindowOcclusionState = NSUInteger;
inline constexpr NSWindowOcclusionState NSWindowOcclusionStateVisible = 1u << 1;

class NSWindow : public NSResponder {
public:
  NSWindow() = default;
  virtual NSWindow* initWithContentRect_styleMask_backing_defer(NSRect contentRect, NSWindowStyleMask style,
                                                                NSBackingStoreType backing, BOOL defer);

  // Geometry.
  NSRect frame() const { return m_frame; }
  NSRect contentRectForFrameRect(NSRect frame) const;
  NSRect frameRectForContentRect(NSRect content) const;
  CGFloat titleBarHeight() const;
  virtual void setFrame_display(NSRect frame, BOOL display);
  void setFrameOrigin(NSPoint origin);
  void setFrameTopLeftPoint(NSPoint topLeft);
  void setContentSize(NSSize size); // keeps the top-left corner
  NSRect convertRectToScreen(NSRect r) const;
  NSRect convertRectFromScreen(NSRect r) const;
  NSPoint convertPointToScreen(NSPoint p) const;
  NSPoint convertPointFromScreen(NSPoint p) const;
  CGFloat backingScaleFactor() const { return 1.0; }
  NSScreen* screen() const;

  NSWindowStyleMask styleMask() const { return m_styleMask; }
  void setStyleMask(NSWindowStyleMask mask);
  NSWindowLevel level() const { return m_level; }
  void setLevel(NSWindowLevel level) { m_level = level; }
  NSWindowCollectionBehavior collectionBehavior() const { return m_collectionBehavior; }
  void setCollectionBehavior(NSWindowCollectionBehavior b) { m_collectionBehavior = b; }
  BOOL isOpaque() const { return m_opaque; }
  void setOpaque(BOOL opaque) { m_opaque = opaque; }
  NSColor* backgroundColor() const { return m_backgroundColor; }
  void setBackgroundColor(NSColor* color);
  NSInteger windowNumber() const { return m_windowNumber; }

  NSString* title() const; // autoreleased
  const std::string& titleText() const { return m_title; }
  void setTitle(NSString* title);

  NSView* contentView() const { return m_contentView; }
  void setContentView(NSView* view);
  NSWindowDelegate* delegate() const { return m_delegate; }
  void setDelegate(NSWindowDelegate* delegate) { m_delegate = delegate; }

  // Ordering and state.
  BOOL isVisible() const { return m_visible; }
  void orderFront(NSObject* sender);
  void orderOut(NSObject* sender);
  void makeKeyAndOrderFront(NSObject* sender);
  void makeKeyWindow();
  void makeMainWindow();
  BOOL isKeyWindow() const;
  BOOL isMainWindow() const;
  virtual BOOL canBecomeKeyWindow();
  virtual BOOL canBecomeMainWindow();
  void becomeKeyWindow();
  void resignKeyWindow();
  void becomeMainWindow();
  void resignMainWindow();

  void performClose(NSObject* sender);
  void close();
  BOOL isReleasedWhenClosed() const { return m_releasedWhenClosed; }
  void setReleasedWhenClosed(BOOL on) { m_releasedWhenClosed = on; }
  void miniaturize(NSObject* sender);
  void deminiaturize(NSObject* sender);
  BOOL isMiniaturized() const { return m_miniaturized; }
  // Visible once the window server shows the window where it is: an X
  // server once the window is mapped (and framed, under a window manager).
  NSWindowOcclusionState occlusionState() const;
  void zoom(NSObject* sender);
  BOOL isZoomed() const { return m_zoomed; }
  void toggleFullScreen(NSObject* sender);
  void setDocumentEdited(BOOL edited) { m_documentEdited = edited; }
  BOOL isDocumentEdited() const { return m_documentEdited; }

  void addChildWindow_ordered(NSWindow* child, NSWindowOrderingMode place);
  void removeChildWindow(NSWindow* child);
  const std::vector<NSWindow*>& childWindows() const { return m_children; }
  NSWindow* parentWindow() const { return m_parent; }

  NSResponder* firstResponder() const { return m_firstResponder; }
  BOOL makeFirstResponder(NSResponder* responder);
  NSView* initialFirstResponder() const { return m_initialFirstResponder; }
  void setInitialFirstResponder(NSView* view) { m_initialFirstResponder = view; }
  void setAcceptsMouseMovedEvents(BOOL on) { m_acceptsMouseMoved = on; }
  BOOL acceptsMouseMovedEvents() const { return m_acceptsMouseMoved; }

  // Input: routes the event to the view it belongs to.
  virtual void sendEvent(NSEvent* event);

  // Drawing.
  void display();
  void displayIfNeeded();
  // The backing store: premultiplied B, G, R, A, first row at the top of the
  // content.
  coregraphics::CGContextRef backingStore() const { return m_surface; }

  void dealloc() override;

  // For views, the application and the window server.
  void DETAIL_invalidate(NSRect rectInWindow);
  bool DETAIL_hasDirty() const { return !m_dirty.empty(); }
  void DETAIL_viewLeaves(NSView* view);
  void DETAIL_trackingAreaGoes(NSTrackingArea* area);
  // The window server moved or resized the content (a person dragged it).
  void DETAIL_serverMovedContent(NSRect content);
  // The pointer left the window: every entered area is exited.
  void DETAIL_pointerLeft();
  void* DETAIL_native = nullptr; // the window server's record
  // How the window server presents the window, set before it is shown: a
  // plain window, a modal dialog of its owner (centred over it and kept
  // above it), or a popup that no window manager frames or moves.
  enum class DETAIL_Role { eNormal, eModalDialog, ePopup };
  void DETAIL_setRole(DETAIL_Role role, NSWindow* owner = nullptr);
  DETAIL_Role DETAIL_role() const { return m_role; }
  bool DETAIL_isClosed() const { return m_closed; }

private:
  void post(const char* name, void (NSWindowDelegate::*method)(NSNotification*));
  void resizeSurface();
  void updateTracking(NSEvent* event, bool dragging);
  void drawView(NSView* view, NSRect dirty);
  NSView* hitTest(NSPoint p);

  NSRect m_frame;
  NSWindowStyleMask m_styleMask = 0;
  NSWindowLevel m_level = NSNormalWindowLevel;
  DETAIL_Role m_role = DETAIL_Role::eNormal;
  NSWindowCollectionBehavior m_collectionBehavior = 0;
  BOOL m_opaque = YES;
  NSColor* m_backgroundColor = nullptr; // retained
  NSInteger m_windowNumber = 0;
  std::string m_title;
  NSView* m_contentView = nullptr;        // retained
  NSWindowDelegate* m_delegate = nullptr; // not retained
  BOOL m_visible = NO;
  BOOL m_closed = NO;
  BOOL m_releasedWhenClosed = YES;
  BOOL m_miniaturized = NO;
  BOOL m_zoomed = NO;
  NSRect m_unzoomedFrame;
  NSRect m_windowedFrame;
  BOOL m_documentEdited = NO;
  BOOL m_acceptsMouseMoved = NO;
  std::vector<NSWindow*> m_children; // not retained
  NSWindow* m_parent = nullptr;
  NSResponder* m_firstResponder = nullptr;
  NSView* m_initialFirstResponder = nullptr;
  NSView* m_mouseDownView = nullptr; // retained while a button is held
  unsigned m_buttonsHeld = 0;
  std::set<NSTrackingArea*> m_inside;
  coregraphics::CGContextRef m_surface = nullptr;
  std::vector<NSRect> m_dirty;   // window coordinates
  std::vector<NSRect> m_drawing; // the marks being drawn
};

class NSPanel : public NSWindow {
public:
  NSPanel* initWithContentRect_styleMask_backing_defer(NSRect contentRect, NSWindowStyleMask style,
                                                       NSBackingStoreType backing, BOOL defer) override;
  BOOL worksWhenModal() const { return m_worksWhenModal; }
  void setWorksWhenModal(BOOL on) { m_worksWhenModal = on; }
  BOOL isFloatingPanel() const { return m_floating; }
  void setFloatingPanel(BOOL on);
  BOOL canBecomeMainWindow() override { return NO; }

private:
  BOOL m_worksWhenModal = NO;
  BOOL m_floating = NO;
};

} // namespace appkit
