/*
 * Drives many event timers from one periodic master tick supplied by the bridge. Subscriptions sit
 * in a list ordered by falling priority, and their intervals are multiples of the master period.
 * The tick is installed with the first subscription and removed with the last. Callbacks may kill
 * timers, run a nested tick or destroy the manager, so a node in use is only marked and freed at
 * the end of its visit.
 */
#include <uia/EventIds.h>
#include <uia/EventTimer.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>

namespace QZ::UIA {

EventTimerManager* EventTimerManager::s_singleton = nullptr;

void AbstractEventTimerManagerOsBridge::notifySubscribers() { m_manager.notifySubscribers(); }

EventTimerManager::~EventTimerManager() {
  *m_alive = false;
  if (!m_subscriptions.empty()) {
    m_bridge->deinstall();
    m_subscriptions.clear();
  }
  if (s_singleton == this) s_singleton = nullptr;
  m_bridge.reset();
}

namespace {
// Longest interval and period kept (about six days): the tick arithmetic
// works in int and must not overflow.
constexpr std::int64_t kLongestMs = std::numeric_limits<int>::max() / 4;
} // namespace

void EventTimerManager::setMasterTimerTimeout(unsigned ms) {
  // Refused while timers exist, since their intervals were rounded to the old period.
  if (ms != 0 && ms <= kLongestMs && m_subscriptions.empty()) m_masterPeriod = ms;
}

HEventTimer EventTimerManager::setEventTimer(EventTarget* target, int intervalMs, int priority) {
  if (!target) return {};
  const std::int64_t m = m_masterPeriod;
  std::int64_t interval = intervalMs;
  if (interval <= m) {
    interval = m;
  } else {
    // The nearest multiple of the period; exactly half a period rounds down.
    std::int64_t down = interval - interval % m;
    // With a period of 10, 25 becomes 20 and 26 becomes 30; anything up to 10 became 10 above.
    interval = down + m / 2 < interval ? down + m : down;
  }
  // The cap is itself a multiple of the period, so the rounding holds.
  interval = std::min(interval, kLongestMs - kLongestMs % m);
  auto* node = new Node();
  node->interval = static_cast<int>(interval);
  node->remaining = node->interval;
  node->priority = priority;
  node->target = target;
  node->serial = ++m_nextSerial;

  bool wasEmpty = m_subscriptions.empty();
  GP::DETAIL::OwnerListNode* pos = m_subscriptions.first();
  while (pos && static_cast<Node*>(pos)->priority >= priority) pos = pos->next();
  // The search passed equal priorities too, so timers of the same priority fire in the order they
  // were set.
  m_subscriptions.insertBefore(pos, node);
  if (wasEmpty) m_bridge->install(std::chrono::milliseconds(m_masterPeriod));
  return HEventTimer(node, node->serial);
}

EventTimerManager::Node* EventTimerManager::find(HEventTimer timer) const {
  if (!timer) return nullptr;
  for (auto* n = m_subscriptions.first(); n; n = n->next())
    if (n == timer.node()) {
      auto* node = static_cast<Node*>(n);
      // A new node may get the address of a freed one; the serial tells a stale handle from the
      // current timer.
      return node->serial == timer.serial() ? node : nullptr;
    }
  return nullptr;
}

void EventTimerManager::retire(Node* node) {
  m_subscriptions.erase(node);
  if (m_subscriptions.empty()) m_bridge->deinstall();
}

void EventTimerManager::killEventTimer(EventTarget* target, HEventTimer timer) {
  Node* node = find(timer);
  // A handle works only together with the target it was made for.
  if (!node || node->target != target || node->killed) return;
  if (node->inCallback > 0) node->killed = true; // the tick frees it after the callback
  else retire(node);
}

void EventTimerManager::killAllEventTimers(EventTarget* target) {
  for (auto* n = m_subscriptions.first(); n;) {
    auto* node = static_cast<Node*>(n);
    // Advance first, because retire may remove the node.
    n = n->next();
    if (node->target != target || node->killed) continue;
    if (node->inCallback > 0) node->killed = true;
    else retire(node);
  }
}

GP::DETAIL::OwnerListNode* EventTimerManager::endVisit(Node* node) {
  // A nested tick can visit the same node. Only the outermost visit may free it, as the outer one
  // still needs its next pointer.
  bool otherVisit = node->inCallback >= 2;
  --node->inCallback;
  GP::DETAIL::OwnerListNode* next = node->next(); // read after the callback
  if (node->killed && !otherVisit) retire(node);
  return next;
}

void EventTimerManager::notifySubscribers() {
  std::shared_ptr<bool> alive = m_alive; // a callback may destroy this manager
  const int m = static_cast<int>(m_masterPeriod);
  for (GP::DETAIL::OwnerListNode* n = m_subscriptions.first(); n;) {
    auto* node = static_cast<Node*>(n);
    ++node->inCallback;
    // Restores the node's bookkeeping also when the callback throws.
    struct Visit {
      EventTimerManager* self;
      Node* node;
      const std::shared_ptr<bool>& alive;
      bool ended = false;
      ~Visit() {
        if (!ended && *alive) self->endVisit(node);
      }
    } visit{this, node, alive};
    if (!node->killed) { // a killed timer never fires again
      node->remaining -= m;
      if (node->remaining <= 0) {
        if (-2 * node->remaining > m) {
          // More than half a period late: skip this firing.
          node->remaining += node->interval;
          if (node->remaining == 0) node->remaining = node->interval;
        } else {
          // Rearmed before sending: with interval 30 and period 10 it fires on every third tick,
          // and a nested tick finds a full countdown.
          node->remaining = node->interval;
          TimerEventData data{HEventTimer(node, node->serial), node->interval};
          node->target->sendEvent(EVENT_TIMER, toEventData(&data));
        }
      }
    }
    visit.ended = true;
    // From here on no member may be touched if the manager is gone; the local copy keeps the flag
    // itself readable.
    if (!*alive) return;
    n = endVisit(node);
  }
}

} // namespace QZ::UIA
