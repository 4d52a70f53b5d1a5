#pragma once
// A native-window test (Base: CocoaAppTest, BackendTest) on the X server of
// the test command (Xvfb) in place of the headless one, with a connection
// of the test's own: what a person (or the window manager) does, and what
// the screen shows.

#include "appkit/NSWindowServer.h"
#include "corefoundation/CFRunLoop.h"
#include "libsystem/Clock.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <bit>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace QZ::UIA::TEST {

template <class Base> class X11ServerTest : public Base {
protected:
  void chooseWindowServer() override {
    std::string error;
    ASSERT_NE(appkit::NSWindowServerUseX11(error), nullptr) << error;
  }
  void SetUp() override {
    Base::SetUp();
    m_dpy = XOpenDisplay(nullptr);
    ASSERT_NE(m_dpy, nullptr);
  }
  void TearDown() override {
    if (m_dpy) XCloseDisplay(m_dpy);
    Base::TearDown();
  }
  // Runs the loop until the condition holds. The X server answers in real
  // time, whatever the test clock's scale: the limit is 30 s of real time,
  // which only a hang reaches.
  bool runUntil(const std::function<bool()>& done) {
    return corefoundation::testing::runUntil(done, libsystem::clock::fromReal(std::chrono::seconds(30)),
                                             corefoundation::kCFRunLoopDefaultMode);
  }
  // The colour of a pixel of the window on the screen as 0xRRGGBB, read in
  // the window's visual's format and each channel scaled to 8 bits
  // (0xDEADBEEF when it cannot be read).
  std::uint32_t pixel(::Window id, int x, int y) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(m_dpy, id, &a) || !a.visual) return 0xDEADBEEF;
    XImage* img = XGetImage(m_dpy, id, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return 0xDEADBEEF;
    const unsigned long v = XGetPixel(img, 0, 0);
    XDestroyImage(img);
    std::uint32_t out = 0;
    for (unsigned long mask : {a.visual->red_mask, a.visual->green_mask, a.visual->blue_mask}) {
      if (!mask) return 0xDEADBEEF;
      const unsigned long channel = (v & mask) >> std::countr_zero(mask), top = mask >> std::countr_zero(mask);
      out = (out << 8) | static_cast<std::uint32_t>((channel * 255 + top / 2) / top);
    }
    return out;
  }
  bool viewable(::Window id) {
    XWindowAttributes a;
    return id && XGetWindowAttributes(m_dpy, id, &a) && a.map_state == IsViewable;
  }

  ::Display* m_dpy = nullptr;
};

} // namespace QZ::UIA::TEST
