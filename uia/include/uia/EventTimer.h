#pragma once
// The event-timer service: one master tick, from a platform tick source,
// drives every target's timer subscriptions. All of it belongs to the main
// thread and takes no lock.

#include <uia/EventTarget.h>
#include <uia/OwnerList.h>

#include <chrono>
#include <cstdint>
#include <memory>

namespace QZ::UIA {

class EventTimerManager;

namespace DETAIL {

// One subscription; the manager's list owns it.
class EventTimerSubscription : public GP::DETAIL::OwnerListNode {
public:
  int interval = 0;  // ms, a whole multiple of the master period
  int remaining = 0; // ms until the next firing
  int priority = 0;
  EventTarget* target = nullptr;
  int inCallback = 0; // ticks visiting this node right now
  bool killed = false;
  std::uint64_t serial = 0;
};

} // namespace DETAIL

// The platform tick source, bound to its manager: installed exactly while the
// manager has subscriptions; each tick calls notifySubscribers.
class AbstractEventTimerManagerOsBridge {
public:
  explicit AbstractEventTimerManagerOsBridge(EventTimerManager& manager) : m_manager(manager) {}
  virtual ~AbstractEventTimerManagerOsBridge() = default;
  virtual void install(std::chrono::milliseconds period) = 0;
  virtual void deinstall() = 0;

  // One tick, forwarded to the manager (main thread).
  void notifySubscribers();

  AbstractEventTimerManagerOsBridge(const AbstractEventTimerManagerOsBridge&) = delete;
  AbstractEventTimerManagerOsBridge& operator=(const AbstractEventTimerManagerOsBridge&) = delete;

protected:
  EventTimerManager& m_manager;
};

class EventTimerManager {
public:
  // Creates the platform tick source, with a master period of 40 ms, and
  // becomes the process-wide manager. One exists per application.
  EventTimerManager();
  ~EventTimerManager();
  EventTimerManager(const EventTimerManager&) = delete;
  EventTimerManager& operator=(const EventTimerManager&) = delete;

  static EventTimerManager* getSingleton() { return s_singleton; }
  static void setSingleton(EventTimerManager* manager) { s_singleton = manager; }

  unsigned getMasterTimerTimeout() const { return m_masterPeriod; }
  // Takes effect only when ms is not zero and no subscription exists.
  void setMasterTimerTimeout(unsigned ms);

  HEventTimer setEventTimer(EventTarget* target, int intervalMs, int priority);
  // Ignored for a null or stale handle and for a handle of another target.
  void killEventTimer(EventTarget* target, HEventTimer timer);
  // Ends every subscription of a target that goes.
  void killAllEventTimers(EventTarget* target);

  // One master tick (main thread, from the tick source).
  void notifySubscribers();

  bool hasSubscriptions() const { return !m_subscriptions.empty(); }
  AbstractEventTimerManagerOsBridge* bridge() const { return m_bridge.get(); }

private:
  using Node = DETAIL::EventTimerSubscription;
  // The node behind a handle when it is a live subscription of this
  // manager; found by comparing addresses, never by following the handle.
  Node* find(HEventTimer timer) const;
  // Unlinks and frees a node no tick is visiting; deinstalls the tick source
  // when that was the last one.
  void retire(Node* node);
  // Ends one tick's visit of a node; answers the node after it.
  GP::DETAIL::OwnerListNode* endVisit(Node* node);

  static EventTimerManager* s_singleton;

  std::unique_ptr<AbstractEventTimerManagerOsBridge> m_bridge;
  unsigned m_masterPeriod = 40;
  GP::DETAIL::OwnerListBase m_subscriptions; // descending priority
  std::uint64_t m_nextSerial = 0;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true); // seen by ticks under way
};

} // namespace QZ::UIA
