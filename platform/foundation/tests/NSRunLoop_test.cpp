/*
 * Tests timers, delayed and cross-thread messages, notifications and autorelease pools on the run
 * loop itself, which the tests turn by hand with runUntil and runUntilIdle. The fixture changes
 * the time scale and compares the number of live objects before and after a test, so a test has to
 * balance the references it takes. Target records what it is sent, and its m_gone flag lets a test
 * learn of its end without touching the object.
 */
#include "foundation/NSNotificationCenter.h"
#include "foundation/NSRunLoop.h"
#include "foundation/NSThread.h"
#include "foundation/NSTimer.h"

#include "libsystem/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace foundation;
using namespace std::chrono_literals;
// Only a guard against a hang: runs end as soon as their condition holds.
constexpr auto kLimit = 3000s;
namespace cf = corefoundation;

namespace {

class RunLoopObjectsTest : public ::testing::Test {
protected:
  void SetUp() override {
    m_scale = libsystem::clock::timeScale();
    libsystem::clock::setTimeScale(50);
    NSRunLoop::mainRunLoop(); // singletons that live for the process
    NSNotificationCenter::defaultCenter();
    cf::testing::runUntilIdle();
    // Counted once the singletons exist and pending work is done; a singleton first made inside a
    // test would look like a leak.
    m_live = NSObject::liveObjectCount();
  }
  void TearDown() override {
    // Work still queued can hold references, so it has to run before the count is compared.
    cf::testing::runUntilIdle();
    // The scale is not part of the fixture and would carry over into later tests.
    libsystem::clock::setTimeScale(m_scale);
    EXPECT_EQ(NSObject::liveObjectCount(), m_live) << "objects leaked";
  }
  double m_scale = 1;
  long m_live = 0;
};

// Counts what it is sent; tells when it goes.
class Target : public NSObject {
public:
  explicit Target(std::vector<std::string>* log = nullptr) : m_log(log) {}
  void onTimer(NSTimer* t) {
    ++m_ticks;
    m_lastTimer = t;
    // An m_stopAfter of 0 means the timer is never stopped from here.
    if (m_stopAfter && m_ticks >= m_stopAfter) t->invalidate();
  }
  void ping(NSObject* arg) {
    ++m_pings;
    // Kept without a retain: good for comparing addresses, not for use after the call.
    m_lastArg = arg;
    m_onMain = NSThread::isMainThread();
  }
  void onNote(NSNotification* n) {
    if (m_log) m_log->push_back(m_name + ":" + n->name()->UTF8String());
    if (m_removeOther) NSNotificationCenter::defaultCenter()->removeObserver(m_removeOther);
  }
  void dealloc() override {
    // Points to a variable of the test, which must outlive this object. It is written before the
    // base dealloc, while the members can still be read.
    if (m_gone) *m_gone = true;
    NSObject::dealloc();
  }
  std::vector<std::string>* m_log;
  std::string m_name;
  NSObject* m_removeOther = nullptr;
  int m_ticks = 0, m_stopAfter = 0, m_pings = 0;
  NSTimer* m_lastTimer = nullptr;
  NSObject* m_lastArg = nullptr;
  std::atomic<bool> m_onMain{false};
  bool* m_gone = nullptr;
};

// Shares no class with Target but NSObject, which makes it a receiver that Target's selectors must
// refuse; elsewhere it serves as a plain argument or sender.
class Other : public NSObject {
public:
  void unrelated() {}
};

} // namespace

TEST_F(RunLoopObjectsTest, SelectorsSendOnlyToTheirClass) {
  auto* t = new Target();
  auto* o = new Other();
  SEL ping(&Target::ping);
  EXPECT_TRUE(t->respondsToSelector(ping));
  EXPECT_FALSE(o->respondsToSelector(ping));
  // send returns whether the message was delivered; a receiver of the wrong class is refused
  // rather than called.
  EXPECT_FALSE(ping.send(o, t));
  EXPECT_TRUE(ping.send(t, o)); // any NSObject is accepted as the argument
  EXPECT_EQ(t->m_lastArg, o);
  EXPECT_FALSE(SEL(&Target::onTimer).send(t, o)); // the argument must be an NSTimer
  // Still 0, so the refused message did not reach onTimer.
  EXPECT_EQ(t->m_ticks, 0);
  EXPECT_FALSE(SEL().send(t));
  t->release();
  o->release();
}

TEST_F(RunLoopObjectsTest, TimersSendToTheirTargetAndLetGoWhenInvalidated) {
  bool gone = false;
  auto* target = new Target();
  target->m_gone = &gone;
  // The third tick invalidates the timer from within its own callback. sendMessage holds the
  // target during that call, so the target goes after onTimer has returned.
  target->m_stopAfter = 3;
  NSTimer* t = NSTimer::timerWithTimeInterval_target_selector_userInfo_repeats(0.005, target, &Target::onTimer,
                                                                               nullptr, YES);
  NSRunLoop::currentRunLoop()->addTimer_forMode(t, NSDefaultRunLoopMode);
  target->release(); // the timer keeps it
  EXPECT_FALSE(gone);
  // The test holds no reference to either object by now, so it watches the flag alone.
  ASSERT_TRUE(cf::testing::runUntil([&] { return gone; }, kLimit));
  // Gone with the timer: the run loop let go of the invalidated timer, the
  // timer of its target, and the end of the turn drained the pool.
}

TEST_F(RunLoopObjectsTest, CommonModeTimersKeepRunningInTrackingAndModalRuns) {
  auto* target = new Target();
  auto* onlyDefault = new Target();
  NSRunLoop* rl = NSRunLoop::mainRunLoop();
  NSTimer* common = NSTimer::timerWithTimeInterval_target_selector_userInfo_repeats(0.002, target, &Target::onTimer,
                                                                                    nullptr, YES);
  NSTimer* plain = NSTimer::timerWithTimeInterval_target_selector_userInfo_repeats(0.001, onlyDefault,
                                                                                   &Target::onTimer, nullptr, NO);
  rl->addTimer_forMode(common, NSRunLoopCommonModes);
  rl->addTimer_forMode(plain, NSDefaultRunLoopMode);
  // The run loop lets go of a timer once it is invalid, and the test still asks both timers
  // questions after that, so it takes references of its own.
  common->retain();
  plain->retain();
  for (NSRunLoopMode mode : {NSEventTrackingRunLoopMode, NSModalPanelRunLoopMode}) {
    // Counting from the present value makes each of the two modes deliver two ticks by itself.
    int before = target->m_ticks;
    cf::testing::runUntil([&] { return target->m_ticks >= before + 2; }, kLimit, DETAIL::toCFMode(mode));
    EXPECT_GE(target->m_ticks, before + 2);
  }
  // At least four ticks 0.002 s apart have gone by, so the one-shot's 0.001 s is long over; the
  // mode alone has held it back.
  EXPECT_EQ(onlyDefault->m_ticks, 0);
  EXPECT_TRUE(plain->isValid());
  cf::testing::runUntil([&] { return onlyDefault->m_ticks == 1; }, kLimit);
  EXPECT_FALSE(plain->isValid());
  EXPECT_EQ(onlyDefault->m_lastTimer, plain);
  // A repeating timer does not end by itself; left valid, it would stay in the loop with its
  // target and fail the leak check.
  common->invalidate();
  common->release();
  plain->release();
  target->release();
  onlyDefault->release();
}

TEST_F(RunLoopObjectsTest, DelayedMessagesHoldTheirReceiverAndWaitForTheDefaultMode) {
  bool gone = false;
  auto* target = new Target();
  target->m_gone = &gone;
  auto* arg = new Other();
  // A delay of 0 still queues the message for a later turn of the loop.
  target->performSelector_withObject_afterDelay(&Target::ping, arg, 0);
  target->release();
  arg->release();
  // Both of the test's references are gone, so the pending message is what keeps the target alive.
  EXPECT_FALSE(gone);
  EXPECT_EQ(target->m_pings, 0); // never inside the call
  cf::testing::runUntilIdle(DETAIL::toCFMode(NSModalPanelRunLoopMode));
  EXPECT_EQ(target->m_pings, 0); // default mode only
  // Without this the target would go with the delivered message, and its counters could not be
  // read below.
  target->retain();
  cf::testing::runUntilIdle();
  EXPECT_EQ(target->m_pings, 1);
  // The argument may be gone already; just its address is compared.
  EXPECT_EQ(target->m_lastArg, arg);
  target->release();
  // The message has dropped its hold too, so the release above was the last.
  EXPECT_TRUE(gone);
}

TEST_F(RunLoopObjectsTest, MessagesFromOtherThreadsArriveOnTheMainThread) {
  auto* target = new Target();
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    // With NO the call returns without waiting for delivery; the YES call below blocks the worker
    // until the main thread has run the message.
    target->performSelectorOnMainThread_withObject_waitUntilDone(&Target::ping, nullptr, NO);
    returned = true;
    target->performSelectorOnMainThread_withObject_waitUntilDone(&Target::ping, nullptr, YES);
  });
  // The loop has to turn before the join: the worker's second call waits for this thread, so
  // joining first would leave each waiting for the other.
  ASSERT_TRUE(cf::testing::runUntil([&] { return target->m_pings == 2; }, kLimit));
  worker.join();
  EXPECT_TRUE(returned);
  EXPECT_TRUE(target->m_onMain);
  // Here the caller is the thread that would deliver the message, so queueing it and waiting would
  // never end; it is sent directly.
  target->performSelectorOnMainThread_withObject_waitUntilDone(&Target::ping, nullptr, YES);
  EXPECT_EQ(target->m_pings, 3); // on the main thread with wait: at once
  target->release();
}

TEST_F(RunLoopObjectsTest, NotificationsReachMatchingObserversInOrder) {
  std::vector<std::string> log;
  auto* a = new Target(&log);
  auto* b = new Target(&log);
  auto* c = new Target(&log);
  a->m_name = "a";
  b->m_name = "b";
  c->m_name = "c";
  auto* sender = new Other();
  NSString* ping = NSString::stringWithUTF8String("Ping");
  NSString* pong = NSString::stringWithUTF8String("Pong");
  NSNotificationCenter* nc = NSNotificationCenter::defaultCenter();
  nc->addObserver_selector_name_object(a, &Target::onNote, ping, nullptr);
  // A null name matches any name and a null object any sender: a and c want "Ping" from anyone, b
  // wants everything from this sender.
  nc->addObserver_selector_name_object(b, &Target::onNote, nullptr, sender);
  nc->addObserver_selector_name_object(c, &Target::onNote, ping, nullptr);
  nc->postNotificationName_object(ping, sender);
  nc->postNotificationName_object(pong, nullptr); // b wants the sender's only
  nc->postNotificationName_object(pong, sender);
  // The first post reaches all three in the order they were added, the second nobody, the third b
  // alone.
  EXPECT_EQ(log, (std::vector<std::string>{"a:Ping", "b:Ping", "c:Ping", "b:Pong"}));

  log.clear();
  a->m_removeOther = c; // an observer removed during delivery is not called
  // The log is read right after the join with no turn of the loop between, so delivery must take
  // place inside the post, on the posting thread. b is silent because the post has no sender.
  std::thread([&] { nc->postNotificationName_object(ping, nullptr); }).join();
  EXPECT_EQ(log, (std::vector<std::string>{"a:Ping"}));
  // c needs no removal here, since a took it out during the last delivery.
  nc->removeObserver(a);
  nc->removeObserver(b);
  log.clear();
  nc->postNotificationName_object(ping, sender);
  EXPECT_TRUE(log.empty());
  for (NSObject* o : std::initializer_list<NSObject*>{a, b, c, sender}) o->release();
}

TEST_F(RunLoopObjectsTest, EachRunDrainsItsOwnPoolOncePerTurn) {
  bool outerGone = false, innerGone = false, outerSeenAfterNested = false;
  // The outer callout autoreleases an object, then runs a nested modal turn
  // that autoreleases another: the nested turn drains only its own.
  cf::CFRunLoopPerformBlock(cf::CFRunLoopGetMain(), cf::kCFRunLoopDefaultMode, [&] {
    auto* kept = new Target();
    kept->m_gone = &outerGone;
    // Goes into the pool of the outer turn, which stays open until this block has returned.
    kept->autorelease();
    cf::CFRunLoopPerformBlock(cf::CFRunLoopGetMain(), DETAIL::toCFMode(NSModalPanelRunLoopMode), [&] {
      auto* temp = new Target();
      temp->m_gone = &innerGone;
      temp->autorelease();
    });
    // The block queued above is for the modal mode and runs in here, so temp lands in the nested
    // turn's pool and goes when that turn ends.
    cf::testing::runUntilIdle(DETAIL::toCFMode(NSModalPanelRunLoopMode));
    // Has to be read inside the outer block: once its turn ends, kept is gone as well and the two
    // pools could no longer be told apart.
    outerSeenAfterNested = !outerGone && innerGone;
  });
  cf::testing::runUntilIdle();
  EXPECT_TRUE(outerSeenAfterNested);
  EXPECT_TRUE(outerGone);
}
