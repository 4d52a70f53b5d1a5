#pragma once
// The platform windows of the macOS backend: a framework window's NSWindow
// or NSPanel with one framework view (View_UIA_MACOS.h) as its content.
// Geometry is given in the framework's screen coordinates: origin at the
// top-left corner of the first screen, y downward; conversions truncate.

#include <uia/EventData.h>
#include <uia/WindowImpl.h>

#include "appkit/NSWindow.h"

#include <functional>

namespace QZ::UIA {

class DeviceContext;

namespace COCOA {

using foundation::BOOL;
using foundation::NO;
using foundation::YES;

class QZCocoaWindowDelegateClass;

class WindowImplBase : public DETAIL::WindowImpl {
public:
  enum eWindowClass { eClassWindow = 0, eClassPanel = 1, eClassDialog = 2, eClassOverlayPanel = 3 };

  explicit WindowImplBase(WindowBase& owner);
  // Detaches the view, closes a native window still open, deletes the paint
  // context and the listener; a window that goes in relative-mouse mode
  // shows the cursor again.
  ~WindowImplBase() override;

  bool updateOffscreenPicture(const Picture&) override { return false; }
  bool isVisible() override;
  void setTitle(const char* utf8) override;
  void setMenu(const HMenuBar&) override {}
  void setWindowIcon(AppModule*, int) override {}
  void setCursor(void* cursor) override;
  void resetCursor() override;
  void show(bool visible) override;
  void activate() override;
  void destroy() override;
  void maximize() override {}
  void minimize() override;
  void normalSize() override;
  void idealSize() override;
  bool isMaximized() override { return false; }
  bool isMinimized() override;
  bool isNormalSize() override;
  bool isIdealSize() override;
  void invalidate() override;
  void invalidateRect(const GP::Rect& r) override;
  void update() override;
  void onSetParent(WindowBase* parent) override;
  void getRect(GP::Rect& r, bool client) override;
  void setRect(const GP::Rect& r, bool client) override;
  GP::Point getPosition(bool client) override;
  void setPosition(const GP::Point& p, bool client) override;
  GP::Point getSize(bool client) override;
  void setSize(const GP::Point& s, bool client) override;
  float getBackingScaleFactor() override;
  void getState(WindowState& state) override;
  void restoreState(const WindowState& state) override;
  void toScreen(GP::Point& p) override;
  void toScreen(GP::Rect& r) override;
  void fromScreen(GP::Point& p) override;
  void setKeyFocus() override;
  bool releaseKeyFocus() override;
  void setTrackMouseGlobal(bool on) override;
  void startRelativeMouseMove() override;
  void stopRelativeMouseMove() override;
  void setViewMovedToWindowListener(std::function<void()> listener) override;
  bool hasViewMovedToWindowListener() override { return static_cast<bool>(m_viewMovedListener); }
  void textInputResetMarkedRange() override;
  void setModified(bool modified) override;
  bool isCocoa() override { return true; }
  void* getNativeWindow() override { return m_window; }
  void* getNativeView() override { return m_view; }

  // Tells the owner, deletes it when asked, then deletes this object.
  virtual void onViewDestroyed();

  void attach(appkit::NSView* view, appkit::NSWindow* window);
  void attachWindow(appkit::NSWindow* window);
  DeviceContext* attachDCTo(coregraphics::CGContextRef context);
  void detachDC();
  DeviceContext* getPaintContext() const { return m_paintContext; }
  eMouseButton getLastMouseButtonDown() const { return m_lastMouseButtonDown; }
  void setLastMouseButtonDown(eMouseButton b) { m_lastMouseButtonDown = b; }
  appkit::NSWindow* getViewWindowParentRef() const;
  appkit::NSView* getView() const { return m_view; }
  appkit::NSWindow* getWindow() const { return m_window; }
  void* getRememberedCursor() const { return m_cursor; }
  bool isModal() const { return m_modal; }
  bool isRelativeMouseMode() const { return m_relativeMouseMode; }
  // Runs the listener once and forgets it (the view, once in a window).
  void runViewMovedToWindowListener();

  // The first screen's top edge in Cocoa coordinates (0 without screens).
  static double screenTop();
  // A Cocoa screen rectangle in framework coordinates, truncated.
  static GP::Rect toFramework(const appkit::NSRect& r);

protected:
  appkit::NSView* m_view = nullptr;     // owned by the window's content view
  appkit::NSWindow* m_window = nullptr; // released when closed
  void* m_cursor = nullptr;
  DeviceContext* m_paintContext; // owned
  bool m_modal = false;
  eMouseButton m_lastMouseButtonDown = eMouseButtonNone;
  bool m_relativeMouseMode = false;
  std::function<void()> m_viewMovedListener;
};

class WindowImpl : public WindowImplBase {
public:
  using WindowImplBase::WindowImplBase;
  ~WindowImpl() override;
  void createWindowAndAttach(const WindowBase::CreateData& data, int windowClass) override;
  void destroy() override;
  // Creates the native window (and the view) from the record; sends
  // EVENT_WINDOW_CREATED when it exists.
  void createWindow(const WindowBase::CreateData& data, eWindowClass c, bool withView);
  void detachDelegate();

protected:
  QZCocoaWindowDelegateClass* m_delegate = nullptr; // retained
};

class StandaloneWindowImpl : public WindowImpl {
public:
  explicit StandaloneWindowImpl(UIA::Window& owner);
  void createWindowAndAttach(const WindowBase::CreateData& data, int windowClass) override;
  bool isFullScreenMode() override;
  void setFullScreenMode(const GP::Point&) override;
  void resetFullScreenMode() override;
};

// A modal dialog's platform window; only its end is part of this program.
class DialogImpl : public WindowImpl {
public:
  using WindowImpl::WindowImpl;
  void stopModal();
  void setModalRunning(bool running) {
    m_modalRunning = running;
    m_modal = running;
  }

private:
  bool m_modalRunning = false;
};

// The runtime classes of the native windows.
class QZCocoaWindow : public appkit::NSWindow {
public:
  BOOL canBecomeKeyWindow() override { return YES; }
  BOOL canBecomeMainWindow() override { return YES; }
};
class QZCocoaPanel : public appkit::NSPanel {
public:
  BOOL canBecomeKeyWindow() override { return YES; }
  BOOL canBecomeMainWindow() override { return YES; }
};
class QZOverlayPanel : public appkit::NSPanel {};

// Their framework-side counterparts: each allocates one instance.
struct Window {
  static QZCocoaWindow* allocInstance() { return new QZCocoaWindow; }
};
struct Panel {
  static QZCocoaPanel* allocInstance() { return new QZCocoaPanel; }
};
struct OverlayPanel {
  static QZOverlayPanel* allocInstance() { return new QZOverlayPanel; }
};

// The native style mask and level for a record's style and window class.
appkit::NSWindowStyleMask styleMaskFor(unsigned style, WindowImplBase::eWindowClass c);
// The level set after creation, or -1 when the level stays normal.
appkit::NSWindowLevel levelFor(unsigned style, WindowImplBase::eWindowClass c);

} // namespace COCOA
} // namespace QZ::UIA
