// The volume list from the mounted file systems, the file manager's volume
// names and identifiers and the registry's media objects.

#include "gp/VolumeManager.h"

#include "gp/FileSystem.h"

#include <corefoundation/CFNumber.h>
#include <foundation/NSFileManager.h>
#include <iokit/IOKitLib.h>
#include <iokit/IOMedia.h>
#include <libsystem/Mounts.h>

#include <boost/filesystem/operations.hpp>

#include <cstring>

namespace QZ::GP {

namespace cf = ::corefoundation;

namespace {

bool isOneOf(const char* type, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (std::strcmp(type, n) == 0) return true;
  return false;
}

bool startsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// Partitions are IOMedia objects too, so the class alone does not single out the whole medium;
// this property does. A missing property, or one that is not a CFBoolean, counts as no. The type
// is compared before the cast because CFBooleanGetValue may only be given a CFBoolean.
bool isWhole(iokit::io_registry_entry_t entry) {
  cf::CFTypeRef whole = iokit::IORegistryEntryCreateCFProperty(entry, cf::CFSTR(iokit::kIOMediaWholeKey), nullptr, 0);
  bool yes = whole && cf::CFGetTypeID(whole) == cf::CFBooleanGetTypeID() &&
             cf::CFBooleanGetValue(static_cast<cf::CFBooleanRef>(whole));
  cf::CFRelease(whole);
  return yes;
}

// Kind 2 when the whole medium below the device is an optical disc, else 1:
// the device's media object, then its ancestors up to the first whole IOMedia.
int diskKind(const char* mountedFrom) {
  // "/dev/disk2s1" becomes "disk2s1", the form that IOBSDNameMatching expects; a name without a
  // slash is used whole.
  const char* slash = std::strrchr(mountedFrom, '/');
  const char* bsdName = slash ? slash + 1 : mountedFrom;
  // The lookup consumes the matching dictionary, so only the returned entry needs a release.
  // Without a match it is 0, the loop is skipped and the kind stays eLocalDisk.
  iokit::io_registry_entry_t entry = iokit::IOServiceGetMatchingService(
      iokit::kIOMasterPortDefault, iokit::IOBSDNameMatching(iokit::kIOMasterPortDefault, 0, bsdName));
  int kind = VolumeInfo::eLocalDisk;
  while (entry) {
    if (iokit::IOObjectConformsTo(entry, iokit::kIOMediaClass) && isWhole(entry)) {
      if (iokit::IOObjectConformsTo(entry, iokit::kIOCDMediaClass) ||
          iokit::IOObjectConformsTo(entry, iokit::kIODVDMediaClass))
        kind = VolumeInfo::eOpticalDisc;
      // Leaves with the entry still held; the release after the loop is for this exit.
      break;
    }
    iokit::io_registry_entry_t parent = 0;
    // The parent is fetched while the child is still held, then the child is released, so one
    // reference is carried up the tree. Above the root the call fails and the 0 ends the loop.
    if (iokit::IORegistryEntryGetParentEntry(entry, iokit::kIOServicePlane, &parent) != iokit::KERN_SUCCESS) parent = 0;
    iokit::IOObjectRelease(entry);
    entry = parent;
  }
  if (entry) iokit::IOObjectRelease(entry);
  return kind;
}

} // namespace

bool VolumeManager::volumeManagerInitPlatform() { return true; } // media objects need no connection here
void VolumeManager::volumeManagerDeInitPlatform() {}

bool VolumeManager::findVolumeWithURL(const std::string& path, std::string& name, std::string& identifier) {
  auto volumes = foundation::NSFileManager::defaultManager()->mountedVolumeURLsIncludingResourceValuesForKeys_options(
      {foundation::NSURLVolumeURLKey, foundation::NSURLVolumeNameKey, foundation::NSURLVolumeUUIDStringKey},
      foundation::NSVolumeEnumerationSkipHiddenVolumes);
  for (const auto& v : volumes) {
    std::string url;
    if (!v.getResourceValue_forKey(url, foundation::NSURLVolumeURLKey) || url != path) continue;
    std::string n, id;
    // Both values are read into locals first, so the caller's strings stay untouched unless the
    // whole lookup succeeds.
    if (!v.getResourceValue_forKey(n, foundation::NSURLVolumeNameKey) ||
        !v.getResourceValue_forKey(id, foundation::NSURLVolumeUUIDStringKey))
      return false;
    name = n;
    identifier = id;
    return true;
  }
  return false;
}

void VolumeManager::rescanInternal() {
  s_collVolumeInfos.clear();

  const qz::filesystem::path home = qz::filesystem::home_dir();
  boost::system::error_code ec;
  // With an error code this answers false instead of throwing, so a home folder that cannot be
  // examined is left out and the scan goes on.
  if (boost::filesystem::exists(home, ec)) {
    s_collVolumeInfos.push_back(
        Entry{VolumeInfo{qz::filesystem::to_utf8_string(home.filename()), s_homeFolderUUID, VolumeInfo::eHomeFolder},
              qz::filesystem::to_utf8_string(home)});
  }

  struct libsystem::statfs* mounts = nullptr;
  // MNT_NOWAIT takes what the kernel already knows, without waiting for slow file systems. The
  // array belongs to the library and must not be freed; a count of 0 on failure skips the loop.
  int count = libsystem::getmntinfo(&mounts, libsystem::MNT_NOWAIT);
  for (int i = 0; i < count; ++i) {
    const struct libsystem::statfs& m = mounts[i];
    if (m.f_flags & (libsystem::MNT_DONTBROWSE | libsystem::MNT_AUTOMOUNTED)) continue;
    if (startsWith(m.f_mntonname, "/Network") || startsWith(m.f_mntonname, "/automount")) continue;
    int kind = 0;
    const char* type = m.f_fstypename;
    // These types occur on fixed disks and on discs alike, so the registry has to decide; for the
    // types below, the file system name is enough.
    if (isOneOf(type, {"hfs", "ufs", "msdos", "ntfs", "apfs", "exfat"})) kind = diskKind(m.f_mntfromname);
    else if (isOneOf(type, {"nfs", "afpfs", "smbfs"})) kind = VolumeInfo::eNetworkVolume;
    else if (isOneOf(type, {"cd9660", "udf"})) kind = VolumeInfo::eOpticalDisc;
    else if (isOneOf(type, {"cddafs"})) kind = VolumeInfo::eAudioCD;
    else continue;
    std::string name, identifier;
    if (findVolumeWithURL(m.f_mntonname, name, identifier))
      s_collVolumeInfos.push_back(Entry{VolumeInfo{name, identifier, kind}, m.f_mntonname});
  }
}

} // namespace QZ::GP
