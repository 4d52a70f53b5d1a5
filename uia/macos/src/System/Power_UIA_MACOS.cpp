// System sleep and wake: the power messages, forwarded to the application's
// hooks.

#include <uia/PowerManager.h>

#include "iokit/IOPMLib.h"
#include "corefoundation/CFRunLoop.h"

namespace QZ::UIA {

namespace cf = corefoundation;

namespace {

std::function<void()> g_onSystemSleep;
std::function<void()> g_onSystemWake;
iokit::IONotificationPortRef g_NotificationPortRef = nullptr;
iokit::io_object_t g_notifier = 0;
iokit::io_connect_t g_rootPort = 0;
bool g_sleepModeEnabled = true;

void powerCallback(void*, iokit::io_service_t, iokit::natural_t message, void* argument) {
  auto id = reinterpret_cast<intptr_t>(argument);
  switch (message) {
  case iokit::kIOMessageSystemHasPoweredOn:
    if (g_onSystemWake) g_onSystemWake();
    break;
  case iokit::kIOMessageSystemWillSleep:
    if (g_onSystemSleep) g_onSystemSleep();
    // Unanswered, the system waits about 30 s before it sleeps.
    iokit::IOAllowPowerChange(g_rootPort, id);
    break;
  case iokit::kIOMessageCanSystemSleep:
    if (!g_sleepModeEnabled) iokit::IOCancelPowerChange(g_rootPort, id);
    else iokit::IOAllowPowerChange(g_rootPort, id);
    break;
  default: break;
  }
}

} // namespace

PowerManager::PowerManager(std::function<void()> onSleep, std::function<void()> onWake) {
  if (!g_rootPort) {
    g_rootPort = iokit::IORegisterForSystemPower(nullptr, &g_NotificationPortRef, &powerCallback, &g_notifier);
    // The common modes: a modal question must not hold the messages back.
    if (g_rootPort)
      cf::CFRunLoopAddSource(cf::CFRunLoopGetCurrent(), iokit::IONotificationPortGetRunLoopSource(g_NotificationPortRef),
                             cf::kCFRunLoopCommonModes);
  }
  g_onSystemSleep = std::move(onSleep);
  g_onSystemWake = std::move(onWake);
}

PowerManager::~PowerManager() {
  if (g_rootPort) {
    iokit::IODeregisterForSystemPower(&g_notifier);
    g_rootPort = 0;
  }
  if (g_NotificationPortRef) {
    iokit::IONotificationPortDestroy(g_NotificationPortRef);
    g_NotificationPortRef = nullptr;
  }
  // The hooks call into the application that owns this object.
  g_onSystemSleep = nullptr;
  g_onSystemWake = nullptr;
  m_activity = nullptr; // no activity is ever begun here
}

} // namespace QZ::UIA
