#pragma once
// The framework view of every platform window: AppKit's mouse callbacks,
// paint requests and window notifications become the framework's events,
// sent through the platform window with the to-application flag false. The
// view is also its window's delegate.

#include "macos/src/Keys/Keys_UIA_MACOS.h" // modifiersFromFlags
#include "macos/src/Window/WindowImpl_UIA_MACOS.h"

#include "appkit/NSPasteboard.h"
#include "appkit/NSTextInputClient.h"
#include "appkit/NSWindow.h"

namespace QZ::UIA {

namespace COCOA {

// The keyboard state record of a view (macos/src/Keys).
struct TextInputState {
  appkit::NSEvent* storedKeyEvent = nullptr; // retained; the key down being handled
  unsigned key = 0;              // the framework key of the last key down or up
  bool shortcutHandled = false;
  bool textHandled = false;      // set by the text callbacks of interpretKeyEvents
  int depth = 0;                 // re-entry count of the key-down handling
};

class QZCocoaView : public appkit::NSView,
                    public appkit::NSWindowDelegate,
                    public appkit::NSTextInputClient,
                    public appkit::NSDraggingSource,
                    public appkit::NSDraggingDestination {
public:
  QZCocoaView* initWithImpl_andSize(WindowImplBase* impl, appkit::NSSize size);
  void dealloc() override;

  BOOL isFlipped() const override { return YES; }
  void setAlwaysInterceptMouse(BOOL on);
  BOOL wantsDefaultClipping() override;
  BOOL acceptsFirstResponder() override { return YES; }
  BOOL acceptsFirstMouse(appkit::NSEvent*) { return YES; }
  BOOL becomeFirstResponder() override { return YES; }
  BOOL canBecomeKeyView() { return YES; }
  BOOL isOpaque() override;
  void drawRect(appkit::NSRect rect) override;
  void setFrameSize(appkit::NSSize size) override;
  void setFrameOrigin(appkit::NSPoint origin) override;
  void frameDidChanged(foundation::NSNotification* note);
  void viewDidChangeBackingProperties();
  void viewDidMoveToWindow() override;

  void mouseDown(appkit::NSEvent* e) override;
  void rightMouseDown(appkit::NSEvent* e) override;
  void otherMouseDown(appkit::NSEvent* e) override;
  void mouseUp(appkit::NSEvent* e) override;
  void rightMouseUp(appkit::NSEvent* e) override;
  void otherMouseUp(appkit::NSEvent* e) override;
  void mouseMoved(appkit::NSEvent* e) override;
  void mouseDragged(appkit::NSEvent* e) override;
  void rightMouseDragged(appkit::NSEvent* e) override;
  void otherMouseDragged(appkit::NSEvent* e) override;
  void mouseEntered(appkit::NSEvent* e) override;
  void mouseExited(appkit::NSEvent* e) override;
  void scrollWheel(appkit::NSEvent* e) override;
  void cursorUpdate(appkit::NSEvent* e) override;

  BOOL windowShouldClose(NSObject* sender) override;
  void windowWillClose(foundation::NSNotification* note) override;
  void windowDidBecomeMain(foundation::NSNotification* note) override;
  void windowDidResignMain(foundation::NSNotification* note) override;
  void windowDidBecomeKey(foundation::NSNotification* note) override;
  void windowDidResignKey(foundation::NSNotification* note) override;
  appkit::NSSize windowWillResize_toSize(appkit::NSWindow* window, appkit::NSSize size) override;

  // Keyboard and text input (macos/src/Keys/ViewKeys_UIA_MACOS.cpp).
  void keyDown(appkit::NSEvent* e) override;
  void keyUp(appkit::NSEvent* e) override;
  void flagsChanged(appkit::NSEvent* e) override;
  BOOL performKeyEquivalent(appkit::NSEvent* e) override;
  BOOL hasMarkedText() override;
  appkit::NSRange markedRange() override;
  appkit::NSRange selectedRange() override;
  void setMarkedText_selectedRange_replacementRange(NSObject* string, appkit::NSRange selected,
                                                    appkit::NSRange replacement) override;
  void unmarkText() override;
  std::vector<std::string> validAttributesForMarkedText() { return {}; }
  appkit::NSAttributedString* attributedSubstringForProposedRange_actualRange(appkit::NSRange, appkit::NSRange*);
  void insertText_replacementRange(NSObject* string, appkit::NSRange replacement) override;
  appkit::NSUInteger characterIndexForPoint(appkit::NSPoint) override { return 0; }
  appkit::NSRect firstRectForCharacterRange_actualRange(appkit::NSRange range, appkit::NSRange* actual) override;
  void doCommandBySelector(const char* selector) override;

  // Dragging destination and source (macos/src/Clipboard/ViewDrag_UIA_MACOS.cpp).
  appkit::NSDragOperation draggingEntered(appkit::NSDraggingInfo* info) override;
  appkit::NSDragOperation draggingUpdated(appkit::NSDraggingInfo* info) override;
  void draggingExited(appkit::NSDraggingInfo* info) override;
  BOOL performDragOperation(appkit::NSDraggingInfo* info) override;
  appkit::NSDragOperation draggingSession_sourceOperationMaskForDraggingContext(appkit::NSDraggingSession*,
                                                                               appkit::NSDraggingContext) override;
  void draggingSession_endedAtPoint_operation(appkit::NSDraggingSession*, appkit::NSPoint,
                                              appkit::NSDragOperation operation) override;
  BOOL ignoreModifierKeysForDraggingSession(appkit::NSDraggingSession*) override;

  // Instance variables.
  WindowImplBase* pImpl = nullptr; // not owned; null once the platform window is gone
  void* pEvent = nullptr;          // not used
  foundation::NSObject* pEventMonitor = nullptr;
  TextInputState* pTextInputState = nullptr; // owned

private:
  bool send(unsigned id, EventData* data);
  // The keyboard's events go to the window, then to the application.
  bool sendKey(unsigned id, EventData* data);
  bool handleKeyDown(appkit::NSEvent* e);
  bool handleKeyUp(appkit::NSEvent* e);
  bool handleKeyShortcut();
  void sendModifiers(appkit::NSEvent* e);
  // super: the superclass's method, called when the window leaves the event.
  using Super = void (*)(QZCocoaView*, appkit::NSEvent*);
  // Records the event as a drag's source and gives its point in the view;
  // without a platform window, hands the event to super and returns false.
  bool takeMouse(appkit::NSEvent* e, GP::Point& p, Super super);
  void buttonEvent(appkit::NSEvent* e, eMouseButton button, bool down, Super super);
  void motion(appkit::NSEvent* e, unsigned id, Super super);
  // The pointer entering or leaving the view (none during a drag).
  void crossing(appkit::NSEvent* e, unsigned id);
  // Whether windowWillClose: runs for this view's window now: the guard is
  // per window, so closing another window from inside a close is not lost.
  bool m_inWindowWillClose = false;
};

// The delegate of a platform window made without a view.
class QZCocoaWindowDelegateClass : public foundation::NSObject, public appkit::NSWindowDelegate {
public:
  BOOL windowShouldClose(NSObject* sender) override;
  void windowWillClose(foundation::NSNotification* note) override;
  void windowDidResize(foundation::NSNotification* note) override;
  void windowDidBecomeMain(foundation::NSNotification* note) override;
  void windowDidResignMain(foundation::NSNotification* note) override;
  void windowDidBecomeKey(foundation::NSNotification* note) override;
  void windowDidResignKey(foundation::NSNotification* note) override;
  appkit::NSSize windowWillResize_toSize(appkit::NSWindow* window, appkit::NSSize size) override;
  void contentSizeChanged(foundation::NSNotification* note);

  WindowImplBase* pImpl = nullptr;

private:
  bool m_inWindowWillClose = false;
};

// The view's framework-side counterpart.
struct View {
  static appkit::NSView* createWithImplAndSize(WindowImplBase* impl, const appkit::NSSize& size);
  static void detachImpl(appkit::NSView* view);
};
struct WindowDelegate {
  static QZCocoaWindowDelegateClass* allocInstance() { return new QZCocoaWindowDelegateClass; }
};

// The last press, release or motion of a framework view, which a drag
// starts from. The view is forgotten when it goes.
struct DragSourceRecord {
  QZCocoaView* view = nullptr;
  appkit::NSEvent* event = nullptr; // retained
  appkit::NSPoint location;
};
DragSourceRecord& dragSource();

} // namespace COCOA

} // namespace QZ::UIA
