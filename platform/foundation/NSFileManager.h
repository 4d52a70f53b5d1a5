#pragma once
// Foundation stand-in: the file manager's list of mounted volumes.
//
// Volumes are the mounted file systems of the mount table
// (libsystem/Mounts.h). A volume's name is its file-system label
// (/dev/disk/by-label) or else the last component of its mount point; its
// UUID string is the file system's UUID (/dev/disk/by-uuid) in the 36-digit
// upper-case form, one derived from the file system's shorter serial number,
// or else one derived from the device and the mount point. Mounts that a
// user does not browse (MNT_DONTBROWSE) are hidden volumes.

#include "foundation/NSObject.h"

#include <map>
#include <string>
#include <vector>

namespace foundation {

inline constexpr const char* NSURLVolumeURLKey = "NSURLVolumeURLKey";
inline constexpr const char* NSURLVolumeNameKey = "NSURLVolumeNameKey";
inline constexpr const char* NSURLVolumeUUIDStringKey = "NSURLVolumeUUIDStringKey";

using NSVolumeEnumerationOptions = NSUInteger;
inline constexpr NSVolumeEnumerationOptions NSVolumeEnumerationSkipHiddenVolumes = 1ul << 1;

// The URL of one mounted volume with the resource values that were asked for.
struct NSVolumeURL {
  std::string path; // the mount point, as a file-system path
  std::map<std::string, std::string> resourceValues;

  // False when the value was not asked for or the volume has none.
  bool getResourceValue_forKey(std::string& value, const char* key) const;
};

class NSFileManager : public NSObject {
public:
  static NSFileManager* defaultManager();

  // The mounted volumes in mount-table order; empty when the table cannot be read.
  std::vector<NSVolumeURL> mountedVolumeURLsIncludingResourceValuesForKeys_options(
      const std::vector<std::string>& keys, NSVolumeEnumerationOptions options) const;
};

// Tests: the folder with the by-uuid and by-label links read instead of
// /dev/disk (empty: the default).
void NSFileManagerSetDeviceLinksFolder(const std::string& folder);

} // namespace foundation
