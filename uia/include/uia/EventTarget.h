#pragma once
// Event targets: everything that reacts to input, the platform or time. An
// event is an unsigned id with a pointer to a payload record whose layout the
// id decides (uia/EventData.h); delivering it answers whether it was handled.

#include <cstddef>
#include <cstdint>

namespace QZ::UIA {

// The opaque payload type. The sender owns the record, which lives only for
// the call; a bare EventData is a record that carries no data.
struct EventData {};

// A record as an event payload, and back; the id tells which type it is.
template <class T> EventData* toEventData(T* record) { return reinterpret_cast<EventData*>(record); }
template <class T> T* fromEventData(EventData* data) { return reinterpret_cast<T*>(data); }

namespace DETAIL {
class EventTimerSubscription;
}

// The handle of one timer subscription: the subscription node together with
// the serial number it was issued under, so that a handle whose subscription
// has ended is recognised without touching its memory. A null handle stands
// for no timer.
class HEventTimer {
public:
  HEventTimer() = default;
  HEventTimer(std::nullptr_t) {}

  explicit operator bool() const { return m_node != nullptr; }
  friend bool operator==(const HEventTimer&, const HEventTimer&) = default;

  DETAIL::EventTimerSubscription* node() const { return m_node; }
  std::uint64_t serial() const { return m_serial; }

private:
  friend class EventTimerManager;
  HEventTimer(DETAIL::EventTimerSubscription* node, std::uint64_t serial) : m_node(node), m_serial(serial) {}

  DETAIL::EventTimerSubscription* m_node = nullptr;
  std::uint64_t m_serial = 0;
};

// Timer data (id 2): the subscription and its interval in milliseconds.
struct TimerEventData {
  HEventTimer timer;
  int interval;
};

class EventTarget {
public:
  // A target that goes ends the timer subscriptions it still has.
  virtual ~EventTarget();

  // The entry point of senders: by default onEvent.
  virtual bool sendEvent(unsigned id, EventData* data);
  // A copy of an event sent to a target that watches an exchange it does not
  // own (drag observers); by default onObserverEvent.
  virtual void sendObserverEvent(unsigned id, EventData* data);
  virtual bool onEvent(unsigned id, EventData* data);
  virtual void onObserverEvent(unsigned id, EventData* data);

  // Subscribes this target to the master timer: EVENT_TIMER every interval
  // (rounded to whole master periods), higher priorities first on a tick. A
  // null handle when no application (and so no timer manager) exists.
  HEventTimer setEventTimer(int intervalMs, int priority);
  // Ends one of this target's own subscriptions; a null, stale or foreign
  // handle is ignored.
  void killEventTimer(HEventTimer timer);
};

} // namespace QZ::UIA
