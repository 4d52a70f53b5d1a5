#pragma once
// The drag side of a widget: the pane offers every widget-level mouse event
// here before the widget's onMouse; a drag starts only when the
// can-drag-start predicate allows it.

#include <uia/DragDrop.h>

#include <gp/Geometry.h>

#include <functional>

namespace QZ::UIA {
struct MouseEventData;
}

namespace QZ::VWK {

class Pane;

class DragDropSource : public UIA::DropSource {
public:
  using tDragStart = std::function<void(UIA::MouseEventData*)>;
  using tCanDragStart = std::function<bool(const GP::Point&)>;

  bool canDragStart(const GP::Point& position) const override;
  // 0 lets the widget's onMouse run; 1 the event was consumed; 2 a drag
  // started (the pane's over and down widgets are reset).
  int handleDragDropSourceMouse(unsigned id, UIA::MouseEventData* data, Pane* pane);

  void setDragStartCallback(tDragStart f) { m_onDragStart = std::move(f); }
  void setCanDragStart(tCanDragStart f) { m_canDragStart = std::move(f); }

private:
  tDragStart m_onDragStart;
  tCanDragStart m_canDragStart;
};

} // namespace QZ::VWK
