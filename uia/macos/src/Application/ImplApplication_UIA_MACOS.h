#pragma once
// The platform part of the application object: one-shot timers on the main
// dispatch queue, main-thread execution and the quit command.

#include <uia/IApplication.h>

#include "dispatch/dispatch.h"

#include <map>
#include <memory>
#include <mutex>

namespace QZ::UIA {

class Application;

namespace DETAIL {

class ImplApplication {
public:
  explicit ImplApplication(Application* owner);
  // Cancels every pending timer: none of them runs afterwards.
  ~ImplApplication();
  ImplApplication(const ImplApplication&) = delete;
  ImplApplication& operator=(const ImplApplication&) = delete;

  // Both callable from any thread. The function runs once on the main thread
  // after the delay (0: on a later pass of the main queue, never inside the
  // call); an empty function runs nothing. A cancelled timer never runs; a
  // handle that was never issued or has already run is ignored, and a timer
  // that is running finishes without being waited for.
  TimerHandle executeAfter(std::chrono::microseconds delay, std::function<void()> fn);
  void cancelTimer(TimerHandle timer);

  // For the command 'quit': has the platform application terminate on the
  // next pass of the run loop, after the current call has returned. Other
  // commands are ignored.
  void postCommandExecuteEvent(int command);

  // Queues the function for the main thread; an empty function is ignored.
  static void executeOnMainThread(std::function<void()> fn);

  Application* owner() const { return m_owner; }

private:
  // The timer table. Pending blocks refer to it weakly, so that a block whose
  // function destroys the application (and this object) ends safely.
  struct Timers {
    std::mutex mutex; // never held while a timer's function runs
    std::map<TimerHandle, dispatch::dispatch_block_t> blocks;
    TimerHandle nextId = 0;
  };

  Application* m_owner;
  std::shared_ptr<Timers> m_timers = std::make_shared<Timers>();
};

} // namespace DETAIL
} // namespace QZ::UIA
