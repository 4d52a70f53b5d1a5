/*
 * Keeps the static state of one drag at a time and routes its events to event targets. A start
 * call records the result receiver, the completion callback and, for internal data, the data and
 * its source window, then starts the native drag. Requests choose the current target and effect
 * afresh and collect observers, which a later drop or leave uses and clears. The finished event
 * goes to the receiver. Ending the progress state empties the callback, data and source fields
 * before the callback runs, so that the callback can start the next drag.
 */
#include <uia/DragDrop.h>
#include <uia/EventIds.h>
#include <uia/Window.h>

#include <gp/Application.h>

#include <utility>

namespace QZ::UIA {

EventTarget* DragDropManager::s_target = nullptr;
// Belongs to s_target and is reset with it. A target may also be current with effect 0: it then
// hears of the leave but gets no drop.
unsigned DragDropManager::s_effect = 0;
// Not owned. Requests add to it, a drop or leave empties it, and forgetTarget takes out a target
// that is being destroyed.
std::set<EventTarget*> DragDropManager::s_observers;
EventTarget* DragDropManager::s_resultReceiver = nullptr;
std::shared_ptr<DragDropData> DragDropManager::s_internalData;
WindowBase* DragDropManager::s_internalSource = nullptr;
std::function<void()> DragDropManager::s_finished;
bool DragDropManager::s_dragInProgress = false;

namespace {

struct FormatRegistry {
  std::map<std::string, unsigned> ids;
  unsigned counter = 0;
  bool started = false;
};

FormatRegistry& formats() {
  static FormatRegistry r;
  return r;
}

void sendToObservers(const std::set<EventTarget*>& observers, unsigned id, EventData* data) {
  // A copy: an observer may change the set while it is told.
  std::set<EventTarget*> copy = observers;
  for (EventTarget* o : copy) o->sendObserverEvent(id, data);
}

} // namespace

// A name keeps its id once it has one; a null name counts as the empty name. New ids count upwards
// from the application's signature code, which is read once, at the first new name: with a code of
// 500 the first two names get 501 and 502.
unsigned DragDropManager::registerFormat(const char* name) {
  FormatRegistry& r = formats();
  std::string key = name ? name : "";
  auto it = r.ids.find(key);
  if (it != r.ids.end()) return it->second;
  if (!r.started) {
    r.counter = GP::Application::s_appSignature.code; // the signature of the started library
    r.started = true;
  }
  unsigned id = ++r.counter;
  r.ids.emplace(std::move(key), id);
  return id;
}

void DragDropManager::DoDragAsync(const ClipBoardFormat& format, unsigned effects, std::shared_ptr<DragImage> image,
                                  std::function<void()> finished) {
  DoDragAsyncWithCallback(nullptr, format, effects, std::move(image), std::move(finished));
}

void DragDropManager::DoDragAsync(std::shared_ptr<DragDropData> data, unsigned effects, WindowBase* source,
                                  std::shared_ptr<DragImage> image, std::function<void()> finished) {
  DoDragAsyncWithCallback(nullptr, std::move(data), effects, source, std::move(image), std::move(finished));
}

void DragDropManager::DoDragAsyncWithCallback(EventTarget* receiver, std::shared_ptr<DragDropData> data,
                                              unsigned effects, WindowBase* source, std::shared_ptr<DragImage> image,
                                              std::function<void()> finished) {
  s_internalData = std::move(data);
  s_internalSource = source;
  // The format gets only a raw pointer, so the data must already be owned by s_internalData here.
  InternalClipBoardFormat format(s_internalData.get(), source);
  DoDragAsyncWithCallback(receiver, format, effects, std::move(image), std::move(finished));
}

void DragDropManager::DoDragAsyncWithCallback(EventTarget* receiver, const ClipBoardFormat& format, unsigned effects,
                                              std::shared_ptr<DragImage> image, std::function<void()> finished) {
  s_resultReceiver = receiver;
  s_finished = std::move(finished); // a previous one is dropped without being called
  startNativeDrag(format, effects, std::move(image));
}

bool DragDropManager::handleDragRequestEvent(WindowBase* window, DragDropRequestEventData* data,
                                             EventTarget* target) {
  EventTarget* previous = s_target;
  // A request starts without a target. Unless this one names the previous target again, that
  // target gets a leave further down.
  s_target = nullptr;
  s_effect = 0;
  bool result = false;
  if (data) {
    // An internal drag never crosses native windows.
    bool refused = false;
    InternalClipBoardFormat internal;
    if (data->getFormat(internal) && internal.getSourceWindow()) {
      // Compared by native handle, not by window object. Without a window the handle is null, so a
      // source with a real handle is refused.
      void* from = internal.getSourceWindow()->getOSHandle();
      void* over = window ? window->getOSHandle() : nullptr;
      refused = from != over;
    }
    if (!refused) {
      // Observers of earlier requests are told whatever the target answers, but the target and
      // effect in the data count only when the answer is true.
      bool handled = target && target->sendEvent(EVENT_DRAG_REQUEST, toEventData(data));
      sendToObservers(s_observers, EVENT_DRAG_REQUEST, toEventData(data));
      if (handled) {
        result = true;
        if (data->target) {
          s_target = data->target;
          // The top bit is a flag and not part of the effect: 0x80000001 is stored as 1.
          s_effect = data->dropEffect & 0x7FFFFFFFu;
        } else if (data->dropEffect == 0x80000000u && !data->observers.empty()) {
          // Only the flag and no target: the first observer becomes the current target with effect
          // 0, so a drop brings it a leave instead of EVENT_DRAG_DROP.
          s_target = data->observers.front();
          s_effect = 0;
        }
      }
    }
  }
  if (previous && previous != s_target) {
    DragDropLeavedEventData leave;
    previous->sendEvent(EVENT_DRAG_LEAVE, toEventData(&leave));
  }
  // Added after the sending above, so new observers hear of the next event first, not of this
  // request.
  if (data) s_observers.insert(data->observers.begin(), data->observers.end());
  return result;
}

bool DragDropManager::handleDragReceiveEvent(DragDropReceiveEventData* data) {
  EventTarget* target = std::exchange(s_target, nullptr);
  bool result = false;
  if (target && data) {
    data->dropEffect = s_effect;
    // With effect 0 nobody is told of a drop, yet the leave below still ends the visit for the
    // target and the observers.
    if (s_effect != 0) {
      result = target->sendEvent(EVENT_DRAG_DROP, toEventData(data));
      sendToObservers(s_observers, EVENT_DRAG_DROP, toEventData(data));
    }
    DragDropLeavedEventData leave;
    target->sendEvent(EVENT_DRAG_LEAVE, toEventData(&leave));
    sendToObservers(s_observers, EVENT_DRAG_LEAVE, toEventData(&leave));
  }
  s_effect = 0;
  s_observers.clear();
  return result;
}

bool DragDropManager::handleDragLeavedEvent(DragDropLeavedEventData* data) {
  EventTarget* target = std::exchange(s_target, nullptr);
  s_effect = 0;
  DragDropLeavedEventData empty;
  // A null argument is replaced by an empty payload, so handlers get an object either way.
  EventData* payload = toEventData(data ? data : &empty);
  bool result = target && target->sendEvent(EVENT_DRAG_LEAVE, payload);
  sendToObservers(s_observers, EVENT_DRAG_LEAVE, payload);
  s_observers.clear();
  return result;
}

bool DragDropManager::handleDragFinishedEvent(DragDropSupport::DropResult result) {
  // Cleared before sending, so one start yields one result at most, and a handler that starts
  // another drag keeps the receiver it sets. Without a receiver the observers are neither told nor
  // cleared.
  EventTarget* receiver = std::exchange(s_resultReceiver, nullptr);
  if (!receiver) return false;
  DragDropSupport::DropResult r = result;
  bool handled = receiver->sendEvent(EVENT_DRAG_FINISHED, toEventData(&r));
  sendToObservers(s_observers, EVENT_DRAG_FINISHED, toEventData(&r));
  s_observers.clear();
  return handled;
}

void DragDropManager::setDragInProgress(bool inProgress) {
  s_dragInProgress = inProgress;
  if (inProgress) return;
  // Moved out before the call; clearing the field afterwards would wipe the callback of a drag
  // started from inside this one.
  std::function<void()> finished = std::exchange(s_finished, nullptr);
  // The finished drag's data lives through its callback; a drag the callback
  // starts keeps its own.
  std::shared_ptr<DragDropData> data = std::exchange(s_internalData, nullptr);
  s_internalSource = nullptr;
  if (finished) finished();
}

// Compares identity, not content. The null test matters because s_internalData is null too while
// no internal drag is held.
bool DragDropManager::isOwnInternalDrag(const DragDropData* data, const WindowBase* source) {
  return data && data == s_internalData.get() && source == s_internalSource;
}

// Runs from the destructor of EventTarget, so it only compares addresses and sends nothing, not
// even a leave.
void DragDropManager::forgetTarget(const EventTarget* target) {
  if (!target) return;
  if (s_target == target) {
    s_target = nullptr;
    s_effect = 0;
  }
  s_observers.erase(const_cast<EventTarget*>(target));
  if (s_resultReceiver == target) s_resultReceiver = nullptr;
  if (s_internalSource && static_cast<const EventTarget*>(s_internalSource) == target) s_internalSource = nullptr;
}

} // namespace QZ::UIA
