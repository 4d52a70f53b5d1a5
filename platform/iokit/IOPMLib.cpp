/*
 * Simulates system power notifications: a registration creates a port with a run-loop source, and
 * deliverSystemPowerMessage queues a message on each registered port and signals its source. The
 * run loop then calls perform, which passes the messages to the client's callback. The client's
 * replies through IOAllowPowerChange and IOCancelPowerChange are only recorded, for powerAnswers
 * to return. Deregistering stops the callbacks, but the port lives until destroyPowerPort.
 */
#include "iokit/IOPMLib.h"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>

namespace iokit {

namespace cf = corefoundation;

namespace {

struct Message {
  natural_t type;
  intptr_t id;
};

struct PowerPort {
  cf::CFRunLoopSourceRef source = nullptr;
  std::deque<Message> pending;
  IOServiceInterestCallback callback = nullptr;
  void* refcon = nullptr;
  io_object_t notifier = 0;
  bool registered = false;
};

std::recursive_mutex s_mutex;
std::map<IONotificationPortRef, PowerPort*> s_ports;
std::vector<DETAIL::PowerAnswer> s_answers;
io_object_t s_nextNotifier = 0x50000001;
intptr_t s_nextId = 1;
constexpr io_connect_t kRootDomain = 0x5000;

// The result serves only as a handle and map key; the object behind it is a PowerPort, not an
// IONotificationPort.
IONotificationPortRef keyOf(PowerPort* p) { return reinterpret_cast<IONotificationPortRef>(p); }

// Takes one message per round and looks at the port afresh each time, because the callback may
// deregister or destroy it.
void perform(void* info) {
  auto* port = static_cast<PowerPort*>(info);
  for (;;) {
    Message m;
    IOServiceInterestCallback cb;
    void* refcon;
    {
      std::lock_guard<std::recursive_mutex> lock(s_mutex);
      // The table is searched by address first, so a port that a callback has destroyed is not
      // dereferenced. Messages still queued after deregistration are not delivered.
      if (!s_ports.count(keyOf(port)) || port->pending.empty() || !port->registered) return;
      m = port->pending.front();
      port->pending.pop_front();
      cb = port->callback;
      refcon = port->refcon;
    }
    // Called without the lock, from copies of the port's fields. The id travels as the message
    // argument, and the client hands it back in its answer.
    if (cb) cb(refcon, kRootDomain, m.type, reinterpret_cast<void*>(m.id));
  }
}

} // namespace

// Returns 0 if an output or the callback is missing. The source is not added to a run loop here;
// until the caller does that, messages only queue up.
io_connect_t IORegisterForSystemPower(void* refcon, IONotificationPortRef* thePortRef,
                                      IOServiceInterestCallback callback, io_object_t* notifier) {
  if (!thePortRef || !callback || !notifier) return 0;
  auto* port = new PowerPort;
  cf::CFRunLoopSourceContext context{};
  context.info = port;
  context.perform = &perform;
  port->source = cf::CFRunLoopSourceCreate(nullptr, 0, &context);
  port->callback = callback;
  port->refcon = refcon;
  port->registered = true;
  std::lock_guard<std::recursive_mutex> lock(s_mutex);
  port->notifier = s_nextNotifier++;
  s_ports[keyOf(port)] = port;
  *thePortRef = keyOf(port);
  *notifier = port->notifier;
  return kRootDomain;
}

IOReturn IODeregisterForSystemPower(io_object_t* notifier) {
  if (!notifier) return kIOReturnBadArgument;
  std::lock_guard<std::recursive_mutex> lock(s_mutex);
  for (auto& [key, port] : s_ports)
    if (port->notifier == *notifier && port->registered) {
      port->registered = false;
      *notifier = 0;
      return kIOReturnSuccess;
    }
  return kIOReturnBadArgument;
}

IOReturn IOAllowPowerChange(io_connect_t kernelPort, intptr_t id) {
  if (kernelPort != kRootDomain) return kIOReturnBadArgument;
  std::lock_guard<std::recursive_mutex> lock(s_mutex);
  // Answers are kept in order of arrival, and the id is not compared with those sent out.
  s_answers.push_back({id, true});
  return kIOReturnSuccess;
}

IOReturn IOCancelPowerChange(io_connect_t kernelPort, intptr_t id) {
  if (kernelPort != kRootDomain) return kIOReturnBadArgument;
  std::lock_guard<std::recursive_mutex> lock(s_mutex);
  s_answers.push_back({id, false});
  return kIOReturnSuccess;
}

namespace DETAIL {

bool isPowerPort(IONotificationPortRef port) {
  std::lock_guard<std::recursive_mutex> lock(s_mutex);
  return s_ports.count(port) != 0;
}

cf::CFRunLoopSourceRef powerPortSource(IONotificationPortRef port) {
  std::lock_guard<std::recursive_mutex> lock(s_mutex);
  auto it = s_ports.find(port);
  return it == s_ports.end() ? nullptr : it->second->source;
}

void destroyPowerPort(IONotificationPortRef port) {
  PowerPort* p = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(s_mutex);
    auto it = s_ports.find(port);
    if (it == s_ports.end()) return;
    p = it->second;
    // Once the entry is gone, perform and new deliveries no longer find the port, so the rest can
    // be torn down outside the lock. The source goes before the port, because its context points
    // to it.
    s_ports.erase(it);
  }
  cf::CFRunLoopSourceInvalidate(p->source);
  cf::CFRelease(p->source);
  delete p;
}

intptr_t deliverSystemPowerMessage(natural_t type) {
  std::vector<cf::CFRunLoopSourceRef> wake;
  intptr_t id;
  {
    std::lock_guard<std::recursive_mutex> lock(s_mutex);
    // One id is shared by all ports: if the first delivery finds two registered ports, both get id
    // 1 and two answers with that id may follow. An id is used up even when no port is registered.
    id = s_nextId++;
    for (auto& [key, port] : s_ports)
      if (port->registered) {
        port->pending.push_back({type, id});
        wake.push_back(port->source);
      }
    // Signalled with the lock still held, since wake holds no references of its own and
    // destroyPowerPort could otherwise release a source first.
    for (cf::CFRunLoopSourceRef s : wake) cf::CFRunLoopSourceSignal(s);
  }
  cf::CFRunLoopWakeUp(cf::CFRunLoopGetMain());
  return id;
}

std::vector<PowerAnswer> powerAnswers() {
  std::lock_guard<std::recursive_mutex> lock(s_mutex);
  return s_answers;
}

void clearPowerAnswers() {
  std::lock_guard<std::recursive_mutex> lock(s_mutex);
  s_answers.clear();
}

int powerRegistrationCount() {
  std::lock_guard<std::recursive_mutex> lock(s_mutex);
  // A deregistered port that has not been destroyed is still in the table, so the flag is counted
  // and not the size.
  return static_cast<int>(std::count_if(s_ports.begin(), s_ports.end(), [](auto& p) { return p.second->registered; }));
}

} // namespace DETAIL

} // namespace iokit
