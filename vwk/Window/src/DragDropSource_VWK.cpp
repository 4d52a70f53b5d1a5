// The widget's drag side: widget-level mouse ids handed to the drop source
// as the framework's ids.

#include <vwk/DragDropSource.h>

#include <vwk/Pane.h>

#include <uia/EventData.h>
#include <uia/EventIds.h>

namespace QZ::VWK {

// Without a callback no drag may start.
bool DragDropSource::canDragStart(const GP::Point& position) const {
  return m_canDragStart ? m_canDragStart(position) : false;
}

// The result is 1 when the drop source consumed a drag move, 2 when a drag began, and the source's
// own answer for a press. Leave and release are passed on, but their answers are dropped.
int DragDropSource::handleDragDropSourceMouse(unsigned id, UIA::MouseEventData* data, Pane* pane) {
  UIA::EventData* ev = UIA::toEventData(data);
  switch (id) {
  case Pane::kMouseLeave:
    handleDropSourceMouseEvent(UIA::EVENT_MOUSE_EXIT, ev);
    return 0;
  case Pane::kPress + 1:
    return handleDropSourceMouseEvent(UIA::EVENT_MOUSE_BUTTON, ev);
  case Pane::kRelease + 1:
    handleDropSourceMouseEvent(UIA::EVENT_MOUSE_BUTTON, ev);
    return 0;
  case Pane::kDrag + 1: {
    const int r = handleDropSourceMouseEvent(UIA::EVENT_MOUSE_DRAG, ev);
    if (r == eConsumed) return 1;
    if (r == eStartDrag) {
      // The pane's hover and press state is reset before the callback, which therefore already
      // sees the pane without a pressed widget.
      if (pane) pane->resetOverAndDown();
      if (m_onDragStart) m_onDragStart(data);
      return 2;
    }
    return 0;
  }
  default:
    return 0;
  }
}

} // namespace QZ::VWK
