#include "macos/src/Application/ImplApplication_UIA_MACOS.h"

#include "macos/src/Menu/Menu_UIA_MACOS.h"

#include <uia/EventData.h>

#include "appkit/NSApplication.h"

#include <utility>
#include <vector>

namespace QZ::UIA::DETAIL {

using namespace dispatch;
using appkit::NSApplication;

ImplApplication::ImplApplication(Application* owner) : m_owner(owner) {}

ImplApplication::~ImplApplication() {
  // The menus go with the application they send their commands to.
  if (m_owner) COCOA::releaseMenusOf(*m_owner);
  // Cancelling releases what the functions captured, which may call back into
  // this object's timers: take them out first, cancel outside the lock.
  // Repeat until nothing is left: a released capture may have scheduled more.
  for (;;) {
    std::map<TimerHandle, dispatch_block_t> pending;
    {
      std::lock_guard<std::mutex> lock(m_timers->mutex);
      pending.swap(m_timers->blocks);
    }
    if (pending.empty()) break;
    for (auto& [id, block] : pending) dispatch_block_cancel(block);
  }
}

TimerHandle ImplApplication::executeAfter(std::chrono::microseconds delay, std::function<void()> fn) {
  std::weak_ptr<Timers> table = m_timers;
  std::lock_guard<std::mutex> lock(m_timers->mutex);
  TimerHandle id = m_timers->nextId++;
  dispatch_block_t block = dispatch_block_create(DISPATCH_BLOCK_DETACHED, [fn = std::move(fn), table, id] {
    // Forgets this timer once its function is done (also when it throws).
    struct Forget {
      const std::weak_ptr<Timers>& table;
      TimerHandle id;
      ~Forget() {
        std::shared_ptr<Timers> t = table.lock();
        if (!t) return;
        dispatch_block_t done;
        std::lock_guard<std::mutex> lock(t->mutex);
        auto it = t->blocks.find(id);
        if (it != t->blocks.end()) {
          done = std::move(it->second);
          t->blocks.erase(it);
        }
      }
    } forget{table, id};
    if (fn) fn();
  });
  m_timers->blocks.emplace(id, block);
  std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(delay).count();
  dispatch_after(dispatch_walltime(nullptr, ns > 0 ? ns : 0), dispatch_get_main_queue(), block);
  return id;
}

void ImplApplication::cancelTimer(TimerHandle timer) {
  dispatch_block_t cancelled;
  {
    std::lock_guard<std::mutex> lock(m_timers->mutex);
    auto it = m_timers->blocks.find(timer);
    if (it == m_timers->blocks.end()) return;
    cancelled = std::move(it->second);
    m_timers->blocks.erase(it);
  }
  // Outside the lock: cancelling releases the function and what it captured,
  // whose destructors may schedule or cancel timers themselves.
  dispatch_block_cancel(cancelled);
}

void ImplApplication::executeOnMainThread(std::function<void()> fn) {
  // An empty function would raise bad_function_call on the main queue, where
  // nothing catches it; there is nothing to run, so nothing is queued.
  if (!fn) return;
  dispatch_async(dispatch_get_main_queue(), [fn = std::move(fn)] { fn(); });
}

void ImplApplication::postCommandExecuteEvent(int command) {
  if (command != COMMAND_QUIT) return;
  NSApplication::sharedApplication()->performSelector_withObject_afterDelay(foundation::SEL(&NSApplication::terminate),
                                                                            nullptr, 0);
}

} // namespace QZ::UIA::DETAIL
