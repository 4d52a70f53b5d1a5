#include "libsystem/Clock.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace libsystem {
namespace clock {
namespace {

struct Waiter {
  std::thread::id thread;
  time_point deadline;
  std::function<void()> wake; // empty for the clock's own sleeps
  std::function<bool()> woken; // woken by other means (optional)
};

struct State {
  std::mutex mutex;
  // scaled = scaledBase + (real - realBase) * scale
  std::chrono::steady_clock::time_point realBase = std::chrono::steady_clock::now();
  duration scaledBase{0};
  std::atomic<double> scale{1.0};
  // Holds on the scaled line: while above 0 it stands at scaledBase.
  int holds = 0;

  // The manual face: the time, the threads that use the clock and the
  // waits on it. The clock's own sleeps wait on cv.
  std::atomic<bool> manual{false};
  duration manualNow{0};
  std::set<std::thread::id> users;
  int announced = 0; // users started but not arrived yet
  std::map<std::uint64_t, Waiter> waiters;
  std::uint64_t nextWaiter = 1;
  int delivering = 0; // wake calls in progress, outside the lock
  std::condition_variable cv;

  State() {
    scaledBase = std::chrono::duration_cast<duration>(realBase.time_since_epoch());
  }
};

// Never destroyed: detached threads (the bus's timer) may still use the
// clock, or leave it, while the process exits.
State& state() {
  static State* s = new State;
  return *s;
}

duration scaledAt(State& s, std::chrono::steady_clock::time_point real) {
  if (s.holds > 0) return s.scaledBase;
  auto elapsed = std::chrono::duration_cast<duration>(real - s.realBase);
  return s.scaledBase + duration(static_cast<duration::rep>(
                            static_cast<double>(elapsed.count()) * s.scale.load()));
}

// The real span of a span of the scaled line at the present scale.
duration realSpan(const State& s, duration scaled) {
  return duration(static_cast<duration::rep>(static_cast<double>(scaled.count()) / s.scale.load()));
}

// The longest real wait a scaled sleep takes at once: far deadlines (up to
// kNever) are slept in slices, never added to the real clock whole.
constexpr duration kLongestRealSlice = std::chrono::hours(1);

// How the calling thread takes part in the manual clock: -1 as it waits
// (a user from its first wait), 0 never a user, 1 a user.
thread_local int t_participation = -1;

// Wake calls collected under the lock and made after it, so that a wake may
// meet locks its waiter holds.
using Wakes = std::vector<std::function<void()>>;

void collectDueLocked(State& s, Wakes& wakes) {
  for (auto& [id, w] : s.waiters)
    if (w.wake && w.deadline.time_since_epoch() <= s.manualNow) wakes.push_back(w.wake);
  s.cv.notify_all();
}

// With every user waiting, time jumps to the earliest wake-up.
void jumpIfAllWaitLocked(State& s, Wakes& wakes) {
  if (!s.manual || s.waiters.empty() || s.announced > 0) return;
  // A wait that is due, or woken by other means, is about to run.
  auto stillWaits = [&](const Waiter& w) {
    return w.deadline.time_since_epoch() > s.manualNow && !(w.woken && w.woken());
  };
  for (const auto& user : s.users) {
    bool waits = std::any_of(s.waiters.begin(), s.waiters.end(),
                             [&](const auto& w) { return w.second.thread == user && stillWaits(w.second); });
    if (!waits) return;
  }
  time_point earliest = kNever;
  for (const auto& [id, w] : s.waiters) earliest = std::min(earliest, w.deadline);
  if (earliest == kNever) return;
  if (earliest.time_since_epoch() > s.manualNow) s.manualNow = earliest.time_since_epoch();
  collectDueLocked(s, wakes);
}

void deliver(State& s, std::unique_lock<std::mutex>& lock, Wakes& wakes) {
  if (wakes.empty()) return;
  ++s.delivering;
  lock.unlock();
  for (auto& w : wakes) w();
  lock.lock();
  if (--s.delivering == 0) s.cv.notify_all();
}

// A thread that has used the manual clock stops being a user when it ends.
struct AutoUser {
  ~AutoUser() {
    State& s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    if (!s.users.erase(std::this_thread::get_id())) return;
    Wakes wakes;
    jumpIfAllWaitLocked(s, wakes);
    deliver(s, lock, wakes);
  }
};
thread_local AutoUser t_autoUser;

void becomeUserLocked(State& s) {
  if (t_participation == 0) return;
  (void)&t_autoUser; // made on this thread, to leave with it
  s.users.insert(std::this_thread::get_id());
}

std::uint64_t addWaiterLocked(State& s, time_point deadline, std::function<void()> wake,
                              std::function<bool()> woken = {}) {
  becomeUserLocked(s);
  const std::uint64_t id = s.nextWaiter++;
  s.waiters.emplace(id, Waiter{std::this_thread::get_id(), deadline, std::move(wake), std::move(woken)});
  return id;
}

time_point nowLocked(State& s) {
  if (s.manual) return time_point(s.manualNow);
  return time_point(scaledAt(s, std::chrono::steady_clock::now()));
}

} // namespace

time_point now() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return nowLocked(s);
}

std::uint64_t nowMs() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count());
}

duration toReal(duration scaled) {
  if (state().manual) return scaled; // no real time corresponds: the nominal span
  return realSpan(state(), scaled);
}

duration fromReal(duration real) {
  if (state().manual) return real;
  double sc = state().scale.load();
  return duration(static_cast<duration::rep>(static_cast<double>(real.count()) * sc));
}

void sleepUntil(time_point t) {
  State& s = state();
  std::unique_lock<std::mutex> lock(s.mutex);
  if (s.manual) {
    const std::uint64_t id = addWaiterLocked(s, t, nullptr);
    Wakes wakes;
    jumpIfAllWaitLocked(s, wakes);
    deliver(s, lock, wakes);
    s.cv.wait(lock, [&] { return !s.manual || s.manualNow >= t.time_since_epoch(); });
    s.waiters.erase(id);
    if (s.manual) return;
  }
  // Scaled real time (also the rest of a manual wait when the face ended).
  // The sleep looks at the line again when woken: a hold or a new scale
  // changes how much real time is left.
  for (;;) {
    const duration left = t.time_since_epoch() - scaledAt(s, std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    if (s.holds > 0) {
      s.cv.wait(lock);
      continue;
    }
    s.cv.wait_for(lock, std::min<duration>(realSpan(s, left), kLongestRealSlice));
  }
}

void sleepFor(duration d) {
  if (d.count() <= 0) return;
  sleepUntil(now() + d);
}

double timeScale() { return state().scale.load(); }

std::optional<double> parseTimeScale(std::string_view text) {
  // Digits, then at most one point followed by digits: no sign, exponent,
  // hexadecimal, spaces or words, which strtod would take in part.
  std::size_t digits = 0, point = std::string_view::npos;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.' && point == std::string_view::npos && i > 0) {
      point = i;
    } else {
      return std::nullopt;
    }
  }
  if (digits == 0 || (point != std::string_view::npos && point + 1 == text.size())) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (!(value >= kMinTimeScale && value <= kMaxTimeScale)) return std::nullopt;
  return value;
}

void setTimeScale(double scale) {
  if (!(scale > 0) || !std::isfinite(scale) || scale > kMaxTimeScale) return;
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.manual) {
    auto real = std::chrono::steady_clock::now();
    s.scaledBase = scaledAt(s, real);
    s.realBase = real;
  }
  s.scale = scale;
  s.cv.notify_all(); // scaled sleeps plan again with the new scale
}

bool isManual() { return state().manual; }

void holdTime() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.holds == 0) {
    const auto real = std::chrono::steady_clock::now();
    s.scaledBase = scaledAt(s, real);
    s.realBase = real;
  }
  ++s.holds;
}

void releaseTime() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.holds == 0 || --s.holds > 0) return;
  s.realBase = std::chrono::steady_clock::now(); // the line goes on from where it stood
  s.cv.notify_all();
}

void announceUser() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.manual) ++s.announced;
}

void arriveAsUser() {
  State& s = state();
  std::unique_lock<std::mutex> lock(s.mutex);
  if (!s.manual || s.announced == 0) return;
  --s.announced;
  becomeUserLocked(s);
}

void withdrawUser() {
  State& s = state();
  std::unique_lock<std::mutex> lock(s.mutex);
  if (!s.manual || s.announced == 0) return;
  --s.announced;
  Wakes wakes;
  jumpIfAllWaitLocked(s, wakes);
  deliver(s, lock, wakes);
}

ManualClock::ManualClock() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.manualNow = scaledAt(s, std::chrono::steady_clock::now());
  s.users.clear();
  s.announced = 0;
  if (t_participation != 0) s.users.insert(std::this_thread::get_id());
  s.manual = true;
}

ManualClock::~ManualClock() {
  State& s = state();
  std::unique_lock<std::mutex> lock(s.mutex);
  s.realBase = std::chrono::steady_clock::now();
  s.scaledBase = s.manualNow;
  s.manual = false;
  s.users.clear();
  // Every wait looks at the clock again, now in scaled real time.
  Wakes wakes;
  for (auto& [id, w] : s.waiters)
    if (w.wake) wakes.push_back(w.wake);
  s.cv.notify_all();
  deliver(s, lock, wakes);
}

void ManualClock::advance(duration d) {
  State& s = state();
  std::unique_lock<std::mutex> lock(s.mutex);
  if (!s.manual || d.count() <= 0) return;
  s.manualNow += d;
  Wakes wakes;
  collectDueLocked(s, wakes);
  deliver(s, lock, wakes);
}

std::size_t ManualClock::waiting() const {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  std::set<std::thread::id> threads;
  for (const auto& [id, w] : s.waiters) threads.insert(w.thread);
  return threads.size();
}

Participation::Participation(bool uses) : m_saved(t_participation), m_wasUser(false) {
  State& s = state();
  std::unique_lock<std::mutex> lock(s.mutex);
  m_wasUser = s.manual && s.users.count(std::this_thread::get_id()) > 0;
  t_participation = uses ? 1 : 0;
  Wakes wakes;
  if (uses) {
    if (s.manual) becomeUserLocked(s);
  } else {
    s.users.erase(std::this_thread::get_id());
    jumpIfAllWaitLocked(s, wakes);
  }
  deliver(s, lock, wakes);
}

Participation::~Participation() {
  State& s = state();
  std::unique_lock<std::mutex> lock(s.mutex);
  const bool wasUser = t_participation == 1;
  t_participation = m_saved;
  Wakes wakes;
  if (wasUser && m_saved != 1 && !m_wasUser) {
    s.users.erase(std::this_thread::get_id());
    jumpIfAllWaitLocked(s, wakes);
  } else if (m_wasUser && s.manual) {
    becomeUserLocked(s);
  }
  deliver(s, lock, wakes);
}

Wait::Wait(time_point deadline, std::function<void()> wake, std::function<bool()> woken)
    : m_deadline(deadline), m_id(0) {
  State& s = state();
  std::unique_lock<std::mutex> lock(s.mutex);
  if (!s.manual) return;
  m_id = addWaiterLocked(s, deadline, std::move(wake), std::move(woken));
  Wakes wakes;
  jumpIfAllWaitLocked(s, wakes);
  deliver(s, lock, wakes);
}

Wait::~Wait() {
  if (m_id == 0) return;
  State& s = state();
  std::unique_lock<std::mutex> lock(s.mutex);
  s.waiters.erase(m_id);
  // A wake of this wait may be under way on another thread: let it finish.
  s.cv.wait(lock, [&] { return s.delivering == 0; });
}

duration Wait::realTimeout() const {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  const duration left = m_deadline == kNever ? duration::max() : m_deadline.time_since_epoch() - nowLocked(s).time_since_epoch();
  if (left.count() <= 0) return duration::zero();
  // A slice: on the manual face the wake usually comes first; under a hold
  // the waiter looks again until the line moves.
  if (s.manual || s.holds > 0) return std::chrono::milliseconds(5);
  if (left == duration::max()) return left;
  return realSpan(s, left);
}

} // namespace clock

std::uint64_t mach_absolute_time() {
  return static_cast<std::uint64_t>(clock::now().time_since_epoch().count());
}

kern_return_t mach_timebase_info(mach_timebase_info_t info) {
  if (info) {
    info->numer = 1;
    info->denom = 1;
  }
  return KERN_SUCCESS;
}

} // namespace libsystem
