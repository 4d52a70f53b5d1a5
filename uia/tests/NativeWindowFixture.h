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

template <class App> class NativeWindowTest : public HeadlessAppTest<App> {
protected:
  void SetUp() override {
    DisplayManager::s_rectDisplayBounds = GP::Rect{0, 0, 1920, 1080};
    HeadlessAppTest<App>::SetUp();
  }
  DETAIL::StandaloneWindowImplFactory windowFactory() override { return nullptr; }
  void afterTest() override {
    foundation::NSAutoreleasePool::drainThreadDefault();
    DisplayManager::s_rectDisplayBounds = GP::Rect{};
    EXPECT_TRUE(appkit::NSApplication::sharedApplication()->windows().empty());
  }
};

} // namespace QZ::UIA::TEST
