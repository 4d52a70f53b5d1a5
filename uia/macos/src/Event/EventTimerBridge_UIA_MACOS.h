#pragma once
// The master-tick source over one-shot NSTimers of the main run loop.

#include <uia/EventTimer.h>

#include "foundation/NSTimer.h"

#include <cstdint>

namespace QZ::UIA {

// The runtime class behind the tick: re-arms a one-shot timer on every tick,
// then ticks the bridge.
class ComOrreryLabsCocoaNSTimerCallback : public foundation::NSObject {
public:
  ComOrreryLabsCocoaNSTimerCallback* initWithEventTimerManagerMacosBridge(void* bridgePtr,
                                                                           const std::int64_t* periodMs);
  void detach();
  void onTimer(foundation::NSTimer* fired);

  void* bridge = nullptr;              // the EventTimerManagerMacosBridge, not owned
  foundation::NSTimer* timer = nullptr; // the pending timer, owned by the run loop
  float interval = 0;                   // seconds
};

class EventTimerManagerMacosBridge : public AbstractEventTimerManagerOsBridge {
public:
  explicit EventTimerManagerMacosBridge(EventTimerManager& manager) : AbstractEventTimerManagerOsBridge(manager) {}
  // Does not deinstall: the manager does that before it lets the bridge go.
  ~EventTimerManagerMacosBridge() override = default;

  void install(std::chrono::milliseconds period) override;
  void deinstall() override;

  ComOrreryLabsCocoaNSTimerCallback* timerObject() const { return m_timerObject; }

private:
  ComOrreryLabsCocoaNSTimerCallback* m_timerObject = nullptr; // retained while installed
};

} // namespace QZ::UIA
