#pragma once
// The abstract platform window behind every window object. The platform
// implements the pure operations; the others have the defaults below.

#include <uia/Window.h>

#include <functional>

namespace QZ::UIA {

class HMenuBar;

namespace DETAIL {

class WindowImpl {
public:
  explicit WindowImpl(WindowBase& owner) : m_owner(owner), m_deleteWindowObject(owner.isAutoDelete()) {}
  virtual ~WindowImpl() = default;
  WindowImpl(const WindowImpl&) = delete;
  WindowImpl& operator=(const WindowImpl&) = delete;

  virtual bool updateOffscreenPicture(const Picture& picture) = 0;
  virtual bool isVisible() = 0;
  virtual void setTitle(const char* utf8) = 0;
  virtual void setMenu(const HMenuBar& bar) = 0;
  virtual void setWindowIcon(AppModule* module, int resourceId) = 0;
  virtual void setCursor(void* cursor) = 0;
  virtual void resetCursor() = 0;
  virtual void show(bool visible) = 0;
  virtual void activate() = 0;
  // Goes through the platform's destroy life cycle: EVENT_WINDOW_DESTROYED
  // to the owner, onImplDestroyed, the owner deleted when asked, this object
  // deleted.
  virtual void destroy() = 0;
  virtual void maximize() {}
  virtual void minimize() {}
  virtual void normalSize() {}
  // When normal: asks the owner for its ideal client size and takes it.
  virtual void idealSize();
  virtual bool isMaximized() { return false; }
  virtual bool isMinimized() { return false; }
  virtual bool isNormalSize() { return !isMinimized() && !isMaximized(); }
  virtual bool isIdealSize();
  virtual void invalidate() = 0;
  virtual void invalidateRect(const GP::Rect& r) = 0;
  virtual void invalidateRegion(const GP::Region& region);
  virtual void update() = 0;
  virtual void onSetParent(WindowBase*) {}
  virtual void getRect(GP::Rect& r, bool client) = 0;
  virtual void setRect(const GP::Rect& r, bool client) = 0;
  virtual GP::Point getPosition(bool client);
  virtual void setPosition(const GP::Point& p, bool client);
  virtual GP::Point getSize(bool client);
  virtual void setSize(const GP::Point& s, bool client);
  virtual float getBackingScaleFactor() { return 1.0f; }
  virtual void getNormalSizeRect(GP::Rect& r, bool client) { getRect(r, client); }
  virtual void setNormalSizeRect(const GP::Rect& r, bool client) { setRect(r, client); }
  virtual void getState(WindowState& state) = 0;
  virtual void restoreState(const WindowState& state) = 0;
  virtual void setFullScreenMode(const GP::Point&) {}
  virtual bool isFullScreenMode() { return false; }
  virtual void resetFullScreenMode() {}
  virtual void toScreen(GP::Point& p) = 0;
  virtual void toScreen(GP::Rect& r) = 0;
  virtual void fromScreen(GP::Point& p) = 0;
  virtual void setKeyFocus() = 0;
  virtual bool releaseKeyFocus() = 0;
  virtual void setTrackMouseGlobal(bool) {}
  virtual void startRelativeMouseMove() {}
  virtual void stopRelativeMouseMove() {}
  virtual void setViewMovedToWindowListener(std::function<void()>) {}
  virtual bool hasViewMovedToWindowListener() { return false; }
  virtual void textInputResetMarkedRange() {}
  virtual void setModified(bool modified) = 0;
  // To the owner; when it leaves the event unhandled and toApp is set, to the
  // application (keyboard, text and command events).
  virtual bool sendEvent(unsigned id, EventData* data, bool toApp);
  virtual bool isCocoa() { return true; }

  // Platform additions the core calls: create and attach the native window
  // from the record (window class 0: a normal window), and the native
  // handles.
  virtual void createWindowAndAttach(const WindowBase::CreateData&, int /*windowClass*/) {}
  virtual void* getNativeWindow() { return nullptr; }
  virtual void* getNativeView() { return nullptr; }

  void setDeleteWindowObject(bool del) { m_deleteWindowObject = del; }
  bool getDeleteWindowObject() const { return m_deleteWindowObject; }
  WindowBase& getOwner() const { return m_owner; }

protected:
  WindowBase& m_owner;
  bool m_deleteWindowObject;
};

// Makes the platform's standalone window bound to its owner, not yet with a
// native window. The platform supplies the default; tests put their own.
using StandaloneWindowImplFactory = WindowImpl* (*)(Window& owner);
// Installs a factory (null: the platform's again) and answers the previous.
StandaloneWindowImplFactory setStandaloneWindowImplFactory(StandaloneWindowImplFactory factory);
WindowImpl* makePlatformStandaloneWindowImpl(Window& owner);
WindowImpl* makeStandaloneWindowImpl(Window& owner); // through the installed factory

} // namespace DETAIL
} // namespace QZ::UIA
