#pragma once
// The list of volumes a user would browse (the home folder, local disks,
// optical discs, network volumes), rebuilt on every mount and updated on
// every unmount, with listeners of the changes.

#include "gp/DeviceNotification.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace QZ::GP {

struct VolumeInfo {
  enum eKind { eUnknown = 0, eLocalDisk = 1, eOpticalDisc = 2, eNetworkVolume = 16, eAudioCD = 32, eHomeFolder = 64 };

  std::string name;
  std::string identifier; // UUID text
  int kind = eUnknown;
};

enum eVolumeChange { eVolumeMounted = 0, eVolumeUnmounted = 1 };

// Feeds the device notifications into the volume manager.
class DeviceNotificationHelper : public DeviceNotificationListener {
public:
  void onVolumeChanged(eState state, const std::string& path) override;
};

class VolumeManager {
public:
  using Callback = std::function<void(eVolumeChange, const VolumeInfo&)>;

  // Rebuilds the list and listens to the device notifications (when those
  // are initialised); true. The home folder's error passes to the caller.
  static bool init();
  static void deInit();
  static bool isInitialized();

  // A copy of the current list.
  static std::vector<VolumeInfo> getVolumeInfos();

  // A listener of volume changes; an empty filter matches any volume.
  // Returns its id for removeListener.
  static int addListener(const std::string& nameFilter, const std::string& identifierFilter, Callback callback);
  static void removeListener(int id);

  // Applies one change and tells the listeners, the last added first.
  static void onVolumeChange(eVolumeChange change, const VolumeInfo& info);

  // The identifier of the home-folder entry.
  static const char* const s_homeFolderUUID;

private:
  friend class DeviceNotificationHelper;

  struct Listener {
    int id;
    std::string nameFilter;
    std::string identifierFilter;
    Callback callback;
  };
  // One listed volume with the mount point it was found at.
  struct Entry {
    VolumeInfo info;
    std::string mountPoint;
  };

  // The caller holds the volume-list mutex.
  static void rescanInternal();
  static bool findVolumeWithURL(const std::string& path, std::string& name, std::string& identifier);
  static bool volumeManagerInitPlatform();
  static void volumeManagerDeInitPlatform();
  // The listed volume that was mounted at path.
  static bool findListedVolumeAt(const std::string& path, VolumeInfo& info);

  static bool s_bInit;
  static std::vector<Entry> s_collVolumeInfos;
  static std::vector<Listener> s_collListeners;
  static int s_nextListenerId;
  static std::recursive_mutex s_mtxVolumes;
  static std::recursive_mutex s_mtxListeners;
  static DeviceNotificationHelper s_aDeviceNotificationHelper;
  static bool s_bHelperRegistered;
};

} // namespace QZ::GP
