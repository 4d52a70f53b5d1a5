#include <uia/DragDrop.h>
#include <uia/EventTarget.h>
#include <uia/EventTimer.h>

namespace QZ::UIA {

EventTarget::~EventTarget() {
  // A subscription must not outlive its target: the next tick would send to
  // freed memory.
  if (EventTimerManager* m = EventTimerManager::getSingleton()) m->killAllEventTimers(this);
  // Nor may the drag manager keep sending to it.
  DragDropManager::forgetTarget(this);
}

bool EventTarget::sendEvent(unsigned id, EventData* data) { return onEvent(id, data); }

void EventTarget::sendObserverEvent(unsigned id, EventData* data) { onObserverEvent(id, data); }

bool EventTarget::onEvent(unsigned, EventData*) { return false; }

void EventTarget::onObserverEvent(unsigned, EventData*) {}

HEventTimer EventTarget::setEventTimer(int intervalMs, int priority) {
  EventTimerManager* m = EventTimerManager::getSingleton();
  return m ? m->setEventTimer(this, intervalMs, priority) : HEventTimer();
}

void EventTarget::killEventTimer(HEventTimer timer) {
  if (EventTimerManager* m = EventTimerManager::getSingleton()) m->killEventTimer(this, timer);
}

} // namespace QZ::UIA
