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

NSString* makeString(const std::string& s) {
  NSString* r = (new NSString)->initWithUTF8String(s.c_str());
  return r ? r : (new NSString)->init();
}

std::string text(const NSString* s) { return s ? std::string(s->UTF8String()) : std::string(); }

std::atomic<bool> s_available{true};

} // namespace

// ---------------------------------------------------------------- NSWorkspaceNotification

NSWorkspaceNotification::NSWorkspaceNotification(std::string name, NSObject* object, std::map<std::string, std::string> userInfo)
    : m_name(makeString(name)), m_object(foundation::objc_retain(object)) {
  for (auto& [key, value] : userInfo) m_userInfo[key] = makeString(value);
}

NSWorkspaceNotification::~NSWorkspaceNotification() {
  m_name->release();
  foundation::objc_release(m_object);
  for (auto& [key, value] : m_userInfo) value->release();
}

NSString* NSWorkspaceNotification::userInfoObjectForKey(const std::string& key) const {
  auto it = m_userInfo.find(key);
  return it == m_userInfo.end() ? nullptr : it->second;
}

// ---------------------------------------------------------- NSWorkspaceNotificationCenter

struct NSWorkspaceNotificationCenter::Impl {
  struct Registration {
    NSObject* observer;
    Handler handler;
    bool anyName;
    std::string name;
    NSObject* object;
    std::atomic<bool> alive{true};
  };
  mutable std::mutex mutex;
  std::vector<std::shared_ptr<Registration>> registrations;
  std::function<void()> changed;
};

NSWorkspaceNotificationCenter::NSWorkspaceNotificationCenter() : m_impl(std::make_unique<Impl>()) {}
NSWorkspaceNotificationCenter::~NSWorkspaceNotificationCenter() = default;

void NSWorkspaceNotificationCenter::addObserver(NSObject* observer, Handler handler, const char* name, NSObject* object) {
  if (!observer || !handler) return;
  auto r = std::make_shared<Impl::Registration>();
  r->observer = observer;
  r->handler = std::move(handler);
  r->anyName = name == nullptr;
  r->name = name ? name : "";
  r->object = object;
  std::function<void()> changed;
  {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->registrations.push_back(std::move(r));
    changed = m_impl->changed;
  }
  if (changed) changed();
}

void NSWorkspaceNotificationCenter::removeObserver(NSObject* observer) { removeObserver_name_object(observer, nullptr, nullptr); }

void NSWorkspaceNotificationCenter::removeObserver_name_object(NSObject* observer, const char* name, NSObject* object) {
  std::function<void()> changed;
  bool removed = false;
  {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    auto& regs = m_impl->registrations;
    for (auto it = regs.begin(); it != regs.end();) {
      const auto& r = **it;
      bool match = r.observer == observer && (!name || (!r.anyName && r.name == name)) &&
                   (!object || r.object == object);
      if (match) {
        (*it)->alive = false;
        it = regs.erase(it);
        removed = true;
      } else {
        ++it;
      }
    }
    changed = m_impl->changed;
  }
  if (removed && changed) changed();
}

void NSWorkspaceNotificationCenter::postNotification(NSWorkspaceNotification* notification) {
  if (!notification) return;
  std::string name = text(notification->name());
  std::vector<std::shared_ptr<Impl::Registration>> targets;
  {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    for (const auto& r : m_impl->registrations)
      if ((r->anyName || r->name == name) && (!r->object || r->object == notification->object()))
        targets.push_back(r);
  }
  for (const auto& r : targets)
    if (r->alive) r->handler(notification);
}

void NSWorkspaceNotificationCenter::postNotificationName_object_userInfo(const char* name, NSObject* object,
                                                                std::map<std::string, std::string> userInfo) {
  auto* n = new NSWorkspaceNotification(name ? name : "", object, std::move(userInfo));
  postNotification(n);
  n->release();
}

size_t NSWorkspaceNotificationCenter::observerCount(const char* name) const {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  if (!name) return m_impl->registrations.size();
  return static_cast<size_t>(std::count_if(m_impl->registrations.begin(), m_impl->registrations.end(),
                                           [&](const auto& r) { return r->anyName || r->name == name; }));
}

void NSWorkspaceNotificationCenter::setObserversChangedHandler(std::function<void()> handler) {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  m_impl->changed = std::move(handler);
}

// ------------------------------------------------------------------ NSWorkspace

struct NSWorkspace::Watch {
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

NSWorkspace::NSWorkspace() : m_center(new NSWorkspaceNotificationCenter), m_watch(std::make_unique<Watch>()) {
  m_center->setObserversChangedHandler([this] { observersChanged(); });
}

NSWorkspace::~NSWorkspace() {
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
  auto post = [&](const char* name, const std::string& path) {
    std::string n = name;
    auto job = [this, n, path] {
      m_center->postNotificationName_object_userInfo(n.c_str(), this, {{NSDevicePathKey, path}});
    };
    if (deliverer) deliverer(job);
    else job();
  };
  for (const auto& e : changes.unmounted)
    if (!(e.flags & libsystem::MNT_DONTBROWSE)) post(NSWorkspaceDidUnmountNotification, e.on);
  for (const auto& e : changes.mounted)
    if (!(e.flags & libsystem::MNT_DONTBROWSE)) post(NSWorkspaceDidMountNotification, e.on);
}

void NSWorkspace::watcherNoticedChange() {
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
  bool wanted = m_center->observerCount(NSWorkspaceDidMountNotification) +
                    m_center->observerCount(NSWorkspaceDidUnmountNotification) >
                0;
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
      if (m_watch->thread.joinable()) old = std::move(m_watch->thread);
      auto r = std::make_shared<Watch::Run>();
      r->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      int fd = m_watch->watcher.fd();
      short events = m_watch->watcher.pollEvents();
      if (r->wakeFd < 0 || fd < 0) return;
      m_watch->run = r;
      m_watch->thread = std::thread([this, r, fd, events] {
        while (!r->stop) {
          pollfd fds[2] = {{fd, events, 0}, {r->wakeFd, POLLIN, 0}};
          int n = ::poll(fds, 2, -1);
          if (n < 0 && errno == EINTR) continue;
          if (n < 0 || r->stop) break;
          if (fds[0].revents) watcherNoticedChange();
        }
      });
    } else {
      m_watch->run->stop = true;
      std::uint64_t one = 1;
      (void)!::write(m_watch->run->wakeFd, &one, sizeof one);
      m_watch->run.reset();
      old = std::move(m_watch->thread);
    }
  }
  if (old.joinable()) {
    if (old.get_id() == std::this_thread::get_id()) old.detach();
    else old.join();
  }
  if (!wanted) {
    std::lock_guard<std::mutex> lock(m_watch->checkMutex);
    m_watch->watcher.close();
  }
}

} // namespace appkit
