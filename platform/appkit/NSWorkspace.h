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

#include "foundation/NSNotificationCenter.h"
#include "foundation/NSObject.h"
#include "foundation/NSString.h"
#include "libsystem/Mounts.h"

#include <functional>
#include <memory>
#include <string>

namespace appkit {

using foundation::NSNotificationCenter;
using foundation::NSObject;
using foundation::NSString;

// The names of the workspace's volume notifications. Their user info holds
// the mount point under the key "NSDevicePath".
extern NSString* const NSWorkspaceDidMountNotification;
extern NSString* const NSWorkspaceDidUnmountNotification;

class NSWorkspace : public NSObject {
public:
  // The process's workspace, or null while a test has made it unavailable.
  static NSWorkspace* sharedWorkspace();

  // The workspace's own centre (not the default one): it posts only the
  // workspace's notifications, with Foundation's rules of delivery.
  NSNotificationCenter* notificationCenter() const;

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
  class Center;
  Center* m_center;
  std::unique_ptr<Watch> m_watch;
};

// Tests: make the shared workspace unavailable (sharedWorkspace() answers
// null), as on a system without a desktop session.
void NSWorkspaceSetAvailable(bool available);

} // namespace appkit
