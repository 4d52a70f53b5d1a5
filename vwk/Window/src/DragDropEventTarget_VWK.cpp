// The widget's drop side: requests offered to the typed and the plain
// handlers, the drop handed to the handler that accepted, leave notices.

#include <vwk/DragDropEventTarget.h>

#include <uia/DragDrop.h>
#include <uia/EventIds.h>

namespace QZ::VWK {

DragDropHandler::~DragDropHandler() = default;
// A handler that does not override this reports the drop as not handled.
bool DragDropHandler::onDrop(UIA::DragDropReceiveEventData*) { return false; }
DragDropEventTarget::~DragDropEventTarget() = default;

// The first handler to accept wins, typed ones before plain ones. m_pCurrent is cleared first, so
// after a refusal no earlier handler can receive the drop. It does not own the handler, which must
// stay in its list while it is current.
bool DragDropEventTarget::dispatchRequest(UIA::DragDropRequestEventData& request) {
  m_pCurrent = nullptr;
  if (!m_typedHandlers.empty()) {
    // Typed handlers compare format ids, so they are asked only when the request carries internal
    // data.
    if (UIA::DragDropData* own = UIA::DNDDelegate::getInternalDragDropData(request)) {
      for (const auto& h : m_typedHandlers) {
        if (h->m_type != own->m_formatId) continue;
        if (h->m_accepts && h->m_accepts(request, *own, h->m_type)) {
          m_pCurrent = h.get();
          return true;
        }
      }
    }
  }
  for (const auto& h : m_requestHandlers) {
    if (h->m_accepts && h->m_accepts(request)) {
      m_pCurrent = h.get();
      return true;
    }
  }
  return false;
}

bool DragDropEventTarget::onEvent(unsigned id, UIA::EventData* data) {
  switch (id) {
  case UIA::EVENT_DRAG_REQUEST:
    if (!data) return false;
    return dispatchRequest(*UIA::fromEventData<UIA::DragDropRequestEventData>(data));
  case UIA::EVENT_DRAG_DROP:
    if (m_pCurrent) return m_pCurrent->onDrop(UIA::fromEventData<UIA::DragDropReceiveEventData>(data));
    break;
  case UIA::EVENT_DRAG_LEAVE:
    if (m_pCurrent) {
      // The member is cleared before the callback runs, so a callback that leads back here finds
      // no current handler and is not called twice.
      DragDropHandler* h = m_pCurrent;
      m_pCurrent = nullptr;
      if (h->m_onLeave) h->m_onLeave();
      return true;
    }
    break;
  default:
    break;
  }
  return UIA::EventTarget::onEvent(id, data);
}

// These observers hear of each leave, whether or not a handler had accepted.
void DragDropEventTarget::onObserverEvent(unsigned id, UIA::EventData* data) {
  if (id == UIA::EVENT_DRAG_LEAVE)
    for (const auto& o : m_leaveObservers)
      if (o.m_onLeave) o.m_onLeave();
  UIA::EventTarget::onObserverEvent(id, data);
}

} // namespace QZ::VWK
