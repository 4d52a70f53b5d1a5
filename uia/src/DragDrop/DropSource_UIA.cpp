/*
 * Turns mouse events into the decision to start a drag. A left press where dragging is allowed is
 * remembered with time and position; moves are then consumed until both distance and delay
 * suffice, and one eStartDrag ends the press.
 */
#include <uia/DragDrop.h>
#include <uia/EventData.h>
#include <uia/EventIds.h>

#include "libsystem/Clock.h"

namespace QZ::UIA {

namespace {
unsigned nowMs() {
  auto ms = static_cast<unsigned>(libsystem::clock::nowMs());
  return ms ? ms : 1; // 0 stands for no press
}
} // namespace

int DropSource::handleDropSourceMouseEvent(unsigned id, EventData* data) {
  if (id < 1000 || id > 1099 || !data) return eNotConsumed;
  if (id == EVENT_MOUSE_BUTTON) {
    auto* m = fromEventData<MouseButtonEventData>(data);
    // Any other button event, a release or double click included, falls through and cancels the
    // press.
    if (m_enabled && m->button == eMouseButtonLeft && m->state != eMouseButtonUp &&
        m->state != eMouseButtonDoubleClick && canDragStart(m->position)) {
      m_pressTime = nowMs();
      m_pressPosition = m->position;
      return eConsumed;
    }
    m_pressTime = 0;
    return eNotConsumed;
  }
  if (id == EVENT_MOUSE_DRAG || id == EVENT_MOUSE_MOVE) {
    if (!m_pressTime) return eNotConsumed;
    auto* m = fromEventData<MouseEventData>(data);
    long dx = m->position.x - m_pressPosition.x, dy = m->position.y - m_pressPosition.y;
    // Squared distance: a move by (2,1) gives 5 and is too short, (2,2) gives 8 and is enough.
    if (dx * dx + dy * dy < 8) return eConsumed;
    // The unsigned difference stays right when the millisecond counter wraps.
    if (nowMs() - m_pressTime < m_dragStartTimeout) return eConsumed;
    m_pressTime = 0;
    return eStartDrag;
  }
  if (id == EVENT_MOUSE_EXIT) m_pressTime = 0;
  return eNotConsumed;
}

} // namespace QZ::UIA
