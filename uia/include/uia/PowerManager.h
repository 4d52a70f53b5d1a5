#pragma once
// System sleep and wake: the platform registers for power messages while the
// object lives and calls the two functions before the system sleeps and
// after it wakes.

#include <functional>

namespace QZ::UIA {

namespace DETAIL {
struct PowerRegistration;
}

class PowerManager {
public:
  PowerManager(std::function<void()> onSleep, std::function<void()> onWake);
  ~PowerManager();
  PowerManager(const PowerManager&) = delete;
  PowerManager& operator=(const PowerManager&) = delete;

private:
  DETAIL::PowerRegistration* m_registration; // owned; this object's own, so that others live on
  void* m_activity = nullptr;        // an activity token; none is begun here
};

} // namespace QZ::UIA
