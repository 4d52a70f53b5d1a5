#pragma once
// IOKit stand-in: system power notifications. Linux sends this program no
// sleep or wake messages; the test face delivers them (will sleep, can
// sleep, has powered on) to every registration, through the run-loop source
// of the registration's notification port, and records the answers.

#include "iokit/IOKitLib.h"

#include <cstdint>
#include <vector>

namespace iokit {

using natural_t = UInt32;
using IOServiceInterestCallback = void (*)(void* refcon, io_service_t service, natural_t messageType,
                                           void* messageArgument);

inline constexpr natural_t kIOMessageCanSystemSleep = 0xE0000270;
inline constexpr natural_t kIOMessageSystemWillSleep = 0xE0000280;
inline constexpr natural_t kIOMessageSystemWillNotSleep = 0xE0000290;
inline constexpr natural_t kIOMessageSystemHasPoweredOn = 0xE0000300;
inline constexpr natural_t kIOMessageSystemWillPowerOn = 0xE0000320;

// The root power domain's connection (0 on failure); the port and the
// notifier are set for the caller, who destroys the port and deregisters.
io_connect_t IORegisterForSystemPower(void* refcon, IONotificationPortRef* thePortRef,
                                      IOServiceInterestCallback callback, io_object_t* notifier);
IOReturn IODeregisterForSystemPower(io_object_t* notifier);
// Answers a can-sleep or will-sleep message (its argument is the id).
IOReturn IOAllowPowerChange(io_connect_t kernelPort, intptr_t notificationID);
IOReturn IOCancelPowerChange(io_connect_t kernelPort, intptr_t notificationID);

namespace DETAIL {
// A power registration's port; the notification-port calls of IOKitLib.h
// serve it.
bool isPowerPort(IONotificationPortRef port);
corefoundation::CFRunLoopSourceRef powerPortSource(IONotificationPortRef port);
void destroyPowerPort(IONotificationPortRef port);

// Tests: the message goes to every registration; answers the id it carries.
intptr_t deliverSystemPowerMessage(natural_t messageType);
struct PowerAnswer {
  intptr_t id;
  bool allowed; // false: cancelled
};
std::vector<PowerAnswer> powerAnswers();
void clearPowerAnswers();
int powerRegistrationCount();
} // namespace DETAIL

} // namespace iokit
