#pragma once
// The mounted file systems: getmntinfo over the Linux mount table
// (/proc/self/mounts), and a watcher that notices mounts and unmounts.
//
// Linux file-system types that have a macOS counterpart are reported under
// the macOS name ("vfat" as "msdos", "iso9660" as "cd9660", "cifs" as
// "smbfs", ...); the others keep their Linux name. Kernel pseudo file systems
// and mounts below /proc, /sys and /dev carry MNT_DONTBROWSE, automounter
// mounts MNT_AUTOMOUNTED.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace libsystem {

inline constexpr int MFSTYPENAMELEN = 16;
inline constexpr int MAXPATHLEN = 1024;

// Mount flags, with the values of the system headers.
inline constexpr std::uint32_t MNT_RDONLY = 0x00000001;
inline constexpr std::uint32_t MNT_NOSUID = 0x00000008;
inline constexpr std::uint32_t MNT_NODEV = 0x00000010;
inline constexpr std::uint32_t MNT_LOCAL = 0x00001000;
inline constexpr std::uint32_t MNT_DONTBROWSE = 0x00100000;
inline constexpr std::uint32_t MNT_AUTOMOUNTED = 0x00400000;

// getmntinfo flags.
inline constexpr int MNT_WAIT = 1;
inline constexpr int MNT_NOWAIT = 2;

// One mounted file system (the fields of the system's statfs that callers use).
struct statfs {
  std::uint32_t f_flags;
  char f_fstypename[MFSTYPENAMELEN];
  char f_mntonname[MAXPATHLEN];
  char f_mntfromname[MAXPATHLEN];
};

// Fills *mntbufp with the mounted file systems and returns their number, or 0
// when the mount table cannot be read. The buffer belongs to the calling
// thread and is reused by its next call.
int getmntinfo(struct statfs** mntbufp, int flags);

namespace mounts {

// The mount table that getmntinfo and the watchers read: /proc/self/mounts
// unless a test names a file of the same format. An empty path restores the
// default.
void setMountsFile(const std::string& path);
std::string mountsFile();

// One line of the mount table, decoded (octal escapes such as \040 undone).
struct Entry {
  std::string from;   // mounted-from name (device)
  std::string on;     // mount point
  std::string type;   // macOS-style file-system type name
  std::uint32_t flags = 0;
  bool operator==(const Entry&) const = default;
};

// Parses mount-table text; malformed lines are skipped.
std::vector<Entry> parse(const std::string& text);

// Reads the current mount table; false when it cannot be read.
bool read(std::vector<Entry>& entries);

// Notices changes of the mount table. The kernel signals a change of
// /proc/self/mounts through poll (POLLPRI/POLLERR); a plain file named by a
// test is watched through inotify on its folder, so that a test changes the
// table by writing (or renaming) a new file. fd() is the descriptor to poll
// for POLLIN|POLLPRI; check() then reads the table and gives the difference
// since the last call (the first table is read when the watcher opens).
class Watcher {
public:
  struct Changes {
    std::vector<Entry> mounted;
    std::vector<Entry> unmounted;
    bool empty() const { return mounted.empty() && unmounted.empty(); }
  };

  Watcher();
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Opens the current mount table; false when it cannot be watched.
  bool open();
  void close();
  bool isOpen() const;

  int fd() const;
  short pollEvents() const;
  // Drains the descriptor's pending signal and compares the table with the
  // one seen last. Mount points that stay mounted are not reported.
  Changes check();

private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

} // namespace mounts

} // namespace libsystem
