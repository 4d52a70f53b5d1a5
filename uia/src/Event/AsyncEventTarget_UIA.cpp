/*
 * Maps numeric destination ids to event targets, so that an event can be sent by id and is dropped
 * once its target has unregistered. One recursive mutex guards the registry between init and
 * deInit.
 */
#include <uia/AsyncEventTarget.h>

#include <map>
#include <mutex>

namespace QZ::UIA {

namespace {

struct Registry {
  std::map<unsigned, EventTarget*> targets;
  unsigned counter = 0; // the last destination id issued
};

// Guards the registry pointer and the registry; held across a delivery.
std::recursive_mutex& registryMutex() {
  // Recursive because a handler may register or unregister during its own delivery. Another thread
  // that unregisters waits until the delivery is over, so the target is not in use afterwards.
  static std::recursive_mutex m;
  return m;
}

Registry* s_registry = nullptr;

} // namespace

bool AsyncEventTargetImpl::init(bool noPlatform) {
  {
    std::lock_guard<std::recursive_mutex> lock(registryMutex());
    // A repeated init drops the existing registrations and starts the ids at 1 again.
    delete s_registry;
    s_registry = new Registry();
  }
  return initPlatform(noPlatform);
}

void AsyncEventTargetImpl::deInit() {
  {
    std::lock_guard<std::recursive_mutex> lock(registryMutex());
    delete s_registry;
    s_registry = nullptr;
  }
  deInitPlatform();
}

unsigned AsyncEventTargetImpl::registerTarget(EventTarget* target) {
  std::lock_guard<std::recursive_mutex> lock(registryMutex());
  if (!s_registry || !target) return 0;
  unsigned id;
  do {
    id = ++s_registry->counter;
  } while (id == 0 || s_registry->targets.count(id));
  s_registry->targets[id] = target;
  return id;
}

void AsyncEventTargetImpl::unregisterTarget(unsigned destinationId) {
  std::lock_guard<std::recursive_mutex> lock(registryMutex());
  if (s_registry) s_registry->targets.erase(destinationId);
}

bool AsyncEventTargetImpl::dispatchEvent(unsigned eventId, unsigned destinationId) {
  std::lock_guard<std::recursive_mutex> lock(registryMutex());
  if (!s_registry) return false;
  auto it = s_registry->targets.find(destinationId);
  if (it == s_registry->targets.end()) return false;
  EventData none;
  // The iterator is not used after the call, so the handler may unregister itself.
  return it->second->sendEvent(eventId, &none);
}

} // namespace QZ::UIA
