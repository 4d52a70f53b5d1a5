#pragma once
// Tests of the macOS backend on the headless window server: the platform's
// own standalone windows (QZCocoaWindow with a QZCocoaView), an application
// attached to the test module, terminate: stopping the loop. After each
// test every native window is gone and the cursor shows.

#include "NativeWindowFixture.h"

#include "macos/src/Window/View_UIA_MACOS.h"
#include "macos/src/Window/WindowImpl_UIA_MACOS.h"

#include <uia/Display.h>
#include <uia/EventData.h>

#include "appkit/NSCursor.h"

#include <map>

namespace QZ::UIA::TEST {

using CocoaApp = RecordingApp;

// A standalone window that records its events; mouse records are kept.
class CocoaTestWindow : public StandaloneWindow {
public:
  explicit CocoaTestWindow(bool* gone = nullptr) : m_gone(gone) {}
  ~CocoaTestWindow() override {
    if (m_gone) *m_gone = true;
  }
  bool onEvent(unsigned id, EventData* data) override {
    events.push_back(id);
    if (id == EVENT_MOUSE_BUTTON) buttons.push_back(*fromEventData<MouseButtonEventData>(data));
    if (id == EVENT_MOUSE_MOVE || id == EVENT_MOUSE_DRAG || id == EVENT_MOUSE_ENTER || id == EVENT_MOUSE_EXIT)
      moves.push_back({id, *fromEventData<MouseEventData>(data)});
    if (id == EVENT_MOUSE_WHEEL) wheels.push_back(*fromEventData<MouseWheelEventData>(data));
    if (id == EVENT_WINDOW_PAINT && onPaint) {
      onPaint(*fromEventData<PaintEventData>(data));
      return true;
    }
    if (id == EVENT_WINDOW_SIZING && limits) {
      *fromEventData<SizeLimitsEventData>(data) = *limits;
      return true;
    }
    if (auto it = handlers.find(id); it != handlers.end()) it->second();
    if (id == EVENT_MOUSE_BUTTON || id == EVENT_MOUSE_WHEEL) return true;
    return StandaloneWindow::onEvent(id, data);
  }
  int count(unsigned id) const { return static_cast<int>(std::count(events.begin(), events.end(), id)); }
  COCOA::WindowImplBase* impl() const { return dynamic_cast<COCOA::WindowImplBase*>(getImpl()); }
  appkit::NSWindow* nsWindow() const { return static_cast<appkit::NSWindow*>(getOSHandle()); }
  COCOA::QZCocoaView* view() const { return static_cast<COCOA::QZCocoaView*>(getNSView()); }

  std::vector<unsigned> events;
  std::vector<MouseButtonEventData> buttons;
  std::vector<std::pair<unsigned, MouseEventData>> moves;
  std::vector<MouseWheelEventData> wheels;
  std::function<void(const PaintEventData&)> onPaint;
  const SizeLimitsEventData* limits = nullptr;
  std::map<unsigned, std::function<void()>> handlers;
  bool* m_gone;
};

class CocoaAppTest : public NativeWindowTest<CocoaApp> {
protected:
  void TearDown() override {
    NativeWindowTest::TearDown();
    EXPECT_EQ(appkit::NSCursor::hideCount(), 0);
  }
  // The updater's record: content 627 x 335, fixed size, titled.
  static Window::CreateData updaterRecord() {
    Window::CreateData d;
    d.flags = 0x1 | 0x4;
    d.style = 0x1;
    d.rect = GP::Rect{0, 0, 627, 335};
    d.setTitle("Brevik Arc Updater");
    return d;
  }
  // A window from the record, shown.
  CocoaTestWindow* make(const Window::CreateData& d = updaterRecord(), bool* gone = nullptr) {
    auto* w = new CocoaTestWindow(gone);
    w->setAutoDelete(true);
    w->create(d);
    w->show(true);
    return w;
  }
  // Sends a mouse event at a point of the view (top-left coordinates).
  static void mouse(CocoaTestWindow* w, appkit::NSEventType type, double x, double y,
                    appkit::NSEventModifierFlags flags = 0, long clicks = 1) {
    double h = w->nsWindow()->contentRectForFrameRect(w->nsWindow()->frame()).size.height;
    appkit::NSApplication::sharedApplication()->sendEvent(
        appkit::NSEvent::mouseEventWithType(type, appkit::NSMakePoint(x, h - y), flags, w->nsWindow(), clicks));
  }
};

} // namespace QZ::UIA::TEST
