/*
 * Keeps the list of mounted volumes and tells filtered listeners when one comes or goes.
 * DeviceNotificationHelper receives a device event, resolves its path to a volume and calls
 * onVolumeChange, which updates the list and then runs the callbacks. The list and the listeners
 * have a recursive mutex each. init registers the helper only if DeviceNotification is already
 * initialized, so device events arrive only when that was started first.
 */
#include "gp/VolumeManager.h"

#include <algorithm>

namespace QZ::GP {

const char* const VolumeManager::s_homeFolderUUID = "4e231f2a-ffb3-4b62-a859-69efdedd66c1";

bool VolumeManager::s_bInit = false;
std::vector<VolumeManager::Entry> VolumeManager::s_collVolumeInfos;
std::vector<VolumeManager::Listener> VolumeManager::s_collListeners;
int VolumeManager::s_nextListenerId = 1;
std::recursive_mutex VolumeManager::s_mtxVolumes;
std::recursive_mutex VolumeManager::s_mtxListeners;
DeviceNotificationHelper VolumeManager::s_aDeviceNotificationHelper;
bool VolumeManager::s_bHelperRegistered = false;

bool VolumeManager::init() {
  if (s_bInit) return true;
  volumeManagerInitPlatform();
  s_bInit = true;
  try {
    std::lock_guard<std::recursive_mutex> lock(s_mtxVolumes);
    rescanInternal();
  } catch (...) {
    // A failed start leaves nothing behind.
    s_bInit = false;
    volumeManagerDeInitPlatform();
    throw;
  }
  if (DeviceNotification::isInitialized()) {
    DeviceNotification::addListener(&s_aDeviceNotificationHelper);
    s_bHelperRegistered = true;
  }
  return true;
}

void VolumeManager::deInit() {
  if (!s_bInit) return;
  if (s_bHelperRegistered) {
    // Comes before the clearing: removeListener waits for a delivery running on another thread, so
    // no device event reaches the lists while they are emptied.
    DeviceNotification::removeListener(&s_aDeviceNotificationHelper);
    s_bHelperRegistered = false;
  }
  {
    std::lock_guard<std::recursive_mutex> lock(s_mtxVolumes);
    s_collVolumeInfos.clear();
  }
  {
    std::lock_guard<std::recursive_mutex> lock(s_mtxListeners);
    s_collListeners.clear();
  }
  volumeManagerDeInitPlatform();
  s_bInit = false;
}

bool VolumeManager::isInitialized() { return s_bInit; }

std::vector<VolumeInfo> VolumeManager::getVolumeInfos() {
  std::lock_guard<std::recursive_mutex> lock(s_mtxVolumes);
  std::vector<VolumeInfo> infos;
  for (const Entry& e : s_collVolumeInfos) infos.push_back(e.info);
  return infos;
}

int VolumeManager::addListener(const std::string& nameFilter, const std::string& identifierFilter, Callback callback) {
  std::lock_guard<std::recursive_mutex> lock(s_mtxListeners);
  // The counter is not reset by deInit, so an id kept from before cannot remove a newer listener.
  int id = s_nextListenerId++;
  s_collListeners.push_back(Listener{id, nameFilter, identifierFilter, std::move(callback)});
  return id;
}

void VolumeManager::removeListener(int id) {
  std::lock_guard<std::recursive_mutex> lock(s_mtxListeners);
  s_collListeners.erase(std::remove_if(s_collListeners.begin(), s_collListeners.end(),
                                       [id](const Listener& l) { return l.id == id; }),
                        s_collListeners.end());
}

// The mount point must match exactly, so "/Volumes/A/" does not find "/Volumes/A"; info stays
// untouched when nothing matches.
bool VolumeManager::findListedVolumeAt(const std::string& path, VolumeInfo& info) {
  std::lock_guard<std::recursive_mutex> lock(s_mtxVolumes);
  for (const Entry& e : s_collVolumeInfos) {
    if (e.mountPoint == path) {
      info = e.info;
      return true;
    }
  }
  return false;
}

void VolumeManager::onVolumeChange(eVolumeChange change, const VolumeInfo& info) {
  if (!s_bInit) return;
  VolumeInfo volume = info;
  {
    std::lock_guard<std::recursive_mutex> lock(s_mtxVolumes);
    // An unmount works on the list as it stands, because its entry must still supply the kind
    // before it is erased.
    if (change == eVolumeMounted) rescanInternal();
    // Two volumes may carry the same name (two sticks named "NO NAME"): the
    // identifier, when the change has one, tells them apart.
    auto it = std::find_if(s_collVolumeInfos.begin(), s_collVolumeInfos.end(), [&](const Entry& e) {
      // Without an identifier the first entry of that name is taken.
      return e.info.name == info.name && (info.identifier.empty() || e.info.identifier == info.identifier);
    });
    if (it != s_collVolumeInfos.end()) {
      volume.name = it->info.name;
      // The helper reports an unmount with eUnknown, so the callbacks get the kind recorded in the
      // list.
      volume.kind = it->info.kind;
      if (change == eVolumeUnmounted) s_collVolumeInfos.erase(it);
    }
  }
  // The volume lock is already released, so other threads can read the list while callbacks run.
  std::lock_guard<std::recursive_mutex> lock(s_mtxListeners);
  // Callbacks may add or remove listeners: walk a copy of the ids.
  std::vector<int> ids;
  for (const Listener& l : s_collListeners) ids.push_back(l.id);
  // The newest listener is called first: ids 1, 2, 3 run as 3, 2, 1. One added by a callback waits
  // for the next change.
  for (auto id = ids.rbegin(); id != ids.rend(); ++id) {
    auto l = std::find_if(s_collListeners.begin(), s_collListeners.end(),
                          [&](const Listener& x) { return x.id == *id; });
    if (l == s_collListeners.end()) continue;
    if ((l->nameFilter.empty() || l->nameFilter == volume.name) &&
        (l->identifierFilter.empty() || l->identifierFilter == volume.identifier)) {
      // Copied because the callback may remove its own listener, or add one and make the vector
      // reallocate, which would destroy the function while it runs.
      Callback cb = l->callback;
      cb(change, volume);
    }
  }
}

void DeviceNotificationHelper::onVolumeChanged(eState state, const std::string& path) {
  VolumeInfo info;
  // The present state of the path is checked against the event, so one that no longer holds is
  // dropped.
  bool mounted = VolumeManager::findVolumeWithURL(path, info.name, info.identifier);
  if (state == eMounted) {
    if (!mounted) return; // hidden, or gone again
    VolumeManager::onVolumeChange(eVolumeMounted, info);
  } else {
    if (mounted) return; // still mounted there
    // The volume is no longer among the mounted ones, so its name and
    // identifier come from the list, where it was recorded with its mount point.
    if (!VolumeManager::findListedVolumeAt(path, info)) return;
    info.kind = VolumeInfo::eUnknown;
    VolumeManager::onVolumeChange(eVolumeUnmounted, info);
  }
}

} // namespace QZ::GP
