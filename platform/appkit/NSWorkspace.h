#pragma once
// AppKit stand-in: the shared workspace and its notification centre, which
// posts the volume mount and unmount notifications.
//
// The workspace watches the mount table (libsystem/Mounts.h) while its
// centre has observers of the mount notifications: a watcher thread waits
// in poll for the table's change signal and posts, for every browsable file
// system that appeared or went away, NSWorkspaceDidMountNotification or
// NSWorkspaceDidUnmountNotification with the mount point under the user-info
// key "NSDevicePath". The watcher thread hands each notification to the
// delivery function, by default the main run loop (it is posted on the main
// thread in the loop's next turn in the default mode). checkMounts() does one
// check and posts what changed at once on the calling thread.

#include "foundation/NSObject.h"
#include "foundation/NSString.h"
#include "libsystem/Mounts.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace appkit {

using foundation::NSObject;
using foundation::NSString;

inline constexpr const char* NSWorkspaceDidMountNotification = "NSWorkspaceDidMountNotification";
inline constexpr const char* NSWorkspaceDidUnmountNotification = "NSWorkspaceDidUnmountNotification";
inline constexpr const char* NSDevicePathKey = "NSDevicePath";

// One posted notification: a name, the posting object and string entries.
class NSWorkspaceNotification : public NSObject {
public:
  NSWorkspaceNotification(std::string name, NSObject* object, std::map<std::string, std::string> userInfo);
  ~NSWorkspaceNotification() override;

  NSString* name() const { return m_name; }
  NSObject* object() const { return m_object; }
  // The entry of the user info for the key, or null.
  NSString* userInfoObjectForKey(const std::string& key) const;

private:
  NSString* m_name;
  NSObject* m_object;
  std::map<std::string, NSString*> m_userInfo;
};

// The workspace's own centre (Foundation's notifications carry no user info).
// Observers are not retained: an observer removes itself before it goes
// (typically in its dealloc). Delivery is synchronous on the posting thread,
// in the order the observers were added; an observer may remove itself or
// others while a notification is delivered.
class NSWorkspaceNotificationCenter : public NSObject {
public:
  using Handler = std::function<void(NSWorkspaceNotification*)>;

  NSWorkspaceNotificationCenter();
  ~NSWorkspaceNotificationCenter() override;

  // Observes notifications of the name (null: every name) from the object
  // (null: any object). A selector is a member function of the observer.
  template <class T>
  void addObserver_selector_name_object(T* observer, void (T::*selector)(NSWorkspaceNotification*),
                                        const char* name, NSObject* object) {
    addObserver(observer, [observer, selector](NSWorkspaceNotification* n) { (observer->*selector)(n); }, name,
                object);
  }
  void addObserver(NSObject* observer, Handler handler, const char* name, NSObject* object);
  void removeObserver(NSObject* observer);
  void removeObserver_name_object(NSObject* observer, const char* name, NSObject* object);

  void postNotification(NSWorkspaceNotification* notification);
  void postNotificationName_object_userInfo(const char* name, NSObject* object,
                                            std::map<std::string, std::string> userInfo = {});

  // Number of registrations for the name (null: all), for the workspace.
  size_t observerCount(const char* name) const;

  // Called after observers of a name were added or removed.
  void setObserversChangedHandler(std::function<void()> handler);

private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

class NSWorkspace : public NSObject {
public:
  // The process's workspace, or null while a test has made it unavailable.
  static NSWorkspace* sharedWorkspace();

  NSWorkspaceNotificationCenter* notificationCenter() const { return m_center; }

  // Checks the mount table once on the calling thread and posts what changed.
  void checkMounts();

  // How the watcher thread's notifications reach the observers (null: the
  // main run loop).
  using Deliverer = std::function<void(std::function<void()>)>;
  void setDeliverer(Deliverer deliverer);

  // Whether the watcher thread is running (it runs while mount observers
  // exist and automatic watching is on).
  bool isWatching() const;
  // Tests that drive the mount table step by step switch the thread off and
  // call checkMounts() themselves; the table is still watched from the
  // first mount observer on.
  void setAutomaticWatching(bool on);

  NSWorkspace();
  ~NSWorkspace() override;

private:
  void observersChanged();
  void watcherNoticedChange();
  libsystem::mounts::Watcher::Changes takeChanges();
  void postChanges(const libsystem::mounts::Watcher::Changes& changes, const Deliverer& deliverer);
  struct Watch;
  NSWorkspaceNotificationCenter* m_center;
  std::unique_ptr<Watch> m_watch;
};

// Tests: make the shared workspace unavailable (sharedWorkspace() answers
// null), as on a system without a desktop session.
void NSWorkspaceSetAvailable(bool available);

} // namespace appkit
