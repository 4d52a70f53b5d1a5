/*
 * Keeps a list of listeners and passes volume changes on to them one after another under a single
 * lock. init has to succeed before addListener accepts anything, and deInit leaves the list as it
 * is.
 */
#include "gp/DeviceNotification.h"

#include <algorithm>
#include <vector>

namespace QZ::GP {

bool DeviceNotification::m_bInit = false;
std::list<DeviceNotificationListener*> DeviceNotification::m_collListeners;
std::recursive_mutex DeviceNotification::m_mtxListeners;

bool DeviceNotification::init() {
  if (m_bInit) return true;
  m_bInit = initOS();
  return m_bInit;
}

void DeviceNotification::deInit() {
  deInitOS();
  m_bInit = false;
}

bool DeviceNotification::isInitialized() { return m_bInit; }

void DeviceNotification::addListener(DeviceNotificationListener* listener) {
  if (!m_bInit || !listener) return;
  std::lock_guard<std::recursive_mutex> lock(m_mtxListeners);
  m_collListeners.push_back(listener);
}

// Waits while another thread is delivering an event, so after the return no other thread is still
// calling this listener.
void DeviceNotification::removeListener(DeviceNotificationListener* listener) {
  std::lock_guard<std::recursive_mutex> lock(m_mtxListeners);
  m_collListeners.remove(listener);
}

void DeviceNotification::onVolumeChanged(DeviceNotificationListener::eState state, const std::string& path) {
  // Held during the callbacks; the mutex is recursive so that a listener can call addListener or
  // removeListener from inside one.
  std::lock_guard<std::recursive_mutex> lock(m_mtxListeners);
  // A listener may add or remove listeners while it is called: walk a copy
  // and skip those that are gone.
  std::vector<DeviceNotificationListener*> listeners(m_collListeners.begin(), m_collListeners.end());
  for (DeviceNotificationListener* l : listeners) {
    if (std::find(m_collListeners.begin(), m_collListeners.end(), l) == m_collListeners.end()) continue;
    l->onVolumeChanged(state, path);
  }
}

} // namespace QZ::GP
