#pragma once
// A platform window for tests: no native window, only a rectangle, a visible
// flag and the destroy life cycle of the real one (EVENT_WINDOW_DESTROYED to
// the window, the owner told, the owner deleted when asked, then itself).

#include <uia/AppModule.h>
#include <uia/Application.h>
#include <uia/EventData.h>
#include <uia/EventIds.h>
#include <uia/WindowImpl.h>

#include "macos/src/Application/AppDelegate_UIA_MACOS.h"

#include "appkit/NSApplication.h"
#include "appkit/NSWindowServer.h"
#include "corefoundation/CFRunLoop.h"
#include "libsystem/Clock.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace QZ::UIA::TEST {

class HeadlessWindowImpl : public DETAIL::WindowImpl {
public:
  explicit HeadlessWindowImpl(WindowBase& owner) : WindowImpl(owner) { ++s_live; }
  ~HeadlessWindowImpl() override { --s_live; }

  static DETAIL::WindowImpl* make(Window& owner) { return new HeadlessWindowImpl(owner); }
  static HeadlessWindowImpl* of(const WindowBase& w) { return dynamic_cast<HeadlessWindowImpl*>(w.getImpl()); }

  // The native window: the record's rectangle or the defaults, then the
  // creation event.
  void createWindowAndAttach(const WindowBase::CreateData& d, int) override {
    GP::Point pos = (d.flags & WindowBase::CreateData::ePositionValid) ? GP::Point{d.rect.left, d.rect.top}
                                                                        : GP::Point{100, 100};
    GP::Point size = (d.flags & WindowBase::CreateData::eSizeValid) ? GP::Point{d.rect.width(), d.rect.height()}
                                                                     : GP::Point{400, 300};
    m_rect = GP::Rect{pos.x, pos.y, pos.x + size.x, pos.y + size.y};
    m_title = d.getTitle();
    EventData none;
    sendEvent(EVENT_WINDOW_CREATED, &none, false);
  }

  // The user closes the window: the close query, and when allowed the end.
  bool userClose() {
    bool allow = true;
    sendEvent(EVENT_WINDOW_QUERY_CLOSE, toEventData(&allow), false);
    if (allow) destroy();
    return allow;
  }

  bool updateOffscreenPicture(const Picture&) override { return false; }
  bool isVisible() override { return m_visible; }
  void setTitle(const char* t) override { m_title = t ? t : ""; }
  void setMenu(const HMenuBar&) override {}
  void setWindowIcon(AppModule*, int) override {}
  void setCursor(void* c) override { m_cursor = c; }
  void resetCursor() override { m_cursor = nullptr; }
  void show(bool visible) override { m_visible = visible; }
  void activate() override { m_visible = true; }
  void destroy() override {
    EventData none;
    sendEvent(EVENT_WINDOW_DESTROYED, &none, false);
    m_visible = false;
    WindowBase& owner = m_owner;
    bool deleteOwner = m_deleteWindowObject;
    owner.onImplDestroyed();
    if (deleteOwner) delete &owner;
    delete this;
  }
  bool isMaximized() override { return m_maximized; }
  void invalidate() override { ++m_invalidations; }
  void invalidateRect(const GP::Rect& r) override { m_invalidRects.push_back(r); }
  void update() override {}
  void getRect(GP::Rect& r, bool) override { r = m_rect; }
  void setRect(const GP::Rect& r, bool) override { m_rect = r; }
  void getState(WindowState& s) override {
    s.showState = m_visible ? 1 : 0;
    s.position = GP::Point{m_rect.left, m_rect.top};
    s.size = GP::Point{m_rect.width(), m_rect.height()};
  }
  void restoreState(const WindowState& s) override {
    WindowState fixed = WindowBase::fixupWindowState(s);
    if (fixed.size.x > 0 && fixed.size.y > 0) setSize(fixed.size, true);
    m_visible = s.showState != 0;
  }
  void toScreen(GP::Point& p) override {
    p.x += m_rect.left;
    p.y += m_rect.top;
  }
  void toScreen(GP::Rect& r) override { r = r.movedBy(m_rect.left, m_rect.top); }
  void fromScreen(GP::Point& p) override {
    p.x -= m_rect.left;
    p.y -= m_rect.top;
  }
  void setKeyFocus() override { m_keyFocus = true; }
  bool releaseKeyFocus() override {
    bool had = m_keyFocus;
    m_keyFocus = false;
    return had;
  }
  void setModified(bool) override {}
  void* getNativeWindow() override { return &m_native; }
  void* getNativeView() override { return &m_view; }

  static int s_live;
  GP::Rect m_rect;
  bool m_visible = false;
  bool m_maximized = false;
  bool m_keyFocus = false;
  std::string m_title;
  void* m_cursor = nullptr;
  int m_invalidations = 0;
  std::vector<GP::Rect> m_invalidRects;
  int m_native = 0, m_view = 0; // stand-ins whose addresses are the handles
};

// The test program's module: the first one constructed, so the current one.
class TestModule : public AppModule {
public:
  bool init() override {
    ++initCalls;
    if (onInit) return onInit();
    return initAnswer;
  }
  void deInit(bool initResult) override {
    deInitResults.push_back(initResult);
    if (onDeInit) onDeInit();
  }
  // A test's start and end of the program, in place of the answer above.
  std::function<bool()> onInit;
  std::function<void()> onDeInit;
  bool initAnswer = true;
  int initCalls = 0;
  std::vector<bool> deInitResults;
};
TestModule& testModule();

// An application that records the events it gets and answers the quit
// question with `allowQuit`.
class RecordingApp : public Application {
public:
  bool onEvent(unsigned id, EventData* data) override {
    events.push_back(id);
    if (id == EVENT_APP_QUERY_QUIT) {
      *fromEventData<bool>(data) = allowQuit;
      return true;
    }
    return Application::onEvent(id, data);
  }
  std::vector<unsigned> events;
  bool allowQuit = true;
};

// A test with an application of type App attached to the test module and
// standalone windows made headless, the platform's terminate: stopping the
// main run loop instead of ending the test program, and the clock 100 times
// as fast; every window is gone after each test.
template <class App> class HeadlessAppTest : public ::testing::Test {
protected:
  void SetUp() override {
    m_scale = libsystem::clock::timeScale();
    libsystem::clock::setTimeScale(100);
    m_previous = DETAIL::setStandaloneWindowImplFactory(windowFactory());
    chooseWindowServer();
    COCOA::QZCocoaStandaloneApplication::sharedApplication(); // as main makes it
    appkit::NSApplicationSetTerminationForTesting();
    appkit::NSApplicationResetTerminationForTesting();
    beforeApplication();
    m_app = new App();
    ASSERT_TRUE(testModule().attachApplication(m_app));
  }
  void TearDown() override {
    Application::destroyAllWindows();
    testModule().destroyApplication();
    DETAIL::setStandaloneWindowImplFactory(m_previous);
    corefoundation::testing::runUntilIdle(); // a pending quit request stops this run
    libsystem::clock::setTimeScale(m_scale);
    afterTest();
  }
  // The standalone windows the test makes (nullptr: the platform's own).
  virtual DETAIL::StandaloneWindowImplFactory windowFactory() { return &HeadlessWindowImpl::make; }
  virtual void chooseWindowServer() { ASSERT_NE(appkit::NSWindowServerUseHeadless(), nullptr); }
  // What the application needs in place before it is made.
  virtual void beforeApplication() {}
  // The checks after each test, when the application is gone.
  virtual void afterTest() { EXPECT_EQ(HeadlessWindowImpl::s_live, 0); }

  double m_scale = 1;
  DETAIL::StandaloneWindowImplFactory m_previous = nullptr;
  App* m_app = nullptr;
};

} // namespace QZ::UIA::TEST
