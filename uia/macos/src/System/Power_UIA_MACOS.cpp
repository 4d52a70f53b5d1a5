// System sleep and wake: the power messages, forwarded to the application's
// hooks.

#include <uia/PowerManager.h>

#include "iokit/IOPMLib.h"
#include "corefoundation/CFRunLoop.h"

namespace QZ::UIA {

namespace cf = corefoundation;

// One PowerManager's registration: its port, notifier and connection and
// the two hooks, which call into the application that owns the manager.
namespace DETAIL {
struct PowerRegistration {
  std::function<void()> onSleep;
  std::function<void()> onWake;
  iokit::IONotificationPortRef port = nullptr;
  iokit::io_object_t notifier = 0;
  iokit::io_connect_t rootPort = 0;
};
} // namespace DETAIL

namespace {

bool g_sleepModeEnabled = true;

void powerCallback(void* refcon, iokit::io_service_t, iokit::natural_t message, void* argument) {
  auto* r = static_cast<DETAIL::PowerRegistration*>(refcon);
  auto id = reinterpret_cast<intptr_t>(argument);
  switch (message) {
  case iokit::kIOMessageSystemHasPoweredOn:
    if (r->onWake) r->onWake();
    break;
  case iokit::kIOMessageSystemWillSleep:
    if (r->onSleep) r->onSleep();
    // Unanswered, the system waits about 30 s before it sleeps.
    iokit::IOAllowPowerChange(r->rootPort, id);
    break;
  case iokit::kIOMessageCanSystemSleep:
    if (!g_sleepModeEnabled) iokit::IOCancelPowerChange(r->rootPort, id);
    else iokit::IOAllowPowerChange(r->rootPort, id);
    break;
  default: break;
  }
}

} // namespace

PowerManager::PowerManager(std::function<void()> onSleep, std::function<void()> onWake)
    : m_registration(new DETAIL::PowerRegistration{std::move(onSleep), std::move(onWake)}) {
  DETAIL::PowerRegistration& r = *m_registration;
  r.rootPort = iokit::IORegisterForSystemPower(&r, &r.port, &powerCallback, &r.notifier);
  // The common modes: a modal question must not hold the messages back.
  if (r.rootPort)
    cf::CFRunLoopAddSource(cf::CFRunLoopGetCurrent(), iokit::IONotificationPortGetRunLoopSource(r.port),
                           cf::kCFRunLoopCommonModes);
}

PowerManager::~PowerManager() {
  DETAIL::PowerRegistration& r = *m_registration;
  if (r.rootPort) iokit::IODeregisterForSystemPower(&r.notifier);
  if (r.port) iokit::IONotificationPortDestroy(r.port);
  delete m_registration;
  m_activity = nullptr; // no activity is ever begun here
}

} // namespace QZ::UIA
