#pragma once
// Shared by the pane, layout and widget tests: a pane of a given size with
// a root, laid out and painted the way a window does it on a tick, and a
// widget that records the mouse events it receives.

#include "VwkTestSupport.h"

#include <vwk/Canvas.h>
#include <vwk/Pane.h>

#include <uia/EventData.h>
#include <uia/EventIds.h>

#include <string>
#include <vector>

namespace vwktest {

// Records every widget-level mouse event as "id@x,y".
class Recorder : public TestWidget {
public:
  explicit Recorder(const char* cls = "Rec") : TestWidget(cls) {}
  void onMouse(unsigned id, QZ::UIA::MouseEventData* data) override {
    m_events.push_back(std::to_string(id) + "@" + std::to_string(data->position.x) + "," +
                       std::to_string(data->position.y));
    if (m_onMouse) m_onMouse(id);
  }
  void onWheel(QZ::UIA::MouseWheelEventData* data) override {
    m_wheel.push_back(data->delta);
    if (!m_takesWheel) Widget::onWheel(data);
  }
  void onAlign() override {
    ++m_aligns;
    if (m_alignAgain) setAlign();
  }
  std::vector<std::string> m_events;
  std::vector<int> m_wheel;
  std::function<void(unsigned)> m_onMouse;
  int m_aligns = 0;
  bool m_alignAgain = false;
  bool m_takesWheel = true;
};

inline std::shared_ptr<Recorder> rec(const char* cls = "Rec") { return std::make_shared<Recorder>(cls); }

// The library, a sheet, and a pane of `size` whose root is a recorder.
class PaneTest : public VwkTest {
public:
  void start(const char* sheetText, QZ::GP::Point size = {200, 100}) {
    useSheet(sheetText);
    pane.setSize(size);
    root = rec("Root");
    pane.setRoot(root, "root");
  }
  void TearDown() override {
    pane.setRoot(nullptr, "");
    root.reset();
    VwkTest::TearDown();
  }
  // One tick's update pass; the collected region is returned.
  QZ::GP::Region update() {
    QZ::GP::Region r;
    pane.update(r);
    return r;
  }
  // A tick as the window runs it: timers, update, paint of what changed.
  QZ::GP::Region tick(QZ::VWK::Canvas* canvas = nullptr) {
    pane.executeTimers();
    QZ::GP::Region r = update();
    if (canvas && !r.isEmpty()) pane.paint(*canvas, r, QZ::VWK::Pane::ePaintAll);
    return r;
  }
  // Framework mouse events in pane coordinates.
  bool press(int x, int y, QZ::UIA::eMouseButton b = QZ::UIA::eMouseButtonLeft,
             QZ::UIA::eMouseButtonState s = QZ::UIA::eMouseButtonDown) {
    QZ::UIA::MouseButtonEventData d;
    d.position = {x, y};
    d.button = b;
    d.state = s;
    return pane.onEvent(QZ::UIA::EVENT_MOUSE_BUTTON, QZ::UIA::toEventData(&d));
  }
  bool release(int x, int y, QZ::UIA::eMouseButton b = QZ::UIA::eMouseButtonLeft) {
    return press(x, y, b, QZ::UIA::eMouseButtonUp);
  }
  bool mouse(unsigned id, int x, int y) {
    QZ::UIA::MouseEventData d;
    d.position = {x, y};
    return pane.onEvent(id, QZ::UIA::toEventData(&d));
  }
  bool wheel(int x, int y, int delta, int axis = 1) {
    QZ::UIA::MouseWheelEventData d;
    d.position = {x, y};
    d.delta = delta;
    d.axis = axis;
    return pane.onEvent(QZ::UIA::EVENT_MOUSE_WHEEL, QZ::UIA::toEventData(&d));
  }

  TestPane pane;
  std::shared_ptr<Recorder> root;
};

inline std::string str(const QZ::GP::Rect& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

} // namespace vwktest
