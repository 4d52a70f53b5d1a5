// Asynchronous events: the registry and the notification receiver that hops
// to the main thread.

#include "macos/src/Event/AsyncNotification_UIA_MACOS.h"

#include <uia/AsyncEventTarget.h>

#include "corefoundation/CFRunLoop.h"
#include "foundation/NSNotificationCenter.h"
#include "foundation/NSThread.h"
#include "libsystem/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace QZ::UIA;
using namespace std::chrono_literals;
// Only a guard against a hang: runs end as soon as their condition holds.
constexpr auto kLimit = 3000s;
namespace cf = corefoundation;
using foundation::NSNotificationCenter;
using foundation::NSString;

namespace {

class Receiver : public EventTarget {
public:
  bool onEvent(unsigned id, EventData* data) override {
    m_last = id;
    m_withData = data != nullptr;
    m_onMain = foundation::NSThread::isMainThread();
    ++m_count;
    return m_handles;
  }
  std::atomic<int> m_count{0};
  unsigned m_last = 0;
  bool m_withData = false;
  std::atomic<bool> m_onMain{false};
  bool m_handles = true;
};

// Posts one event the way a sender hands it over: the payload's one
// reference goes to the receiver. Answers the payload, retained once more for
// the test to watch.
ComOrreryLabsAsyncNotification* post(unsigned code, unsigned dest) {
  foundation::NSAutoreleasePool pool;
  auto* payload = (new ComOrreryLabsAsyncNotification())->initWithCode_andDest(code, dest);
  payload->retain();
  NSString* name = NSString::stringWithUTF8String("ComOrreryLabsAsyncNotificationDispatcherNotification");
  NSNotificationCenter::defaultCenter()->postNotificationName_object(name, payload);
  return payload;
}

class AsyncEventTest : public ::testing::Test {
protected:
  void SetUp() override {
    m_scale = libsystem::clock::timeScale();
    libsystem::clock::setTimeScale(100);
  }
  void TearDown() override {
    AsyncEventTargetImpl::deInit();
    cf::testing::runUntilIdle();
    libsystem::clock::setTimeScale(m_scale);
  }
  double m_scale = 1;
};

} // namespace

TEST_F(AsyncEventTest, RegistryDeliversToKnownDestinationsOnly) {
  Receiver r;
  EXPECT_FALSE(AsyncEventTargetImpl::dispatchEvent(7, 1)); // no registry yet
  EXPECT_EQ(AsyncEventTargetImpl::registerTarget(&r), 0u);
  ASSERT_TRUE(AsyncEventTargetImpl::init(true));
  unsigned id = AsyncEventTargetImpl::registerTarget(&r);
  EXPECT_NE(id, 0u);
  EXPECT_FALSE(AsyncEventTargetImpl::dispatchEvent(7, id + 1));
  EXPECT_TRUE(AsyncEventTargetImpl::dispatchEvent(7, id));
  EXPECT_EQ(r.m_last, 7u);
  EXPECT_TRUE(r.m_withData); // an empty record, not null
  r.m_handles = false;
  EXPECT_FALSE(AsyncEventTargetImpl::dispatchEvent(8, id));
  AsyncEventTargetImpl::unregisterTarget(id);
  EXPECT_FALSE(AsyncEventTargetImpl::dispatchEvent(7, id));
  // A second init starts from an empty registry.
  id = AsyncEventTargetImpl::registerTarget(&r);
  ASSERT_TRUE(AsyncEventTargetImpl::init(true));
  EXPECT_FALSE(AsyncEventTargetImpl::dispatchEvent(7, id));
}

TEST_F(AsyncEventTest, WorkerPostsReachTheTargetOnTheMainThreadLater) {
  ASSERT_TRUE(AsyncEventTargetImpl::init(false));
  Receiver r;
  unsigned id = AsyncEventTargetImpl::registerTarget(&r);
  ComOrreryLabsAsyncNotification* payload = nullptr;
  std::thread([&] { payload = post(42, id); }).join(); // the poster does not wait
  EXPECT_EQ(r.m_count, 0);
  ASSERT_TRUE(cf::testing::runUntil([&] { return r.m_count == 1; }, kLimit));
  EXPECT_EQ(r.m_last, 42u);
  EXPECT_TRUE(r.m_onMain);
  EXPECT_EQ(payload->retainCount(), 1u); // the receiver let go of its reference
  payload->release();

  // Posted on the main thread: delivered at once.
  payload = post(43, id);
  EXPECT_EQ(r.m_count, 2);
  payload->release();
}

TEST_F(AsyncEventTest, NothingIsDeliveredOutsideTheReceiversLifetime) {
  Receiver r;
  ASSERT_TRUE(AsyncEventTargetImpl::init(true)); // registry without the receiver
  unsigned id = AsyncEventTargetImpl::registerTarget(&r);
  ComOrreryLabsAsyncNotification* before = post(1, id);
  EXPECT_EQ(before->retainCount(), 2u); // nobody took it over
  before->release();
  before->release();

  ASSERT_TRUE(AsyncEventTargetImpl::init(false));
  id = AsyncEventTargetImpl::registerTarget(&r);
  ComOrreryLabsAsyncNotification* unknown = nullptr;
  ComOrreryLabsAsyncNotification* late = nullptr;
  std::thread([&] {
    unknown = post(2, id + 100);
    late = post(3, id); // queued for the main thread, then the receiver stops
  }).join();
  AsyncEventTargetImpl::deInitPlatform();
  cf::testing::runUntilIdle();
  EXPECT_EQ(r.m_count, 0);
  EXPECT_EQ(unknown->retainCount(), 1u);
  EXPECT_EQ(late->retainCount(), 1u);
  unknown->release();
  late->release();
  ComOrreryLabsAsyncNotification* after = post(4, id);
  EXPECT_EQ(after->retainCount(), 2u);
  after->release();
  after->release();
  EXPECT_EQ(r.m_count, 0);
}
