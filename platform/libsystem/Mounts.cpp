/*
 * Turns mount-table text into entries with macOS-style type names and flags, and serves them in
 * two forms: an array of statfs records for each calling thread, and the differences between two
 * readings. Both take the table's path from one mutex-guarded setting and share the parser. A
 * watcher keeps the path it had when opened, so a later setMountsFile reaches it only after
 * another open(). Its caller polls the descriptor, then calls check(), which clears the signal
 * before it reads the table.
 */
#include "libsystem/Mounts.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string_view>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace libsystem {

namespace mounts {
namespace {

constexpr const char* kDefaultMountsFile = "/proc/self/mounts";

std::mutex s_fileMutex;
std::string s_mountsFile; // empty: the default

// "\040" and the other octal escapes of the mount table.
std::string unescape(std::string_view field) {
  auto isOct = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    // The size test keeps the three look-ahead characters inside the field. For \040 the value is
    // 0 * 64 + 4 * 8 + 0 = 32, a space.
    if (field[i] == '\\' && field.size() - i > 3 &&
        isOct(field[i + 1]) && isOct(field[i + 2]) && isOct(field[i + 3])) {
      int v = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
      // \000 would end the name early once it is a C string, and \400 (256) does not fit a byte:
      // both stay as written.
      if (v > 0 && v < 256) {
        out.push_back(static_cast<char>(v));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

struct TypeName {
  const char* linux;
  const char* mac;
};

// Linux file systems with a macOS counterpart.
constexpr TypeName kTypeNames[] = {
    {"vfat", "msdos"},   {"msdos", "msdos"}, {"ntfs", "ntfs"},
    {"ntfs3", "ntfs"},   {"exfat", "exfat"}, {"hfs", "hfs"},       {"hfsplus", "hfs"},
    {"ufs", "ufs"},      {"apfs", "apfs"},   {"iso9660", "cd9660"}, {"udf", "udf"},
    {"nfs", "nfs"},      {"nfs4", "nfs"},    {"cifs", "smbfs"},    {"smb3", "smbfs"},
    {"smbfs", "smbfs"},  {"afpfs", "afpfs"}, {"cddafs", "cddafs"},
};

// Compared with the translated name, so nfs4 and cifs count as network types through nfs and
// smbfs.
constexpr const char* kNetworkTypes[] = {"nfs", "smbfs", "afpfs"};

// Kernel file systems that a user never browses.
constexpr const char* kPseudoTypes[] = {
    "proc",     "sysfs",  "devtmpfs", "devpts",      "cgroup",   "cgroup2", "securityfs",
    "pstore",   "bpf",    "debugfs",  "tracefs",     "mqueue",   "hugetlbfs", "configfs",
    "fusectl",  "binfmt_misc", "efivarfs", "rpc_pipefs", "nsfs", "selinuxfs", "autofs",
};

// The prefix must end at a slash or at the end of the path: /dev and /dev/shm are under /dev,
// /device is not.
bool under(const std::string& path, const char* folder) {
  size_t n = std::strlen(folder);
  return path.compare(0, n, folder) == 0 && (path.size() == n || path[n] == '/');
}

// Compares whole comma-separated items, so "ro" is not found in "rw,errors=remount-ro".
bool hasOption(const std::string& options, std::string_view name) {
  size_t start = 0;
  while (start <= options.size()) {
    size_t end = options.find(',', start);
    if (end == std::string::npos) end = options.size();
    if (std::string_view(options).substr(start, end - start) == name) return true;
    start = end + 1;
  }
  return false;
}

std::string macTypeName(const std::string& linuxType) {
  for (const auto& t : kTypeNames)
    if (linuxType == t.linux) return t.mac;
  return linuxType;
}

// Needs both names: the network test uses the macOS one, the pseudo and automounter tests the
// Linux one.
std::uint32_t flagsFor(const std::string& linuxType, const std::string& type,
                       const std::string& on, const std::string& options) {
  std::uint32_t flags = 0;
  if (hasOption(options, "ro")) flags |= MNT_RDONLY;
  if (hasOption(options, "nosuid")) flags |= MNT_NOSUID;
  if (hasOption(options, "nodev")) flags |= MNT_NODEV;
  bool network = std::any_of(std::begin(kNetworkTypes), std::end(kNetworkTypes),
                             [&](const char* t) { return type == t; });
  if (!network) flags |= MNT_LOCAL;
  bool pseudo = std::any_of(std::begin(kPseudoTypes), std::end(kPseudoTypes),
                            [&](const char* t) { return linuxType == t; });
  if (pseudo || under(on, "/proc") || under(on, "/sys") || under(on, "/dev"))
    flags |= MNT_DONTBROWSE;
  if (linuxType == "autofs") flags |= MNT_AUTOMOUNTED;
  return flags;
}

// An empty file counts as read and gives empty text, since the insertion that finds nothing marks
// ss as failed, not in. On failure text keeps its old value.
bool readText(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return false;
  text = ss.str();
  return true;
}

// Cuts what does not fit and always terminates; size must be at least 1, or size - 1 wraps around.
void copyField(char* dst, size_t size, const std::string& src) {
  size_t n = std::min(src.size(), size - 1);
  std::memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

// Strictly less, to leave room for the terminating NUL: a type name of 15 characters fits, one of
// 16 does not.
bool fits(const Entry& e) {
  return e.type.size() < MFSTYPENAMELEN && e.on.size() < MAXPATHLEN && e.from.size() < MAXPATHLEN;
}

} // namespace

void setMountsFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(s_fileMutex);
  s_mountsFile = path;
}

std::string mountsFile() {
  std::lock_guard<std::mutex> lock(s_fileMutex);
  return s_mountsFile.empty() ? std::string(kDefaultMountsFile) : s_mountsFile;
}

std::vector<Entry> parse(const std::string& text) {
  std::vector<Entry> entries;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string from, on, type, options;
    // Fields are split before they are unescaped, as a decoded space in a mount point would
    // otherwise shift the ones after it. Whatever follows the options is ignored.
    if (!(fields >> from >> on >> type >> options)) continue;
    Entry e;
    e.from = unescape(from);
    e.on = unescape(on);
    if (e.on.empty() || e.on[0] != '/') continue;
    e.type = macTypeName(type);
    e.flags = flagsFor(type, e.type, e.on, options);
    entries.push_back(std::move(e));
  }
  return entries;
}

bool read(std::vector<Entry>& entries) {
  std::string text;
  if (!readText(mountsFile(), text)) return false;
  entries = parse(text);
  return true;
}

// A negative fd means closed; last is the table that the next check() compares with.
struct Watcher::Impl {
  std::string path;
  int fd = -1;
  short events = 0;
  bool inotify = false;
  std::vector<Entry> last;
};

Watcher::Watcher() : m_impl(std::make_unique<Impl>()) {}
Watcher::~Watcher() { close(); }

bool Watcher::open() {
  close();
  Impl& d = *m_impl;
  d.path = mountsFile();
  if (d.path.rfind("/proc/", 0) == 0) {
    // The kernel marks the open mount table with a priority event on change.
    d.fd = ::open(d.path.c_str(), O_RDONLY | O_CLOEXEC);
    d.events = POLLPRI;
    d.inotify = false;
  } else {
    d.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (d.fd >= 0) {
      size_t slash = d.path.find_last_of('/');
      // The folder part of the path: "mounts" gives ".", "/mounts" gives "/", "/tmp/t/mounts"
      // gives "/tmp/t".
      std::string folder = slash == std::string::npos ? std::string(".")
                           : slash == 0                ? std::string("/")
                                                       : d.path.substr(0, slash);
      // A watch on the file itself would stay with the old inode when a rename puts a new file in
      // its place; the folder sees both that and writes in place.
      if (inotify_add_watch(d.fd, folder.c_str(),
                            IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_MODIFY) < 0) {
        ::close(d.fd);
        d.fd = -1;
      }
    }
    d.events = POLLIN;
    d.inotify = true;
  }
  if (d.fd < 0) return false;
  d.last.clear();
  std::string text;
  // Read after the descriptor is set up, so that a change in between still raises a signal. If the
  // reading fails, last stays empty and the next successful check() reports every entry as
  // mounted.
  if (readText(d.path, text)) d.last = parse(text);
  return true;
}

void Watcher::close() {
  Impl& d = *m_impl;
  if (d.fd >= 0) ::close(d.fd);
  d.fd = -1;
  d.last.clear();
}

bool Watcher::isOpen() const { return m_impl->fd >= 0; }
int Watcher::fd() const { return m_impl->fd; }
short Watcher::pollEvents() const { return m_impl->events; }

Watcher::Changes Watcher::check() {
  Impl& d = *m_impl;
  Changes changes;
  if (d.fd < 0) return changes;
  if (d.inotify) {
    alignas(inotify_event) char buf[4096];
    // The events themselves do not matter, as the tables are compared below. The descriptor is
    // non-blocking, so the loop ends once the queue is empty.
    while (::read(d.fd, buf, sizeof buf) > 0) {
    }
  } else {
    // Polling the descriptor acknowledges the kernel's change mark.
    pollfd p{d.fd, d.events, 0};
    (void)::poll(&p, 1, 0);
  }
  std::string text;
  // The last table is kept, so the changes come out at the next check() that can read the file.
  if (!readText(d.path, text)) return changes; // e.g. a test's file being replaced
  std::vector<Entry> now = parse(text);

  // Multiset differences, in table order.
  std::vector<bool> kept(d.last.size(), false);
  // Each old entry matches one new entry at most, so duplicates count: with A before and A, A now,
  // one A is mounted. Equality includes the flags, so a remount from rw to ro gives the entry both
  // as unmounted and as mounted.
  for (const Entry& e : now) {
    bool found = false;
    for (size_t i = 0; i < d.last.size(); ++i) {
      if (!kept[i] && d.last[i] == e) {
        kept[i] = true;
        found = true;
        break;
      }
    }
    if (!found) changes.mounted.push_back(e);
  }
  for (size_t i = 0; i < d.last.size(); ++i)
    if (!kept[i]) changes.unmounted.push_back(d.last[i]);
  d.last = std::move(now);
  return changes;
}

} // namespace mounts

// The records live in a thread_local vector, so the pointer must not be used after the thread's
// next successful call, which may move the storage, or after the thread has ended.
int getmntinfo(struct statfs** mntbufp, int flags) {
  thread_local std::vector<struct statfs> t_buffer;
  if (!mntbufp) return 0;
  std::vector<mounts::Entry> entries;
  if (!mounts::read(entries)) {
    *mntbufp = nullptr;
    return 0;
  }
  // A name that does not fit the record would be reported cut: leave it out.
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [](const mounts::Entry& e) { return !mounts::fits(e); }),
                entries.end());
  // Value-initialised records leave no bytes of an earlier call behind the shorter names.
  t_buffer.assign(entries.size(), {});
  for (size_t i = 0; i < entries.size(); ++i) {
    struct statfs& s = t_buffer[i];
    s.f_flags = entries[i].flags;
    mounts::copyField(s.f_fstypename, sizeof s.f_fstypename, entries[i].type);
    mounts::copyField(s.f_mntonname, sizeof s.f_mntonname, entries[i].on);
    mounts::copyField(s.f_mntfromname, sizeof s.f_mntfromname, entries[i].from);
  }
  *mntbufp = t_buffer.empty() ? nullptr : t_buffer.data();
  return static_cast<int>(t_buffer.size());
}

} // namespace libsystem
