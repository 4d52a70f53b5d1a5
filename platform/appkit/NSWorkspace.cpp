/*
 * Runs a notification centre for volume mounts and a thread that watches the mount table while
 * somebody observes them. Adding or removing an observer leads through Center to
 * observersChanged(), which opens or closes the watcher and starts or stops the thread. A change
 * the thread sees goes through takeChanges() and postChanges(), whose jobs pass to the deliverer;
 * checkMounts() takes the same path but runs the jobs itself. checkMutex serialises opening,
 * checking and closing the watcher, mutex guards the thread's state and the deliverer, and neither
 * is held while a job runs or a thread is joined.
 */
#include "appkit/NSWorkspace.h"

#include "corefoundation/CFRunLoop.h"
#include "libsystem/Mounts.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace appkit {

namespace {

NSString* constantString(const char* text) { return (new NSString)->initWithUTF8String(text); }

std::atomic<bool> s_available{true};

} // namespace

// Made while the program loads and kept: names outlive every observer.
NSString* const NSWorkspaceDidMountNotification = constantString("NSWorkspaceDidMountNotification");
NSString* const NSWorkspaceDidUnmountNotification = constantString("NSWorkspaceDidUnmountNotification");

// The workspace's centre: tells the workspace when observers come and go, so
// that the mount table is watched only while someone listens.
class NSWorkspace::Center final : public NSNotificationCenter {
public:
  void setObserversChangedHandler(std::function<void()> handler) {
    std::lock_guard<std::mutex> lock(m_handlerMutex);
    m_changed = std::move(handler);
  }

  void addObserver_selector_name_object(NSObject* observer, foundation::SEL selector, NSString* name,
                                        NSObject* object) override {
    // The base class goes first, so that the observer counts the handler reads already include
    // this change.
    NSNotificationCenter::addObserver_selector_name_object(observer, std::move(selector), name, object);
    changed();
  }
  void removeObserver_name_object(NSObject* observer, NSString* name, NSObject* object) override {
    NSNotificationCenter::removeObserver_name_object(observer, name, object);
    changed();
  }

private:
  void changed() {
    // The handler is copied under the lock and called without it, so a handler that itself leads
    // back to this centre does not deadlock.
    std::function<void()> handler;
    {
      std::lock_guard<std::mutex> lock(m_handlerMutex);
      handler = m_changed;
    }
    if (handler) handler();
  }
  std::mutex m_handlerMutex;
  std::function<void()> m_changed;
};

// ------------------------------------------------------------------ NSWorkspace

struct NSWorkspace::Watch {
  // The state of one thread run, shared by Watch and the thread's closure. The thread's own copy
  // keeps wakeFd open until its loop has ended, even after Watch has dropped the run.
  struct Run {
    std::atomic<bool> stop{false};
    int wakeFd = -1;
    ~Run() {
      if (wakeFd >= 0) ::close(wakeFd);
    }
  };

  std::mutex mutex;          // watcher, deliverer, thread state
  std::mutex checkMutex;     // one check at a time
  libsystem::mounts::Watcher watcher;
  Deliverer deliverer;
  bool automatic = true;
  std::thread thread;
  std::shared_ptr<Run> run;
};

NSWorkspace::NSWorkspace() : m_center(new Center), m_watch(std::make_unique<Watch>()) {
  m_center->setObserversChangedHandler([this] { observersChanged(); });
}

NSWorkspace::~NSWorkspace() {
  // Cleared first, so that a later change of observers no longer calls into a workspace being
  // destroyed.
  m_center->setObserversChangedHandler(nullptr);
  std::thread t;
  {
    std::lock_guard<std::mutex> lock(m_watch->mutex);
    if (m_watch->run) {
      m_watch->run->stop = true;
      std::uint64_t one = 1;
      (void)!::write(m_watch->run->wakeFd, &one, sizeof one);
    }
    t = std::move(m_watch->thread);
  }
  if (t.joinable()) {
    if (t.get_id() == std::this_thread::get_id()) t.detach();
    else t.join();
  }
  m_center->release();
}

NSWorkspace* NSWorkspace::sharedWorkspace() {
  // Made once and kept: the watcher thread may outlive static destruction.
  static NSWorkspace* s_shared = new NSWorkspace;
  return s_available.load() ? s_shared : nullptr;
}

void NSWorkspaceSetAvailable(bool available) { s_available = available; }

NSNotificationCenter* NSWorkspace::notificationCenter() const { return m_center; }

void NSWorkspace::setDeliverer(Deliverer deliverer) {
  std::lock_guard<std::mutex> lock(m_watch->mutex);
  m_watch->deliverer = std::move(deliverer);
}

bool NSWorkspace::isWatching() const {
  std::lock_guard<std::mutex> lock(m_watch->mutex);
  return m_watch->run != nullptr;
}

void NSWorkspace::setAutomaticWatching(bool on) {
  {
    std::lock_guard<std::mutex> lock(m_watch->mutex);
    m_watch->automatic = on;
  }
  observersChanged();
}

// If the watcher is not open yet, the first call posts nothing: it only takes the table in, and
// changes show from the second call on.
void NSWorkspace::checkMounts() { postChanges(takeChanges(), nullptr); }

libsystem::mounts::Watcher::Changes NSWorkspace::takeChanges() {
  std::lock_guard<std::mutex> lock(m_watch->checkMutex);
  if (!m_watch->watcher.isOpen()) {
    m_watch->watcher.open(); // the first look only takes the table in
    return {};
  }
  return m_watch->watcher.check();
}

void NSWorkspace::postChanges(const libsystem::mounts::Watcher::Changes& changes, const Deliverer& deliverer) {
  auto post = [&](NSString* name, const std::string& path) {
    // The job copies the name and path because a deliverer may run it after the changes are gone.
    auto job = [this, name, path] {
      foundation::NSAutoreleasePool pool;
      NSString* key = NSString::stringWithUTF8String("NSDevicePath");
      NSString* value = NSString::stringWithUTF8String(path.c_str());
      if (!value) return; // mount points are UTF-8 here; another name is not a volume a user browses
      m_center->postNotificationName_object_userInfo(name, this,
                                                     foundation::NSDictionary::dictionaryWithObject_forKey(value, key));
    };
    if (deliverer) deliverer(job);
    else job();
  };
  // Unmounts go out before mounts, so for a path found in both lists observers hear that the old
  // volume left before the new one came.
  for (const auto& e : changes.unmounted)
    if (!(e.flags & libsystem::MNT_DONTBROWSE)) post(NSWorkspaceDidUnmountNotification, e.on);
  for (const auto& e : changes.mounted)
    if (!(e.flags & libsystem::MNT_DONTBROWSE)) post(NSWorkspaceDidMountNotification, e.on);
}

void NSWorkspace::watcherNoticedChange() {
  // Copied out of the lock: a deliverer may run the job at once, and an observer that removes
  // itself there ends in observersChanged(), which takes the same mutex.
  Deliverer deliverer;
  {
    std::lock_guard<std::mutex> lock(m_watch->mutex);
    deliverer = m_watch->deliverer;
  }
  if (!deliverer) {
    // On the main thread, in the next turn of the main run loop in its
    // default mode.
    deliverer = [](std::function<void()> job) {
      corefoundation::CFRunLoopRef main = corefoundation::CFRunLoopGetMain();
      corefoundation::CFRunLoopPerformBlock(main, corefoundation::kCFRunLoopDefaultMode, std::move(job));
      corefoundation::CFRunLoopWakeUp(main);
    };
  }
  postChanges(takeChanges(), deliverer);
}

void NSWorkspace::observersChanged() {
  bool wanted = m_center->observerCountForName(NSWorkspaceDidMountNotification) +
                    m_center->observerCountForName(NSWorkspaceDidUnmountNotification) >
                0;
  // Opened even when automatic watching is off, so that a later checkMounts() compares with the
  // table as it was when the first observer came.
  if (wanted) {
    std::lock_guard<std::mutex> lock(m_watch->checkMutex);
    if (!m_watch->watcher.isOpen()) m_watch->watcher.open();
  }
  std::thread old;
  {
    std::lock_guard<std::mutex> lock(m_watch->mutex);
    bool run = wanted && m_watch->automatic;
    if (run == (m_watch->run != nullptr)) {
      // nothing to start or stop
    } else if (run) {
      // Assigning to a std::thread that is still joinable would terminate the process, so an
      // earlier one is moved out and ended below.
      if (m_watch->thread.joinable()) old = std::move(m_watch->thread);
      auto r = std::make_shared<Watch::Run>();
      r->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      int fd = m_watch->watcher.fd();
      short events = m_watch->watcher.pollEvents();
      // Without both descriptors no run is recorded, so isWatching() stays false and the next
      // change of observers tries again.
      if (r->wakeFd < 0 || fd < 0) return;
      m_watch->run = r;
      m_watch->thread = std::thread([this, r, fd, events] {
        while (!r->stop) {
          pollfd fds[2] = {{fd, events, 0}, {r->wakeFd, POLLIN, 0}};
          // Waits without a timeout; a stop reaches the thread only through the write to wakeFd.
          int n = ::poll(fds, 2, -1);
          if (n < 0 && errno == EINTR) continue;
          if (n < 0 || r->stop) break;
          if (fds[0].revents) watcherNoticedChange();
        }
      });
    } else {
      // Set before the write, so that the woken thread finds the flag and leaves the loop without
      // another check.
      m_watch->run->stop = true;
      std::uint64_t one = 1;
      (void)!::write(m_watch->run->wakeFd, &one, sizeof one);
      m_watch->run.reset();
      old = std::move(m_watch->thread);
    }
  }
  // Joined outside the mutex, which the thread may be waiting for in watcherNoticedChange(). When
  // a deliverer runs jobs directly on the watcher thread, an observer removed there brings that
  // thread here itself; it cannot join itself, so it is detached and leaves at its next look at
  // stop.
  if (old.joinable()) {
    if (old.get_id() == std::this_thread::get_id()) old.detach();
    else old.join();
  }
  // Closed only after the join, so that the joined thread is no longer polling the watcher's
  // descriptor.
  if (!wanted) {
    std::lock_guard<std::mutex> lock(m_watch->checkMutex);
    m_watch->watcher.close();
  }
}

} // namespace appkit
