/*
 * Keeps the list of display-change callbacks and the handler that carries out cursor warps, and
 * passes events on to them. One mutex guards both. Calls out of this code run on copies after the
 * lock is released, so a callback may itself register or remove callbacks without deadlocking.
 */
#include "coregraphics/CGDisplayConfiguration.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace coregraphics {

namespace {
struct Registration {
  CGDisplayReconfigurationCallBack callback;
  void* userInfo;
  // A registration is identified by function and userInfo together, so one function can be
  // registered for several objects.
  bool operator==(const Registration& o) const { return callback == o.callback && userInfo == o.userInfo; }
};
// Made on first use (handlers may be installed while the program loads)
// and never destroyed: a callback may be removed by the exit handlers, after
// every static destructor has run.
struct State {
  std::mutex mutex;
  std::vector<Registration> callbacks;
  std::function<void(CGPoint)> warp;
};
State& state() {
  // Initialization of a function-local static is thread-safe, so the first calls may come from
  // several threads.
  static State* s = new State(); // lives for the process
  return *s;
}
} // namespace

CGError CGDisplayRegisterReconfigurationCallback(CGDisplayReconfigurationCallBack callback, void* userInfo) {
  if (!callback) return kCGErrorIllegalArgument;
  std::lock_guard<std::mutex> lock(state().mutex);
  Registration r{callback, userInfo};
  // Registering the same pair again succeeds but adds nothing, so a single removal is enough.
  if (std::find(state().callbacks.begin(), state().callbacks.end(), r) == state().callbacks.end()) state().callbacks.push_back(r);
  return kCGErrorSuccess;
}

CGError CGDisplayRemoveReconfigurationCallback(CGDisplayReconfigurationCallBack callback, void* userInfo) {
  std::lock_guard<std::mutex> lock(state().mutex);
  auto it = std::find(state().callbacks.begin(), state().callbacks.end(), Registration{callback, userInfo});
  if (it == state().callbacks.end()) return kCGErrorIllegalArgument;
  state().callbacks.erase(it);
  return kCGErrorSuccess;
}

CGError CGWarpMouseCursorPosition(CGPoint p) {
  std::function<void(CGPoint)> warp;
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    warp = state().warp;
  }
  // Without a handler the call still reports success and moves nothing.
  if (warp) warp(p);
  return kCGErrorSuccess;
}

namespace DETAIL {

void CGDisplayReconfigured(CGDirectDisplayID display, CGDisplayChangeSummaryFlags flags) {
  std::vector<Registration> list;
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    // The round uses this snapshot: a callback removed meanwhile is still called, so its userInfo
    // must stay valid until the round ends, and one added meanwhile waits for the next.
    list = state().callbacks;
  }
  for (const Registration& r : list) r.callback(display, flags, r.userInfo);
}

int CGDisplayReconfigurationCallbackCount() {
  std::lock_guard<std::mutex> lock(state().mutex);
  return static_cast<int>(state().callbacks.size());
}

void CGSetWarpHandler(std::function<void(CGPoint)> handler) {
  std::lock_guard<std::mutex> lock(state().mutex);
  // An empty function turns warping off.
  state().warp = std::move(handler);
}

} // namespace DETAIL

} // namespace coregraphics
