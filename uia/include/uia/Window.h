#pragma once
// Window objects: the framework's platform-neutral view of one native window.
// A window is an event target that owns its platform window (WindowImpl.h),
// which delivers the native callbacks to it as events and carries out its
// operations.

#include <uia/EventTarget.h>

#include <gp/Geometry.h>
#include <gp/Region.h>

#include <cstdint>
#include <vector>

namespace QZ::UIA {

class AppModule;
class Picture;
class TextInputBase;

namespace DETAIL {
class WindowImpl;
}

// A window's saved placement.
struct WindowState {
  int showState = 0; // 0 hidden, 1 visible, 2 minimised
  GP::Point position; // top-left corner of the frame, screen coordinates
  GP::Point size;     // content size
  int kind = 0;
};

class WindowBase : public EventTarget {
public:
  // The creation record.
  struct CreateData {
    // eDefaultPosition asks for the platform's default position (no effect on macOS).
    enum : unsigned {
      eSizeValid = 0x1,
      ePositionValid = 0x2,
      eDefaultPosition = 0x4,
      eTitleValid = 0x10,
      eParentValid = 0x40
    };
    enum : unsigned {
      eStyleFixedSize = 0x1,
      eStyleResizable = 0x2,
      eStyleNoTitleBar = 0x8,
      eStyleClosable = 0x10, // dialogs only
      eStyleNoCloseButton = 0x20,
      eStyleBorderless = 0x80,
      eStyleFloating = 0x100,
      eStyleNonActivating = 0x200,
      eStylePopUp = 0x800,
      eStyleTransparent = 0x1000,
      eStyleTopmost = 0x2000,
    };

    unsigned flags = 0;
    unsigned style = 0;
    // Content size (without 0x1: 400 x 300) and position (without 0x2:
    // 100, 100), the platform's defaults.
    GP::Rect rect;
    std::vector<char> title; // zero-terminated UTF-8
    WindowBase* parent = nullptr;

    // Stores the text with its terminator and sets flag 0x10.
    void setTitle(const char* utf8);
    const char* getTitle() const { return title.empty() ? "" : title.data(); }
  };

  WindowBase() = default;
  // Deletes the platform window if one is left.
  ~WindowBase() override;
  WindowBase(const WindowBase&) = delete;
  WindowBase& operator=(const WindowBase&) = delete;

  virtual void setCursor(void* nativeCursor);
  virtual void resetCursor();

  void destroy();
  void setAutoDelete(bool autoDelete);
  bool isAutoDelete() const { return m_autoDelete; }
  // The platform window tells its owner as it goes.
  void onImplDestroyed() { m_impl = nullptr; }
  DETAIL::WindowImpl* getImpl() const { return m_impl; }

  bool isVisible() const;
  void setWindowIcon(AppModule* module, int resourceId);
  // Sends EVENT_WINDOW_SHOW first when asked to show a window that is not
  // visible (or has no platform window).
  void show(bool visible);
  void invalidate();
  void invalidateRegion(const GP::Region& region);
  GP::Point getSize(bool client) const;
  void toScreen(GP::Point& p) const;
  void setKeyFocus();
  bool releaseKeyFocus();
  void startRelativeMouseMove();
  void stopRelativeMouseMove();
  // Valid only while a platform window exists.
  float getBackingScaleFactor() const;
  void textInputResetMarkedRange();
  // Only in offscreen-picture mode; otherwise false.
  bool updateOffscreenPicture(const Picture& picture);
  bool useOffscreenPictureInsteadOfPaintEvent() const { return m_offscreenPicture; }
  bool hasAlphaBlending() const { return m_alphaBlending; }
  void setAlphaBlending(bool alpha) { m_alphaBlending = alpha; }
  TextInputBase* getTextInput() const { return m_textInput; }
  void setTextInput(TextInputBase* client) { m_textInput = client; }

  // The native window and view; null without a platform window.
  void* getOSHandle() const;
  void* getNSView() const;

  // The state with its content size made 0 x 0 when it is negative or larger
  // than the union of all display frames.
  static WindowState fixupWindowState(WindowState state);

protected:
  void attachImpl(DETAIL::WindowImpl* impl) { m_impl = impl; }

private:
  DETAIL::WindowImpl* m_impl = nullptr;
  bool m_autoDelete = false;
  bool m_offscreenPicture = false;
  bool m_alphaBlending = false;
  TextInputBase* m_textInput = nullptr;
};

class Window : public WindowBase {
public:
  using CreateData = WindowBase::CreateData;

  static bool globalInit();
  static void globalDeinit();
  static bool isGloballyInitialized() { return s_bInitialized; }

private:
  static bool s_bInitialized;
};

// The application's main window: its destruction quits the program, its
// close query asks the application, and it hands drag events on.
class MainWindow : public Window {
public:
  // A main window that goes is no longer the application's main window.
  ~MainWindow() override;
  bool onEvent(unsigned id, EventData* data) override;
};

class StandaloneWindow : public MainWindow {
public:
  // Removes the window from the window list.
  ~StandaloneWindow() override;

  // Creates the platform's standalone window and its native window from the
  // record, lists this window and makes it the application's main window.
  void create(const Window::CreateData& data);
};

} // namespace QZ::UIA
