// The platform observer of the workspace's mount notifications.

#include "gp/DeviceNotification.h"

#include "gp/NSStringRef.h"

#include <appkit/NSWorkspace.h>
#include <foundation/NSDictionary.h>
#include <foundation/NSNotification.h>

namespace QZ::GP {

namespace {

// The notification's "NSDevicePath" entry in UTF-8; empty without one.
std::string devicePath(const foundation::NSNotification* n) {
  foundation::NSDictionary* info = n ? n->userInfo() : nullptr;
  if (!info) return {};
  NSStringRef key;
  key.createWith("NSDevicePath", true);
  auto* path = dynamic_cast<const foundation::NSString*>(info->objectForKey(key));
  return path ? std::string(path->UTF8String()) : std::string();
}

} // namespace

// Subscribes itself to the did-mount and did-unmount notifications of the
// workspace's notification centre in init and unsubscribes in dealloc.
class QZDeviceNotificationListener : public foundation::NSObject {
public:
  // The observer, or null (the object released) without a workspace.
  QZDeviceNotificationListener* init() {
    appkit::NSWorkspace* ws = appkit::NSWorkspace::sharedWorkspace();
    if (!ws || !ws->notificationCenter()) {
      release();
      return nullptr;
    }
    m_center = ws->notificationCenter();
    m_center->retain();
    m_center->addObserver_selector_name_object(this, foundation::SEL(&QZDeviceNotificationListener::onDeviceDidMount),
                                               appkit::NSWorkspaceDidMountNotification, nullptr);
    m_center->addObserver_selector_name_object(this,
                                               foundation::SEL(&QZDeviceNotificationListener::onDeviceDidUnmount),
                                               appkit::NSWorkspaceDidUnmountNotification, nullptr);
    return this;
  }

  void dealloc() override {
    if (m_center) {
      m_center->removeObserver(this);
      m_center->release();
      m_center = nullptr;
    }
    foundation::NSObject::dealloc();
  }

  void onDeviceDidMount(foundation::NSNotification* n) {
    DeviceNotification::onVolumeChanged(DeviceNotificationListener::eMounted, devicePath(n));
  }
  void onDeviceDidUnmount(foundation::NSNotification* n) {
    DeviceNotification::onVolumeChanged(DeviceNotificationListener::eUnmounted, devicePath(n));
  }

private:
  foundation::NSNotificationCenter* m_center = nullptr;
};

namespace {
QZDeviceNotificationListener* s_pObserver = nullptr;
} // namespace

bool DeviceNotification::initOS() {
  if (s_pObserver) return true;
  s_pObserver = (new QZDeviceNotificationListener)->init();
  return s_pObserver != nullptr;
}

void DeviceNotification::deInitOS() {
  if (!s_pObserver) return;
  s_pObserver->release();
  s_pObserver = nullptr;
}

} // namespace QZ::GP
