/*
 * Checks how the workspace turns changes in the mount table into mount and unmount notifications.
 * A fake table stands in for the system's, and each test rewrites its text to plug a volume in or
 * out. The change is then noticed either by an explicit checkMounts() or by a watcher that runs
 * while someone observes. Notifications reach the observer through the workspace's own centre, by
 * way of the main run loop or a deliverer set by the test. The workspace is a shared object, so
 * each test must leave it with no observers and its default settings.
 */
#include "appkit/NSWorkspace.h"

#include "foundation/NSDictionary.h"
#include "foundation/NSNotification.h"

#include "corefoundation/CFRunLoop.h"
#include "libsystem/Mounts.h"
#include "libsystem/MountsTesting.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace appkit;

namespace {

// Records events as text such as "mount /media/STICK". The mutex guards the list and the thread
// flag, so a notification on another thread is recorded properly and can be reported as a failure.
class Observer : public NSObject {
public:
  void didMount(foundation::NSNotification* n) { record("mount", n); }
  void didUnmount(foundation::NSNotification* n) { record("unmount", n); }
  void record(const char* what, foundation::NSNotification* n) {
    std::lock_guard<std::mutex> lock(m_mutex);
    NSString* key = NSString::stringWithUTF8String("NSDevicePath");
    // A missing dictionary, a missing key or a value that isn't a string all give null, which is
    // recorded as "?" instead of crashing the test.
    auto* path = n->userInfo() ? dynamic_cast<NSString*>(n->userInfo()->objectForKey(key)) : nullptr;
    m_seen.push_back(std::string(what) + " " + (path ? path->UTF8String() : "?"));
    if (std::this_thread::get_id() != m_main) m_offMain = true;
    m_cv.notify_all();
  }
  // Waits for an event that is already on its way (bounded, not timed).
  bool waitFor(size_t count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::seconds(20), [&] { return m_seen.size() >= count; });
  }
  std::vector<std::string> seen() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_seen;
  }

  bool onMainThreadOnly() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_offMain;
  }

private:
  // Taken when the observer is built, so "main" here means the thread that runs the test.
  std::thread::id m_main = std::this_thread::get_id();
  bool m_offMain = false;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<std::string> m_seen;
};

class Workspace : public ::testing::Test {
protected:
  void SetUp() override {
    // The table holds just the root volume before it is installed, so the workspace never sees a
    // state without it.
    write("/dev/sda1 / ext4 rw 0 0\n");
    m_table.install();
    m_ws = NSWorkspace::sharedWorkspace();
    ASSERT_NE(m_ws, nullptr);
  }
  void TearDown() override {
    // The observer is a member of the fixture and the centre outlives it, so it must be removed
    // before the fixture is destroyed. That also leaves nobody to watch for, so turning automatic
    // watching back on starts nothing.
    m_ws->notificationCenter()->removeObserver(&m_observer);
    m_ws->setAutomaticWatching(true);
    EXPECT_FALSE(m_ws->isWatching());
  }
  void write(const std::string& text) { m_table.write(text); }
  void observe() {
    auto* c = m_ws->notificationCenter();
    c->addObserver_selector_name_object(&m_observer, foundation::SEL(&Observer::didMount),
                                        NSWorkspaceDidMountNotification, nullptr);
    c->addObserver_selector_name_object(&m_observer, foundation::SEL(&Observer::didUnmount),
                                        NSWorkspaceDidUnmountNotification, nullptr);
  }
  libsystem::mounts::testing::FakeMountTable m_table{"ws"};
  NSWorkspace* m_ws = nullptr;
  Observer m_observer;
};

} // namespace

TEST_F(Workspace, PostsMountsAndUnmountsOfBrowsableVolumes) {
  // Must come before observe(), which would otherwise start the watcher; the two checkMounts()
  // calls are then the only source of events.
  m_ws->setAutomaticWatching(false);
  observe();
  EXPECT_FALSE(m_ws->isWatching());
  // Adds a removable volume and a proc entry. Only the first may be reported, and the root line,
  // present throughout, must stay silent.
  write("/dev/sda1 / ext4 rw 0 0\n/dev/sdb1 /media/STICK vfat rw 0 0\nproc /proc/x proc rw 0 0\n");
  m_ws->checkMounts();
  write("/dev/sda1 / ext4 rw 0 0\n");
  m_ws->checkMounts();
  EXPECT_EQ(m_observer.seen(), (std::vector<std::string>{"mount /media/STICK", "unmount /media/STICK"}));
}

TEST_F(Workspace, WatcherThreadPostsOnTheMainRunLoopAndStopsWithTheLastObserver) {
  observe();
  EXPECT_TRUE(m_ws->isWatching());
  write("/dev/sda1 / ext4 rw 0 0\n/dev/sdc1 /media/CARD exfat rw 0 0\n");
  // The change arrives as a block of the main run loop: run it until then.
  ASSERT_TRUE(corefoundation::testing::runUntil([&] { return !m_observer.seen().empty(); }, std::chrono::seconds(20)));
  EXPECT_EQ(m_observer.seen(), std::vector<std::string>{"mount /media/CARD"});
  EXPECT_TRUE(m_observer.onMainThreadOnly());
  // The unmount registration remains, so watching goes on; it stops only when the last one is
  // removed below.
  m_ws->notificationCenter()->removeObserver_name_object(&m_observer, NSWorkspaceDidMountNotification, nullptr);
  EXPECT_TRUE(m_ws->isWatching());
  m_ws->notificationCenter()->removeObserver(&m_observer);
  EXPECT_FALSE(m_ws->isWatching());
}

TEST_F(Workspace, DelivererCarriesTheWatchersNotifications) {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::function<void()>> queued;
  // Set before observe() starts the watcher, so its first job already comes here. The lambda may
  // run on the watcher's thread while the test waits, hence the lock and the wake-up.
  m_ws->setDeliverer([&](std::function<void()> job) {
    std::lock_guard<std::mutex> lock(mutex);
    queued.push_back(std::move(job));
    cv.notify_all();
  });
  observe();
  write("/dev/sda1 / ext4 rw 0 0\n/dev/sdb1 /media/A vfat rw 0 0\n");
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return !queued.empty(); }));
  }
  EXPECT_TRUE(m_observer.seen().empty()); // not before the job runs
  std::vector<std::function<void()>> jobs;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Jobs are moved out under the lock but run after it is released, so observer code never runs
    // with the queue locked.
    jobs.swap(queued);
  }
  for (auto& job : jobs) job();
  EXPECT_EQ(m_observer.seen(), std::vector<std::string>{"mount /media/A"});
  m_ws->notificationCenter()->removeObserver(&m_observer);
  // The lambda refers to this test's local variables, so it must be dropped before they go out of
  // scope.
  m_ws->setDeliverer(nullptr);
}

TEST_F(Workspace, ItsCentreIsNotTheDefaultOne) {
  m_ws->setAutomaticWatching(false);
  ASSERT_NE(m_ws->notificationCenter(), nullptr);
  EXPECT_NE(m_ws->notificationCenter(), foundation::NSNotificationCenter::defaultCenter());
  Observer other;
  // Registers for the same notification name on the default centre, so an event posted to the
  // wrong centre would show up in other.
  foundation::NSNotificationCenter::defaultCenter()->addObserver_selector_name_object(
      &other, foundation::SEL(&Observer::didMount), NSWorkspaceDidMountNotification, nullptr);
  observe();
  write("/dev/sda1 / ext4 rw 0 0\n/dev/sdb1 /media/X vfat rw 0 0\n");
  m_ws->checkMounts();
  EXPECT_EQ(m_observer.seen(), std::vector<std::string>{"mount /media/X"});
  EXPECT_TRUE(other.seen().empty()) << "the default centre posts no volume notifications";
  foundation::NSNotificationCenter::defaultCenter()->removeObserver(&other);
}

TEST(WorkspaceAvailability, ATestCanMakeTheWorkspaceUnavailable) {
  NSWorkspaceSetAvailable(false);
  EXPECT_EQ(NSWorkspace::sharedWorkspace(), nullptr);
  // The switch affects the whole process; left off, later tests would get no shared workspace in
  // SetUp.
  NSWorkspaceSetAvailable(true);
  EXPECT_NE(NSWorkspace::sharedWorkspace(), nullptr);
}
