#pragma once
// The interface through which the module and the platform see the
// application object.

#include <chrono>
#include <cstdint>
#include <functional>

namespace QZ::UIA {

class AppModule;

// The id of one pending executeAfter call; ids are issued in order from 0 and
// never reused within one application object.
using TimerHandle = std::uint64_t;

class IApplication {
public:
  virtual ~IApplication() = default;
  virtual void setModuleOwner(AppModule* owner) = 0;
  virtual int run() = 0;
  virtual bool init() = 0;
  virtual void deInit(bool initResult) = 0;
  virtual void postQuit() = 0;
  // Callable from any thread: runs the function on the main thread later.
  virtual void executeOnMainThread(std::function<void()> fn) = 0;
  virtual void setMasterTimerTimeout(unsigned ms) = 0;
  virtual unsigned getMasterTimerTimeout() = 0;
  // Callable from any thread: runs the function once on the main thread
  // after the delay, unless cancelled first.
  virtual TimerHandle executeAfter(std::chrono::microseconds delay, std::function<void()> fn) = 0;
  virtual void cancelTimer(TimerHandle timer) = 0;
};

} // namespace QZ::UIA
