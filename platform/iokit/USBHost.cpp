/*
 * Keeps a registry of services, iterators, connections and notification ports, and answers
 * IOKit-style calls on it by object number. Publishing or terminating a service queues it, with a
 * reference, in the matching iterators and wakes the ports of the armed ones. A port's wake
 * handler can signal a run-loop source, which leads to dispatchNotifications; the client's callout
 * then drains the iterator with iteratorNext, and that arms it again. One mutex per host guards
 * the registry, and callouts and wake handlers run outside it. The rest chooses the process's
 * host, reports access refusals and builds udev rules and device properties.
 */
#include "iokit/USBHost.h"

#include "corefoundation/CFNumber.h"
#include "corefoundation/CFRunLoop.h"
#include "corefoundation/CFString.h"
#include "iokit/LibusbHost.h"
#include "iokit/SimBus.h"
#include "libsystem/StandardLines.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>

namespace iokit {

using namespace corefoundation;

// ---------------------------------------------------------------- backends

IOReturn ServiceBackend::configurationBlock(UInt8, std::shared_ptr<const std::vector<UInt8>>&) {
  // This base version and the ones below refuse the call and leave the output arguments untouched.
  return kIOUSBConfigNotFound;
}
IOReturn ServiceBackend::deviceRequest(IOUSBDevRequest&) { return kIOReturnUnsupported; }
IOReturn ServiceBackend::openUserClient(UInt32) { return kIOReturnUnsupported; }
IOReturn ServiceBackend::callMethod(UInt32, const UInt64*, UInt32, const void*, std::size_t, UInt64*, UInt32*,
                                    void*, std::size_t*) {
  return kIOReturnUnsupported;
}

// ---------------------------------------------------------------- registry

namespace {

// Object numbers are unique in the process, across hosts: a service number
// is never given twice.
std::atomic<io_object_t> s_nextObject{0x1003};
// The numbers run 0x1003, 0x1007, 0x100b and so on. Services, iterators, connections and registry
// connections all draw from this one sequence, so releaseObject can look a number up in one map
// after another without ambiguity.
io_object_t nextObjectNumber() { return s_nextObject.fetch_add(4); }

// The provider class is compared with the class name; any other key must be in the properties with
// an equal value. A dictionary without the provider class matches nothing, even when its other
// keys agree.
bool matches(const std::string& className, CFDictionaryRef props, CFDictionaryRef matching) {
  if (!matching) return false;
  struct Ctx {
    const std::string* cls;
    CFDictionaryRef props;
    bool ok;
  } ctx{&className, props, true};
  CFDictionaryApplyFunction(
      matching,
      [](const void* key, const void* value, void* c) {
        auto* ctx = static_cast<Ctx*>(c);
        // CFDictionaryApplyFunction cannot be stopped early, so after the first mismatch the
        // remaining keys are passed over.
        if (!ctx->ok) return;
        if (CFDictionaryKeysEqual(key, CFSTR(kIOProviderClassKey))) {
          auto* s = CFCastTo<__CFString>(value);
          ctx->ok = s && s->utf8() == *ctx->cls;
          return;
        }
        const void* have = nullptr;
        ctx->ok = CFDictionaryGetValueIfPresent(ctx->props, key, &have) && CFDictionaryKeysEqual(have, value);
      },
      &ctx);
  return ctx.ok && CFDictionaryContainsKey(matching, CFSTR(kIOProviderClassKey));
}

} // namespace

} // namespace iokit

namespace iokit {
namespace {

// What a port's run-loop source shares with the threads that wake it: the
// source and the loop it is in (both retained), and the port it serves
// (null once the port is gone).
struct PortSource {
  std::mutex mutex;
  IONotificationPort* port = nullptr;
  corefoundation::CFRunLoopSourceRef source = nullptr;
  corefoundation::CFRunLoopRef loop = nullptr;

  // Signalling marks the source as ready, and waking the loop makes a sleeping one notice it. Once
  // destroyNotificationPort has cleared the source, a late wake does nothing.
  void wake() {
    std::lock_guard<std::mutex> lock(mutex);
    if (!source) return;
    corefoundation::CFRunLoopSourceSignal(source);
    if (loop) corefoundation::CFRunLoopWakeUp(loop);
  }
  ~PortSource() {
    if (loop) corefoundation::CFRelease(loop);
  }
};

} // namespace
} // namespace iokit

// The notification port: owned by its creator, tied to the host that made it.
class iokit::IONotificationPort {
public:
  // Weak, so a port does not keep its host alive. The static port functions lock it first and do
  // nothing more with the registry when the host is gone.
  std::weak_ptr<USBHost> host;
  // Set and copied under the registry's mutex, but called after it is released.
  std::function<void()> wake;
  std::deque<io_iterator_t> pending; // guarded by the registry's mutex
  std::shared_ptr<PortSource> runLoop;
};

namespace iokit {

struct USBHost::Registry {
  struct Service {
    std::string className;
    std::shared_ptr<ServiceBackend> backend;
    CFDictionaryRef properties = nullptr;
    // A terminated service stays in the map while references remain, so its number still gives
    // kIOReturnNoDevice and not kIOReturnBadArgument.
    bool terminated = false;
    // Counts the references callers hold plus one for each iterator queue entry. A present service
    // may stand at 0; a terminated one is erased there.
    long clientRefs = 0;
  };
  struct Iterator {
    // The first reference belongs to the caller of addNotification.
    long refs = 1;
    std::deque<io_service_t> items;
    IONotificationPort* port = nullptr; // null once the port is gone
    bool terminate = false;
    // Owned by the iterator; released in destroyIterator or with the registry.
    CFDictionaryRef matching = nullptr;
    IOServiceMatchingCallback callback = nullptr;
    void* refCon = nullptr;
    bool armed = false; // a callout is sent when an item arrives while armed
  };
  // Holds the backend itself but takes no reference on the service, so the connection still finds
  // its backend after the service has terminated or its number has gone.
  struct Connection {
    io_service_t service;
    std::shared_ptr<ServiceBackend> backend;
  };

  mutable std::mutex mutex;
  std::map<io_service_t, Service> services;
  std::map<io_iterator_t, Iterator> iterators;
  std::map<io_connect_t, Connection> connections;
  std::set<mach_port_t> masterPorts;
  // Ports are not owned here: destroyNotificationPort deletes them. Membership tells
  // dispatchNotifications whether a port survived the last callout.
  std::set<IONotificationPort*> ports;
  // Atomic because it is changed without taking the mutex.
  std::atomic<long> interfaces{0};
  // Counts releases and closes that had no reference or open object behind them.
  long overReleases = 0;

  ~Registry() {
    for (auto& [id, s] : services) CFRelease(s.properties);
    for (auto& [id, it] : iterators) CFRelease(it.matching);
    for (auto* p : ports) p->pending.clear();
  }

  // Takes a caller reference on a service for an iterator (lock held).
  void retainForIterator(io_service_t id, Iterator& it) {
    // The service must already be in the map, as operator[] would otherwise create an empty entry
    // with null properties.
    services[id].clientRefs++;
    it.items.push_back(id);
  }

  // Drops one caller reference (lock held); erases a terminated service at 0.
  bool dropServiceRef(io_service_t id) {
    // Returns false for an unknown number or a count already at 0, and only the latter is recorded
    // here as an over-release. With one reference left, a present service drops to 0 and stays,
    // while a terminated one is erased.
    auto s = services.find(id);
    if (s == services.end()) return false;
    if (s->second.clientRefs == 0) {
      ++overReleases;
      return false;
    }
    if (--s->second.clientRefs == 0 && s->second.terminated) {
      CFRelease(s->second.properties);
      services.erase(s);
    }
    return true;
  }

  // Needs the lock held. The iterator's number is also taken out of its port's queue, so no
  // callout is sent for an iterator that no longer exists.
  void destroyIterator(std::map<io_iterator_t, Iterator>::iterator it) {
    // Moved out first because the map entry is erased before the queued references are dropped.
    auto items = std::move(it->second.items);
    CFRelease(it->second.matching);
    if (it->second.port) {
      auto& q = it->second.port->pending;
      for (auto p = q.begin(); p != q.end();) p = *p == it->first ? q.erase(p) : p + 1;
    }
    iterators.erase(it);
    for (io_service_t s : items) dropServiceRef(s);
  }

  // Offers a service to the armed notifications of a kind (lock held);
  // returns the ports to wake.
  std::vector<IONotificationPort*> offer(io_service_t id, bool terminate) {
    // Unarmed iterators receive the service too, only without a callout. A port appears once for
    // each of its iterators that was armed, so it may be listed twice.
    std::vector<IONotificationPort*> wake;
    const Service& s = services[id];
    for (auto& [itId, it] : iterators) {
      if (!it.port || it.terminate != terminate) continue;
      if (!matches(s.className, s.properties, it.matching)) continue;
      retainForIterator(id, it);
      if (it.armed) {
        // Disarming gives one callout per drain: if three services arrive before the client drains
        // the iterator, the first queues the callout and all three wait in items.
        it.armed = false;
        it.port->pending.push_back(itId);
        wake.push_back(it.port);
      }
    }
    return wake;
  }
};

USBHost::USBHost() : m_registry(std::make_unique<Registry>()) {}
USBHost::~USBHost() = default;

RegistryCounts USBHost::counts() const {
  std::lock_guard<std::mutex> lock(m_registry->mutex);
  RegistryCounts c;
  // Terminated services that are still referenced count in services but not in presentServices.
  // With one such service holding 2 references and one iterator holding 1, clientReferences is 3,
  // services is 1 and presentServices is 0.
  for (auto& [id, s] : m_registry->services) {
    c.clientReferences += s.clientRefs;
    if (!s.terminated) c.presentServices++;
  }
  for (auto& [id, it] : m_registry->iterators) c.clientReferences += it.refs;
  c.services = static_cast<long>(m_registry->services.size());
  c.iterators = static_cast<long>(m_registry->iterators.size());
  c.connections = static_cast<long>(m_registry->connections.size());
  c.registryConnections = static_cast<long>(m_registry->masterPorts.size());
  c.notificationPorts = static_cast<long>(m_registry->ports.size());
  c.interfaces = m_registry->interfaces.load();
  c.overReleases = m_registry->overReleases;
  return c;
}

kern_return_t USBHost::openRegistryConnection(mach_port_t* port) {
  if (!port) return kIOReturnBadArgument;
  *port = MACH_PORT_NULL;
  // Asked before the lock is taken, since a host's started() may do work of its own that needs the
  // registry.
  if (!started()) return kIOReturnNotAttached;
  std::lock_guard<std::mutex> lock(m_registry->mutex);
  *port = nextObjectNumber();
  // Each successful open gets its own number and must be closed once; a second close of the same
  // number counts as an over-release.
  m_registry->masterPorts.insert(*port);
  return KERN_SUCCESS;
}

kern_return_t USBHost::closeRegistryConnection(mach_port_t port) {
  std::lock_guard<std::mutex> lock(m_registry->mutex);
  if (m_registry->masterPorts.erase(port)) return KERN_SUCCESS;
  ++m_registry->overReleases;
  return kIOReturnBadArgument;
}

kern_return_t USBHost::retainObject(io_object_t object) {
  std::lock_guard<std::mutex> lock(m_registry->mutex);
  auto& r = *m_registry;
  // Terminated services can still be retained. Connections and registry connections are not
  // counted objects here and give kIOReturnBadArgument.
  if (auto s = r.services.find(object); s != r.services.end()) {
    s->second.clientRefs++;
    return KERN_SUCCESS;
  }
  if (auto it = r.iterators.find(object); it != r.iterators.end()) {
    it->second.refs++;
    return KERN_SUCCESS;
  }
  return kIOReturnBadArgument;
}

kern_return_t USBHost::releaseObject(io_object_t object) {
  std::lock_guard<std::mutex> lock(m_registry->mutex);
  auto& r = *m_registry;
  if (r.services.count(object)) return r.dropServiceRef(object) ? KERN_SUCCESS : kIOReturnBadArgument;
  if (auto it = r.iterators.find(object); it != r.iterators.end()) {
    if (--it->second.refs == 0) r.destroyIterator(it);
    return KERN_SUCCESS;
  }
  // Releasing 0 fails as well but is not recorded as an over-release.
  if (object != 0) ++r.overReleases;
  return kIOReturnBadArgument;
}

io_object_t USBHost::iteratorNext(io_iterator_t iterator) {
  std::lock_guard<std::mutex> lock(m_registry->mutex);
  auto it = m_registry->iterators.find(iterator);
  // An unknown iterator and an empty one both return 0, but only the empty one becomes armed. A
  // client therefore has to call until it gets 0 before callouts can come.
  if (it == m_registry->iterators.end()) return 0;
  if (it->second.items.empty()) {
    it->second.armed = true; // drained: the next arrival sends a callout
    return 0;
  }
  io_service_t s = it->second.items.front();
  // The count stays unchanged by this handover, so the caller must release the service with
  // releaseObject.
  it->second.items.pop_front(); // the iterator's reference passes to the caller
  return s;
}

kern_return_t USBHost::copyProperties(io_registry_entry_t entry, CFMutableDictionaryRef* properties) {
  if (!properties) return kIOReturnBadArgument;
  *properties = nullptr;
  std::lock_guard<std::mutex> lock(m_registry->mutex);
  auto s = m_registry->services.find(entry);
  if (s == m_registry->services.end()) return kIOReturnBadArgument;
  if (s->second.terminated) return kIOReturnNoDevice;
  *properties = CFDictionaryCreateMutableCopy(nullptr, 0, s->second.properties);
  return KERN_SUCCESS;
}

IONotificationPortRef USBHost::createNotificationPort(mach_port_t) {
  auto* port = new IONotificationPort;
  // The host has to be owned by a shared_ptr; otherwise this reference is empty and the port's
  // later calls find no host.
  port->host = weak_from_this();
  std::lock_guard<std::mutex> lock(m_registry->mutex);
  m_registry->ports.insert(port);
  return port;
}

// The source is made on the first call and the same one is returned afterwards. The port keeps the
// reference, so the caller must retain the source to hold it beyond the port.
corefoundation::CFRunLoopSourceRef USBHost::runLoopSourceOf(IONotificationPortRef port) {
  if (!port) return nullptr;
  if (port->runLoop) return port->runLoop->source;
  auto state = std::make_shared<PortSource>();
  state->port = port;
  CFRunLoopSourceContext context{};
  // The source gets its own heap-held shared_ptr, which context.release deletes, so callbacks
  // still find valid state after the port has been deleted.
  context.info = new std::shared_ptr<PortSource>(state);
  context.release = [](const void* info) { delete static_cast<const std::shared_ptr<PortSource>*>(info); };
  context.schedule = [](void* info, CFRunLoopRef rl, CFRunLoopMode) {
    auto& s = **static_cast<std::shared_ptr<PortSource>*>(info);
    std::lock_guard<std::mutex> lock(s.mutex);
    // Only the loop scheduled last is remembered; an earlier one is released here.
    if (s.loop) CFRelease(s.loop);
    s.loop = static_cast<CFRunLoopRef>(const_cast<void*>(CFRetain(rl)));
  };
  context.cancel = [](void* info, CFRunLoopRef, CFRunLoopMode) {
    auto& s = **static_cast<std::shared_ptr<PortSource>*>(info);
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.loop) CFRelease(s.loop);
    s.loop = nullptr;
  };
  context.perform = [](void* info) {
    auto& s = **static_cast<std::shared_ptr<PortSource>*>(info);
    IONotificationPort* p;
    {
      // The lock covers only the read of the port. A callout may destroy the port, which takes
      // this same mutex and would deadlock if it were still held.
      std::lock_guard<std::mutex> lock(s.mutex);
      p = s.port;
    }
    if (p) dispatchNotifications(p);
  };
  state->source = CFRunLoopSourceCreate(nullptr, 0, &context);
  port->runLoop = state;
  // The handler shares ownership of the state, so a copy already taken by publishService or
  // terminateService can still run after the port is destroyed.
  setNotificationWakeHandler(port, [state] { state->wake(); });
  return state->source;
}

void USBHost::destroyNotificationPort(IONotificationPortRef port) {
  if (!port) return;
  if (auto state = port->runLoop) {
    CFRunLoopSourceRef source;
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      state->port = nullptr;
      // Taken out under the lock but invalidated after it, because invalidation can run the cancel
      // callback, which locks this mutex too.
      source = state->source;
      state->source = nullptr;
    }
    // Breaks the cycle source -> state -> source.
    CFRunLoopSourceInvalidate(source);
    CFRelease(source);
  }
  if (auto host = port->host.lock()) {
    std::lock_guard<std::mutex> lock(host->m_registry->mutex);
    // The port leaves the registry before it is deleted, so offer can no longer reach it. Its
    // iterators live on without a port and still have to be released by their owner.
    host->m_registry->ports.erase(port);
    for (auto& [id, it] : host->m_registry->iterators)
      if (it.port == port) it.port = nullptr;
  }
  delete port;
}

void USBHost::setNotificationWakeHandler(IONotificationPortRef port, std::function<void()> wake) {
  if (!port) return;
  auto host = port->host.lock();
  if (!host) return;
  std::lock_guard<std::mutex> lock(host->m_registry->mutex);
  port->wake = std::move(wake);
}

std::size_t USBHost::pendingNotifications(IONotificationPortRef port) {
  if (!port) return 0;
  auto host = port->host.lock();
  if (!host) return 0;
  std::lock_guard<std::mutex> lock(host->m_registry->mutex);
  return port->pending.size();
}

void USBHost::dispatchNotifications(IONotificationPortRef port) {
  if (!port) return;
  auto host = port->host.lock();
  if (!host) return;
  // Runs before the mutex is taken, because a refresh may publish or terminate services, which
  // locks the registry. For SimBus it is pump().
  host->refresh();
  for (;;) {
    IOServiceMatchingCallback cb = nullptr;
    void* refCon = nullptr;
    io_iterator_t iterator = 0;
    {
      std::lock_guard<std::mutex> lock(host->m_registry->mutex);
      // The callout before may have destroyed the port.
      if (!host->m_registry->ports.count(port) || port->pending.empty()) return;
      // One callout is taken per round and made without the lock, so the callback may drain the
      // iterator, add notifications or destroy the port. Callouts queued meanwhile are delivered
      // by the same loop.
      iterator = port->pending.front();
      port->pending.pop_front();
      auto it = host->m_registry->iterators.find(iterator);
      if (it == host->m_registry->iterators.end() || !it->second.callback) continue;
      cb = it->second.callback;
      refCon = it->second.refCon;
    }
    cb(refCon, iterator);
  }
}

// The caller's reference on matching is taken over, on the refusals below as well. The new
// iterator starts unarmed, so no callout comes until the caller has drained it once.
kern_return_t USBHost::addNotification(IONotificationPortRef port, const char* type, CFDictionaryRef matching,
                                       IOServiceMatchingCallback callback, void* refCon, io_iterator_t* iterator) {
  if (iterator) *iterator = 0;
  bool first = type && (std::strcmp(type, kIOFirstMatchNotification) == 0 ||
                        std::strcmp(type, kIOMatchedNotification) == 0);
  bool terminate = type && std::strcmp(type, kIOTerminatedNotification) == 0;
  if (!port || !matching || !iterator || (!first && !terminate)) {
    CFRelease(matching);
    return kIOReturnBadArgument;
  }
  refresh();
  std::lock_guard<std::mutex> lock(m_registry->mutex);
  auto& r = *m_registry;
  // Ports are registered per host, so one made by another host is refused.
  if (!r.ports.count(port)) {
    CFRelease(matching);
    return kIOReturnBadArgument;
  }
  io_iterator_t id = nextObjectNumber();
  Registry::Iterator& it = r.iterators[id];
  it.port = port;
  it.terminate = terminate;
  it.matching = matching; // the reference the caller handed over
  it.callback = callback;
  it.refCon = refCon;
  // First-match and matched notifications are treated alike and start with the services already
  // present. A termination iterator starts empty.
  if (first) {
    for (auto& [sid, s] : r.services)
      if (!s.terminated && matches(s.className, s.properties, matching)) r.retainForIterator(sid, it);
  }
  *iterator = id;
  return KERN_SUCCESS;
}

// Handing out a shared_ptr keeps the backend alive for the caller even if the service is
// terminated during the call.
std::shared_ptr<ServiceBackend> USBHost::backendOf(io_service_t service, IOReturn* why) {
  std::lock_guard<std::mutex> lock(m_registry->mutex);
  auto s = m_registry->services.find(service);
  if (s == m_registry->services.end()) {
    if (why) *why = kIOReturnBadArgument;
    return nullptr;
  }
  if (s->second.terminated) {
    if (why) *why = kIOReturnNoDevice;
    return nullptr;
  }
  if (why) *why = kIOReturnSuccess;
  return s->second.backend;
}

kern_return_t USBHost::openConnection(io_service_t service, UInt32 type, io_connect_t* connect) {
  if (!connect) return kIOReturnBadArgument;
  *connect = 0;
  IOReturn why = kIOReturnSuccess;
  auto backend = backendOf(service, &why);
  if (!backend) return why;
  // Called without the registry lock. When the backend refuses, its status is returned and
  // *connect stays 0.
  if (IOReturn r = backend->openUserClient(type); r != kIOReturnSuccess) return r;
  std::lock_guard<std::mutex> lock(m_registry->mutex);
  *connect = nextObjectNumber();
  m_registry->connections[*connect] = Registry::Connection{service, std::move(backend)};
  return KERN_SUCCESS;
}

kern_return_t USBHost::closeConnection(io_connect_t connect) {
  std::lock_guard<std::mutex> lock(m_registry->mutex);
  if (m_registry->connections.erase(connect)) return KERN_SUCCESS;
  ++m_registry->overReleases;
  return kIOReturnBadArgument;
}

std::shared_ptr<ServiceBackend> USBHost::backendOfConnection(io_connect_t connect) {
  std::lock_guard<std::mutex> lock(m_registry->mutex);
  auto c = m_registry->connections.find(connect);
  return c == m_registry->connections.end() ? nullptr : c->second.backend;
}

std::vector<io_service_t> USBHost::presentServices(const char* className) {
  refresh();
  std::lock_guard<std::mutex> lock(m_registry->mutex);
  // The numbers come without references, in ascending order, and a null class name selects all
  // classes.
  std::vector<io_service_t> out;
  for (auto& [id, s] : m_registry->services)
    if (!s.terminated && (!className || s.className == className)) out.push_back(id);
  return out;
}

void USBHost::interfaceCreated() { m_registry->interfaces.fetch_add(1); }
void USBHost::interfaceDestroyed() { m_registry->interfaces.fetch_sub(1); }

io_service_t USBHost::publishService(const std::string& className, std::shared_ptr<ServiceBackend> backend,
                                     CFDictionaryRef properties) {
  std::vector<std::function<void()>> wake;
  io_service_t id;
  {
    std::lock_guard<std::mutex> lock(m_registry->mutex);
    id = nextObjectNumber();
    auto& s = m_registry->services[id];
    s.className = className;
    s.backend = std::move(backend);
    // Never left null: matches and the later CFRelease both rely on a dictionary being there.
    s.properties = properties ? static_cast<CFDictionaryRef>(CFRetain(properties))
                              : CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                          &kCFTypeDictionaryValueCallBacks);
    // Handlers are copied under the lock and run after it, so a handler may call back into this
    // host.
    for (auto* p : m_registry->offer(id, false))
      if (p->wake) wake.push_back(p->wake);
  }
  for (auto& w : wake) w();
  return id;
}

void USBHost::terminateService(io_service_t service) {
  std::vector<std::function<void()>> wake;
  {
    std::lock_guard<std::mutex> lock(m_registry->mutex);
    auto s = m_registry->services.find(service);
    if (s == m_registry->services.end() || s->second.terminated) return;
    s->second.terminated = true;
    // The offer comes before the check for 0, since each termination iterator that takes the
    // service adds a reference. With one client reference and one such iterator the count is 2,
    // and the entry goes only when both are released.
    for (auto* p : m_registry->offer(service, true))
      if (p->wake) wake.push_back(p->wake);
    if (s->second.clientRefs == 0) {
      CFRelease(s->second.properties);
      m_registry->services.erase(s);
    }
  }
  for (auto& w : wake) w();
}

// ---------------------------------------------------------------- the host

namespace {

// The host and its lock live for the process: a device may release its
// objects in the exit handlers, after every static destructor has run.
struct HostSlot {
  std::mutex mutex;
  std::shared_ptr<USBHost> host;
};
HostSlot& hostSlot() {
  static HostSlot* slot = new HostSlot(); // lives for the process
  return *slot;
}

std::shared_ptr<USBHost> hostFromEnvironment() {
  // Unset, empty and unknown values all lead to libusb, but only an unknown one prints the
  // message.
  const char* v = std::getenv("QZ_USB_HOST");
  if (v && std::strcmp(v, "sim") == 0) return std::make_shared<SimBus>();
  if (v && *v && std::strcmp(v, "libusb") != 0)
    libsystem::printErrorLine("QZ_USB_HOST=%s is not a USB host (sim, libusb); using libusb", v);
  return std::make_shared<LibusbHost>();
}

} // namespace

std::shared_ptr<USBHost> usbHost() {
  HostSlot& slot = hostSlot();
  std::lock_guard<std::mutex> lock(slot.mutex);
  // Made on first use under the lock, so threads racing here share one host. The environment is
  // not consulted while a host is installed.
  if (!slot.host) slot.host = hostFromEnvironment();
  return slot.host;
}

std::shared_ptr<USBHost> installUSBHost(std::shared_ptr<USBHost> host) {
  HostSlot& slot = hostSlot();
  std::lock_guard<std::mutex> lock(slot.mutex);
  // The previous host, or null, goes back to the caller, so if this was its last reference it is
  // destroyed after the lock is released.
  std::swap(slot.host, host);
  return host;
}

namespace {

struct AccessObservers {
  std::mutex mutex;
  int next = 1;
  // Held by shared_ptr so that a report under way can finish calling an observer that is removed
  // meanwhile. Such a call may therefore still arrive after the removal.
  std::map<int, std::shared_ptr<AccessRefusalObserver>> observers;
  RelatedProductIds related;
};

AccessObservers& accessObservers() {
  static AccessObservers* s_observers = new AccessObservers(); // lives for the process, as the host
  return *s_observers;
}

} // namespace

int addAccessRefusalObserver(AccessRefusalObserver observer) {
  AccessObservers& a = accessObservers();
  std::lock_guard<std::mutex> lock(a.mutex);
  const int token = a.next++;
  a.observers.emplace(token, std::make_shared<AccessRefusalObserver>(std::move(observer)));
  return token;
}

void removeAccessRefusalObserver(int token) {
  AccessObservers& a = accessObservers();
  std::lock_guard<std::mutex> lock(a.mutex);
  a.observers.erase(token);
}

void reportAccessRefusal(const AccessRefusal& refusal) {
  std::vector<std::shared_ptr<AccessRefusalObserver>> observers;
  {
    AccessObservers& a = accessObservers();
    std::lock_guard<std::mutex> lock(a.mutex);
    for (auto& [token, o] : a.observers) observers.push_back(o);
  }
  // Outside the lock: an observer may remove itself.
  for (auto& o : observers)
    if (*o) (*o)(refusal);
}

void setRelatedProductIds(RelatedProductIds related) {
  AccessObservers& a = accessObservers();
  std::lock_guard<std::mutex> lock(a.mutex);
  a.related = std::move(related);
}

std::string accessRuleLine(UInt16 vendorId, UInt16 productId) {
  RelatedProductIds related;
  {
    AccessObservers& a = accessObservers();
    std::lock_guard<std::mutex> lock(a.mutex);
    // Copied so that the function runs outside the lock.
    related = a.related;
  }
  std::vector<UInt16> ids{productId};
  if (related)
    for (UInt16 id : related(vendorId, productId))
      if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  // Sorted so that the line depends on the set of ids and not on their order. For vendor 0x1234,
  // product 0x0002 and related ids 0x0001 and 0x0002, the duplicate is dropped and the product
  // pattern becomes "0001|0002".
  std::sort(ids.begin(), ids.end());
  char hex[8];
  std::snprintf(hex, sizeof hex, "%04x", vendorId);
  std::string line = std::string("SUBSYSTEM==\"usb\", ATTR{idVendor}==\"") + hex + "\", ATTR{idProduct}==\"";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    std::snprintf(hex, sizeof hex, "%04x", ids[i]);
    if (i) line += '|'; // udev's alternative patterns
    line += hex;
  }
  return line + "\", TAG+=\"uaccess\"";
}

CFMutableDictionaryRef makeUSBDeviceProperties(UInt16 vendor, UInt16 product, UInt16 release,
                                               const std::string& manufacturer, const std::string& productName,
                                               const std::string& serial) {
  CFMutableDictionaryRef d =
      CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  auto setNumber = [&](const char* key, UInt16 v) {
    // Widened to 32 bits first, so 0xffff is stored as 65535 and not as -1.
    SInt32 x = v;
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt32Type, &x);
    CFDictionarySetValue(d, CFSTR(key), n);
    // The dictionary's callbacks retain the value, so the local reference is given up.
    CFRelease(n);
  };
  auto setString = [&](const char* key, const std::string& v) {
    // An empty string leaves its key out, as does text that cannot be made into a CFString, such
    // as invalid UTF-8.
    if (v.empty()) return;
    CFStringRef s = CFStringCreateWithCString(nullptr, v.c_str(), kCFStringEncodingUTF8);
    if (!s) return;
    CFDictionarySetValue(d, CFSTR(key), s);
    CFRelease(s);
  };
  setNumber(kUSBVendorID, vendor);
  setNumber(kUSBProductID, product);
  setNumber(kUSBDeviceReleaseNumber, release);
  setString(kUSBVendorString, manufacturer);
  setString(kUSBProductString, productName);
  setString(kUSBSerialNumberString, serial);
  // The caller owns the dictionary; publishService takes a reference of its own, so the caller
  // still releases this one.
  return d;
}

} // namespace iokit
