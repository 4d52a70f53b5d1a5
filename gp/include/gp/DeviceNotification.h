#pragma once
// The desktop's volume mount and unmount notifications, passed on to
// registered listeners.

#include <list>
#include <mutex>
#include <string>

namespace QZ::GP {

class DeviceNotificationListener {
public:
  enum eState { eMounted = 0, eUnmounted = 1 };

  virtual ~DeviceNotificationListener() = default;
  virtual void onDeviceChanged(eState) {}
  virtual void onDeviceChangedDetail(eState, const void*) {}
  virtual void onVolumeChanged(eState, const std::string& path) {}
};

class DeviceNotification {
public:
  // Subscribes the platform observer to the workspace's mount notifications;
  // true at once when already initialised, false when no observer could be made.
  static bool init();
  // Releases the observer (it unsubscribes as it goes).
  static void deInit();
  static bool isInitialized();

  // Listeners are not owned; adding does nothing when not initialised.
  static void addListener(DeviceNotificationListener* listener);
  static void removeListener(DeviceNotificationListener* listener);

  // Calls onVolumeChanged of every listener in the order they were added. A
  // listener removed meanwhile (also by another listener) is not called.
  static void onVolumeChanged(DeviceNotificationListener::eState state, const std::string& path);

private:
  static bool initOS();
  static void deInitOS();

  static bool m_bInit;
  static std::list<DeviceNotificationListener*> m_collListeners;
  static std::recursive_mutex m_mtxListeners;
};

} // namespace QZ::GP
