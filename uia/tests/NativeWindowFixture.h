#pragma once
// The set-up of the tests on the platform's own standalone windows
// (QZCocoaWindow with a QZCocoaView): a window server (headless unless a
// test chooses another), an application of type App attached to the test
// module, terminate: stopping the loop, a 1920 x 1080 display, the clock
// 100 times as fast. After each test every native window is gone.

#include "HeadlessWindow.h"

#include <uia/Display.h>

#include "foundation/NSObject.h"

namespace QZ::UIA::TEST {

template <class App> class NativeWindowTest : public ::testing::Test {
protected:
  void SetUp() override {
    m_scale = libsystem::clock::timeScale();
    libsystem::clock::setTimeScale(100);
    chooseWindowServer();
    COCOA::QZCocoaStandaloneApplication::sharedApplication();
    appkit::NSApplicationSetTerminationForTesting();
    appkit::NSApplicationResetTerminationForTesting();
    m_previous = DETAIL::setStandaloneWindowImplFactory(nullptr); // the platform's windows
    DisplayManager::s_rectDisplayBounds = GP::Rect{0, 0, 1920, 1080};
    beforeApplication();
    m_app = new App();
    ASSERT_TRUE(testModule().attachApplication(m_app));
  }
  void TearDown() override {
    Application::destroyAllWindows();
    testModule().destroyApplication();
    DETAIL::setStandaloneWindowImplFactory(m_previous);
    corefoundation::testing::runUntilIdle();
    foundation::NSAutoreleasePool::drainThreadDefault();
    libsystem::clock::setTimeScale(m_scale);
    DisplayManager::s_rectDisplayBounds = GP::Rect{};
    EXPECT_TRUE(appkit::NSApplication::sharedApplication()->windows().empty());
  }
  virtual void chooseWindowServer() { ASSERT_NE(appkit::NSWindowServerUseHeadless(), nullptr); }
  // What the application needs in place before it is made.
  virtual void beforeApplication() {}

  double m_scale = 1;
  DETAIL::StandaloneWindowImplFactory m_previous = nullptr;
  App* m_app = nullptr;
};

} // namespace QZ::UIA::TEST
