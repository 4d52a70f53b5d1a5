// The window template in a real X window (Xvfb, started by the test
// command): a Bar, a Label and a Button painted on the master tick, the
// button clicked with XTest; its pressed look read back from the screen and
// its click signal fired once.

#include "CocoaFixture.h"
#include "WindowTestSupport.h"
#include "X11Fixture.h"

#include "appkit/NSWindowServer.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace {

using namespace vwkwindowtest;
namespace cf = corefoundation;

class WindowX11 : public QZ::UIA::TEST::X11ServerTest<QZ::UIA::TEST::CocoaAppTest> {
protected:
  void SetUp() override {
    X11ServerTest::SetUp();
    if (m_dpy) startLibrary();
  }
  void TearDown() override {
    QZ::UIA::Application::destroyAllWindows();
    tree.root.reset(), tree.label.reset(), tree.button.reset();
    QZ::VWK::Lib::deInit();
    X11ServerTest::TearDown();
  }
  Tree tree;
};

TEST_F(WindowX11, AClickedButtonShowsItsPressedLookAndClicksOnce) {
  auto* window = new VwkWindow();
  window->setAutoDelete(true);
  window->setRoot(tree.root, "FirmwareUpdaterMainWidget");
  window->create(record(627, 335));
  window->show(true);
  ::Window id = appkit::NSWindowX11WindowId(static_cast<appkit::NSWindow*>(window->getOSHandle()));
  ASSERT_NE(id, 0u);
  const std::uint32_t root = kRoot & 0xFFFFFF, label = kLabel & 0xFFFFFF, up = kButton & 0xFFFFFF,
                      down = kPressed & 0xFFFFFF;
  // The frame may reach the server in pieces: wait for every pixel checked.
  ASSERT_TRUE(runUntil([&] {
    return viewable(id) && pixel(id, 90, 45) == up && pixel(id, 600, 300) == root && pixel(id, 600, 10) == label;
  }));
  EXPECT_EQ(pixel(id, 600, 300), root);
  EXPECT_EQ(pixel(id, 600, 10), label);

  QZ::GP::Point at{90, 45};
  window->toScreen(at);
  XTestFakeMotionEvent(m_dpy, DefaultScreen(m_dpy), at.x, at.y, 0);
  XTestFakeButtonEvent(m_dpy, 1, True, 0);
  XFlush(m_dpy);
  EXPECT_TRUE(runUntil([&] { return pixel(id, 90, 45) == down; })) << "the pressed look on the screen";
  EXPECT_EQ(pixel(id, 600, 300), root);
  EXPECT_EQ(tree.clicks, 0);
  XTestFakeButtonEvent(m_dpy, 1, False, 0);
  XFlush(m_dpy);
  EXPECT_TRUE(runUntil([&] { return tree.clicks >= 1 && pixel(id, 90, 45) == up; }));
  // A few more ticks: still exactly one click.
  cf::testing::runUntil([] { return false; }, std::chrono::milliseconds(300), cf::kCFRunLoopDefaultMode);
  EXPECT_EQ(tree.clicks, 1);
}

} // namespace
