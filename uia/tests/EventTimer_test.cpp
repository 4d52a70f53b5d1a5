// The master tick through real runs of the main loop: rounding, priorities,
// killing timers from inside timer events, the tick source's life cycle.

#include "macos/src/Event/EventTimerBridge_UIA_MACOS.h"

#include <uia/EventIds.h>
#include <uia/EventTimer.h>

#include "corefoundation/CFRunLoop.h"
#include "foundation/NSRunLoop.h"
#include "libsystem/Clock.h"

#include <gtest/gtest.h>

#include <limits>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

using namespace QZ::UIA;
using namespace std::chrono_literals;
// Only a guard against a hang: runs end as soon as their condition holds.
constexpr auto kLimit = 3000s;
namespace cf = corefoundation;

namespace {

// A target whose timer events run a function.
class Ticked : public EventTarget {
public:
  explicit Ticked(std::function<void(const TimerEventData&)> fn = {}) : m_fn(std::move(fn)) {}
  bool onEvent(unsigned id, EventData* data) override {
    if (id != EVENT_TIMER) return false;
    ++m_events;
    if (m_fn) m_fn(*fromEventData<TimerEventData>(data));
    return true;
  }
  std::function<void(const TimerEventData&)> m_fn;
  int m_events = 0;
};

class EventTimerTest : public ::testing::Test {
protected:
  void SetUp() override {
    m_clock.emplace(); // the ticks come from wake-up to wake-up, at any machine speed
    m_manager = std::make_unique<EventTimerManager>();
  }
  void TearDown() override {
    m_manager.reset();
    EXPECT_EQ(EventTimerManager::getSingleton(), nullptr);
    cf::testing::runUntilIdle();
    m_clock.reset();
  }
  // Runs the main loop until the condition holds (a generous limit of scaled
  // time guards against a tick source that never ticks).
  static bool runUntil(const std::function<bool()>& done, cf::CFRunLoopMode mode = nullptr) {
    return cf::testing::runUntil(done, kLimit, mode);
  }
  ComOrreryLabsCocoaNSTimerCallback* timerObject() const {
    return static_cast<EventTimerManagerMacosBridge*>(m_manager->bridge())->timerObject();
  }

  std::optional<libsystem::clock::ManualClock> m_clock;
  std::unique_ptr<EventTimerManager> m_manager;
};

} // namespace

TEST_F(EventTimerTest, IntervalsRoundToWholeMasterPeriods) {
  const std::vector<std::pair<int, int>> cases = {{-5, 40}, {0, 40},  {1, 40},  {40, 40},  {60, 40},
                                                  {61, 80}, {79, 80}, {80, 80}, {100, 80}, {101, 120}};
  Ticked t;
  for (auto [asked, got] : cases) {
    HEventTimer h = t.setEventTimer(asked, 0);
    ASSERT_TRUE(h);
    EXPECT_EQ(h.node()->interval, got) << "asked " << asked;
    t.killEventTimer(h);
  }
  EXPECT_EQ(timerObject(), nullptr); // the last kill deinstalled the tick source
}

TEST_F(EventTimerTest, AHugeIntervalTicksWithoutOverflowAndDoesNotFireAtOnce) {
  Ticked huge, clock;
  HEventTimer h = huge.setEventTimer(std::numeric_limits<int>::max(), 0);
  ASSERT_TRUE(h);
  const int interval = h.node()->interval;
  EXPECT_GT(interval, 24 * 60 * 60 * 1000) << "stays longer than a day";
  EXPECT_EQ(interval % 40, 0) << "a whole number of master periods";
  clock.setEventTimer(40, 0);
  ASSERT_TRUE(runUntil([&] { return clock.m_events >= 5; }));
  EXPECT_EQ(huge.m_events, 0);
  huge.killEventTimer(h);
}

TEST_F(EventTimerTest, TicksServeHigherPrioritiesFirstAndEachAtItsInterval) {
  int tick = 0;
  std::vector<std::pair<int, char>> log;
  Ticked clock([&](const TimerEventData&) { ++tick; });
  Ticked low1([&](const TimerEventData&) { log.emplace_back(tick, 'a'); });
  Ticked high([&](const TimerEventData&) { log.emplace_back(tick, 'h'); });
  Ticked low2([&](const TimerEventData&) { log.emplace_back(tick, 'b'); });
  std::vector<TimerEventData> slow;
  Ticked every80([&](const TimerEventData& d) { slow.push_back(d); log.emplace_back(tick, 's'); });
  clock.setEventTimer(40, 100);
  low1.setEventTimer(40, 5);
  high.setEventTimer(40, 10);
  low2.setEventTimer(40, 5);
  HEventTimer h80 = every80.setEventTimer(80, 5);
  ASSERT_TRUE(runUntil([&] { return tick >= 4; }));
  std::vector<std::pair<int, char>> expected;
  for (int k = 1; k <= 4; ++k) {
    expected.insert(expected.end(), {{k, 'h'}, {k, 'a'}, {k, 'b'}});
    if (k % 2 == 0) expected.emplace_back(k, 's');
  }
  log.resize(std::min(log.size(), expected.size()));
  EXPECT_EQ(log, expected);
  ASSERT_FALSE(slow.empty());
  EXPECT_TRUE(slow.front().timer == h80);
  EXPECT_EQ(slow.front().interval, 80);
}

TEST_F(EventTimerTest, KillingTimersInsideTimerEventsIsSafe) {
  // a kills its own timer; b kills c's (later in the list) and tries d's
  // handle through itself (foreign: ignored).
  HEventTimer ha, hb, hc, hd;
  Ticked *pa = nullptr, *pc = nullptr;
  Ticked c, d;
  Ticked a([&](const TimerEventData& data) {
    EXPECT_TRUE(data.timer == ha);
    pa->killEventTimer(data.timer);
  });
  Ticked b([&](const TimerEventData&) {
    pc->killEventTimer(hc);
    b.killEventTimer(hd);
  });
  pa = &a;
  pc = &c;
  ha = a.setEventTimer(0, 4);
  hb = b.setEventTimer(0, 3);
  hc = c.setEventTimer(0, 2);
  hd = d.setEventTimer(0, 1);
  ASSERT_TRUE(runUntil([&] { return d.m_events >= 3; }));
  EXPECT_EQ(a.m_events, 1);
  EXPECT_EQ(c.m_events, 0);
  EXPECT_GE(b.m_events, 3);
  // Stale handles are refused without being followed (the sanitizer would
  // see a read of freed memory).
  a.killEventTimer(ha);
  c.killEventTimer(hc);
  b.killEventTimer(hb);
  d.killEventTimer(hd);
  EXPECT_FALSE(m_manager->hasSubscriptions());
  EXPECT_EQ(timerObject(), nullptr);
}

TEST_F(EventTimerTest, TheLastKillEndsTheTickSourceWithNoTimerPending) {
  foundation::NSTimer* pending = nullptr;
  Ticked only([&](const TimerEventData& data) {
    pending = timerObject()->timer; // armed before the subscribers ran
    pending->retain();
    only.killEventTimer(data.timer);
  });
  only.setEventTimer(40, 0);
  ComOrreryLabsCocoaNSTimerCallback* source = timerObject();
  ASSERT_NE(source, nullptr);
  EXPECT_FLOAT_EQ(source->interval, 0.04f);
  // A second install keeps the first timer and its period.
  m_manager->bridge()->install(std::chrono::milliseconds(500));
  EXPECT_EQ(timerObject(), source);
  EXPECT_FLOAT_EQ(source->interval, 0.04f);
  ASSERT_TRUE(runUntil([&] { return only.m_events == 1; }));
  EXPECT_EQ(timerObject(), nullptr);
  ASSERT_NE(pending, nullptr);
  EXPECT_FALSE(pending->isValid());
  pending->release();
  cf::testing::runFor(200ms);
  EXPECT_EQ(only.m_events, 1);
}

TEST_F(EventTimerTest, TheTickKeepsRunningInTrackingAndModalModes) {
  Ticked t;
  t.setEventTimer(40, 0);
  for (auto* mode : {foundation::NSEventTrackingRunLoopMode, foundation::NSModalPanelRunLoopMode}) {
    int before = t.m_events;
    EXPECT_TRUE(runUntil([&] { return t.m_events >= before + 2; }, foundation::DETAIL::toCFMode(mode)));
  }
}

TEST_F(EventTimerTest, MasterPeriodChangesOnlyWithoutSubscriptions) {
  Ticked t;
  m_manager->setMasterTimerTimeout(0);
  EXPECT_EQ(m_manager->getMasterTimerTimeout(), 40u);
  HEventTimer h = t.setEventTimer(100, 0);
  m_manager->setMasterTimerTimeout(20);
  EXPECT_EQ(m_manager->getMasterTimerTimeout(), 40u);
  t.killEventTimer(h);
  m_manager->setMasterTimerTimeout(0x80000000u); // would turn negative in the tick arithmetic
  EXPECT_EQ(m_manager->getMasterTimerTimeout(), 40u);
  m_manager->setMasterTimerTimeout(20);
  EXPECT_EQ(m_manager->getMasterTimerTimeout(), 20u);
  EXPECT_EQ(t.setEventTimer(31, 0).node()->interval, 40); // rounded to the new period
}

TEST_F(EventTimerTest, AThrowingTimerEventLeavesTheBookkeepingIntact) {
  int thrown = 0;
  Ticked bad([&](const TimerEventData&) {
    if (++thrown == 1) throw std::runtime_error("timer event failed");
  });
  Ticked after;
  HEventTimer h = bad.setEventTimer(40, 1);
  after.setEventTimer(40, 0);
  EXPECT_THROW(runUntil([&] { return false; }), std::runtime_error);
  EXPECT_EQ(h.node()->inCallback, 0);
  // The next tick was armed before the subscribers ran: ticking goes on.
  ASSERT_TRUE(runUntil([&] { return thrown >= 2 && after.m_events >= 1; }));
  bad.killEventTimer(h);
}

TEST_F(EventTimerTest, TargetsThatGoTakeTheirSubscriptionsAlong) {
  auto doomed = std::make_unique<Ticked>();
  Ticked survivor;
  Ticked killer([&](const TimerEventData&) { doomed.reset(); }); // goes while the tick runs
  killer.setEventTimer(40, 10);
  doomed->setEventTimer(40, 5);
  doomed->setEventTimer(80, 5);
  survivor.setEventTimer(40, 0);
  ASSERT_TRUE(runUntil([&] { return survivor.m_events >= 3; }));
  EXPECT_EQ(doomed, nullptr);
}

TEST_F(EventTimerTest, AManagerDestroyedByATimerEventEndsTheTickSafely) {
  Ticked other;
  Ticked t([&](const TimerEventData&) { m_manager.reset(); });
  t.setEventTimer(40, 1);
  other.setEventTimer(40, 0);
  ASSERT_TRUE(runUntil([&] { return !m_manager; }));
  EXPECT_EQ(other.m_events, 0);
  cf::testing::runFor(200ms);
  EXPECT_EQ(t.m_events, 1);
  EXPECT_FALSE(t.setEventTimer(40, 0)); // no manager: no timer
}
