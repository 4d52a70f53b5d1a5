#include "appkit/NSApplication.h"

#include "appkit/NSWindowServer.h"

#include <libsystem/Clock.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace appkit {

namespace {

// The lock files this process holds, by identifier, open for its whole life.
std::mutex s_mutex;
std::map<std::string, std::vector<int>>& held() {
  static std::map<std::string, std::vector<int>> files;
  return files;
}
std::string& lastFailure() {
  static std::string text;
  return text;
}
std::string& lastNotice() {
  static std::string text;
  return text;
}
std::string& folderForTesting() {
  static std::string folder;
  return folder;
}

// Only letters, digits, '.', '-' and '_' stay, so that no identifier or
// host name reaches outside the folder.
std::string safeName(const std::string& text) {
  std::string name;
  for (char c : text) {
    bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                (c == '.' && !name.empty());
    name.push_back(safe ? c : '_');
  }
  return name;
}

std::string hostName() {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) return "";
  return host;
}

// A folder the lock may live in, open. A folder that several hosts may
// share (one in the home, which may be on a network file system) holds one
// lock per host: a controller belongs to one host. The lock of a `needed`
// place is one every start of the user on this host meets: a start runs
// only with it.
struct Place {
  std::string path;
  int dir = -1;
  bool perHost = false;
  bool needed = false;
};

// Why the needed place's lock is not had. A home that cannot hold it (not
// the user's to write, read-only, missing) leaves the runtime folder's lock
// to guard the starts of this session; a folder on its way that someone
// else could change, or a link or a file where none may be, is refused:
// another user could then make two starts see two different locks.
enum class HomeFailure { eNone, eCannotHold, eUnsafe };

// The errors by which a folder or file simply cannot be made or written.
bool cannotHold(int error) {
  return error == EACCES || error == EPERM || error == EROFS || error == ENOENT || error == ENOSPC ||
         error == EDQUOT || error == ENOLCK;
}

std::string fileNameFor(const std::string& id, bool perHost) {
  std::string name = safeName(id);
  const std::string host = perHost ? safeName(hostName()) : "";
  if (!host.empty()) name += "." + host;
  return name + ".instance.lock";
}

std::string modeText(mode_t mode) {
  char text[16];
  std::snprintf(text, sizeof text, "mode %04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Runs a reentrant database lookup with a buffer that grows while the
// entry does not fit in it (ERANGE); 0 or the lookup's error.
template <class Lookup> int withGrowingBuffer(std::vector<char>& buffer, Lookup lookup) {
  constexpr std::size_t kLargest = std::size_t{1} << 20;
  if (buffer.empty()) buffer.resize(1024);
  for (;;) {
    const int error = lookup(buffer.data(), buffer.size());
    if (error != ERANGE || buffer.size() >= kLargest) return error;
    buffer.resize(buffer.size() * 2);
  }
}

// The user the locks belong to, as the password database gives it.
struct User {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string name, home;
};

bool userOf(uid_t uid, User& user, std::string& why) {
  std::vector<char> buffer;
  passwd entry{}, *found = nullptr;
  const int error =
      withGrowingBuffer(buffer, [&](char* b, std::size_t n) { return getpwuid_r(uid, &entry, b, n, &found); });
  const std::string who = "user " + std::to_string(uid);
  if (error != 0) {
    why = who + ": the password database cannot be read (" + std::strerror(error) + ")";
    return false;
  }
  if (!found) {
    why = who + ": not in the password database";
    return false;
  }
  if (!found->pw_dir || found->pw_dir[0] != '/') {
    why = who + ": no home folder in the password database";
    return false;
  }
  user = {uid, found->pw_gid, found->pw_name ? found->pw_name : "", found->pw_dir};
  return true;
}

// Whether a group is the user's private group: the user is its only
// member, by the group database's list and by the password database (the
// users whose primary group it is), as Debian's own tools take it; why not
// otherwise. The password database's enumeration has one position per
// process: only this code, under s_mutex, goes through it.
bool privateGroup(gid_t gid, const User& user, std::string& why) {
  std::vector<char> buffer;
  group entry{}, *found = nullptr;
  const int error =
      withGrowingBuffer(buffer, [&](char* b, std::size_t n) { return getgrgid_r(gid, &entry, b, n, &found); });
  if (error != 0 || !found) {
    why = "group " + std::to_string(gid) +
          (error != 0 ? std::string(", which cannot be looked up (") + std::strerror(error) + ")"
                      : ", which the group database does not name");
    return false;
  }
  const std::string name = found->gr_name ? found->gr_name : std::to_string(gid);
  bool member = gid == user.gid;
  for (char** m = found->gr_mem; m && *m; ++m) {
    if (user.name != *m) {
      why = "group " + name + ", which " + *m + " is a member of too";
      return false;
    }
    member = true;
  }
  std::vector<char> entryBuffer;
  passwd other{}, *next = nullptr;
  std::string otherName;
  setpwent();
  for (;;) {
    // An entry that did not fit comes again with the larger buffer.
    const int e = withGrowingBuffer(entryBuffer,
                                    [&](char* b, std::size_t n) { return getpwent_r(&other, b, n, &next); });
    if (e != 0 || !next) break;
    if (other.pw_gid == gid && other.pw_uid != user.uid) {
      otherName = other.pw_name ? other.pw_name : std::to_string(other.pw_uid);
      break;
    }
  }
  endpwent();
  if (!otherName.empty()) {
    why = "group " + name + ", which is " + otherName + "'s primary group too";
    return false;
  }
  if (!member) {
    why = "group " + name + ", which this user is no member of";
    return false;
  }
  return true;
}

// Checks an open folder that holds a lock: this user's, and not writable by
// anyone else or, with `privateOnly`, closed to everyone else (0700), so
// that no one else can make, hold or swap the lock file in it.
bool lockFolder(int dir, const std::string& path, bool privateOnly, std::string& why) {
  struct stat st;
  if (fstat(dir, &st) != 0) {
    why = path + ": " + std::strerror(errno);
    return false;
  }
  if (st.st_uid != geteuid()) {
    why = path + ": owned by user " + std::to_string(st.st_uid) + ", not by this user";
    return false;
  }
  if ((st.st_mode & (privateOnly ? 077 : 022)) != 0) {
    why = path + ": open to others (" + modeText(st.st_mode) + "), where the lock's folder must be " +
          (privateOnly ? "0700" : "writable by this user alone");
    return false;
  }
  return true;
}

// Checks an open folder on the way to the lock's folder: only this user (or
// root) can change what it holds, so that every start finds the same lock's
// folder in it. Its group may write when it is the user's private group.
bool steadyFolder(int dir, const std::string& path, const User& user, std::string& why) {
  struct stat st;
  if (fstat(dir, &st) != 0) {
    why = path + ": " + std::strerror(errno);
    return false;
  }
  if (st.st_uid != user.uid && st.st_uid != 0) {
    why = path + ": owned by user " + std::to_string(st.st_uid) + ", not by this user";
    return false;
  }
  if ((st.st_mode & S_IWOTH) != 0) {
    why = path + ": writable by every user (" + modeText(st.st_mode) + ")";
    return false;
  }
  std::string group;
  if ((st.st_mode & S_IWGRP) != 0 && !privateGroup(st.st_gid, user, group)) {
    why = path + ": writable by " + group + " (" + modeText(st.st_mode) + ")";
    return false;
  }
  return true;
}

// Why `name` in `parent` is no folder that can be opened (`error`), by
// what it is: a link where none is followed, a link to nothing, a file.
std::string openFailure(int parent, const char* name, int error, bool followed) {
  struct stat st;
  if ((error == ENOTDIR || error == ELOOP || error == ENOENT) && fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode) && !followed) return "a link, where the lock's folder must be a folder itself";
    if (S_ISLNK(st.st_mode) && error == ENOENT) return "a link to nothing";
    if (S_ISLNK(st.st_mode) && error == ENOTDIR) return "a link to something that is not a folder";
    if (!S_ISLNK(st.st_mode) && !S_ISDIR(st.st_mode)) return "not a folder";
  }
  return std::strerror(error);
}

// Opens `name` in `parent`, made (0700) when it is missing: the lock's
// folder itself (`lock`: never through a link, checked by lockFolder) or
// a folder on the way to it (a link to a folder of the user's will do,
// checked by steadyFolder). -1 with the reason and its kind otherwise.
int openFolderAt(int parent, const std::string& parentPath, const char* name, bool lock, const User& user,
                 std::string& why, HomeFailure& failure) {
  const std::string path = parentPath + "/" + name;
  if (::mkdirat(parent, name, 0700) != 0 && errno != EEXIST) {
    failure = cannotHold(errno) ? HomeFailure::eCannotHold : HomeFailure::eUnsafe;
    why = path + ": cannot be made (" + std::strerror(errno) + ")";
    return -1;
  }
  const int dir = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (lock ? O_NOFOLLOW : 0));
  if (dir < 0) {
    // A folder this user cannot enter holds nothing of the user's; anything
    // else here is a link or a file where the folder must be.
    failure = errno == EACCES ? HomeFailure::eCannotHold : HomeFailure::eUnsafe;
    why = path + ": " + openFailure(parent, name, errno, !lock);
    return -1;
  }
  if (lock ? !lockFolder(dir, path, true, why) : !steadyFolder(dir, path, user, why)) {
    failure = HomeFailure::eUnsafe;
    ::close(dir);
    return -1;
  }
  return dir;
}

// The places of this user's lock, derived from the user id alone, so that
// every start of the user agrees whatever its environment (su, sudo -u,
// cron, ssh): the user's runtime folder when the system made one, and a
// private folder in the home the password database gives. The home's is
// the needed one: a runtime folder comes and goes with the user's sessions
// (a copy outlives its session, a new login makes a new one, cron has
// none), so only the home's lock is met by every other start. The reasons
// of the places that cannot be used go to `why`; why the home's is not
// among them, to `home`.
std::vector<Place> lockPlaces(std::string& why, HomeFailure& home) {
  std::vector<Place> places;
  auto note = [&why](const std::string& reason) { why += (why.empty() ? "" : "; ") + reason; };
  const uid_t uid = geteuid();
  std::string reason;
  if (!folderForTesting().empty()) {
    const std::string& path = folderForTesting();
    const int dir = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    home = HomeFailure::eUnsafe; // the only place
    if (dir < 0) {
      note(path + ": " + std::strerror(errno));
    } else if (!lockFolder(dir, path, false, reason)) {
      ::close(dir);
      note(reason);
    } else {
      home = HomeFailure::eNone;
      places.push_back({path, dir, false, true});
    }
    return places;
  }

  const std::string runtime = "/run/user/" + std::to_string(uid);
  const int runtimeDir = ::open(runtime.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (runtimeDir >= 0 && lockFolder(runtimeDir, runtime, true, reason)) {
    places.push_back({runtime, runtimeDir, false, false});
  } else if (runtimeDir >= 0) {
    ::close(runtimeDir);
    note(reason);
  } else if (const int error = errno; error != ENOENT) {
    struct stat st;
    const bool others = lstat(runtime.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid != uid;
    note(runtime + ": " +
         (others ? "owned by user " + std::to_string(st.st_uid) + ", not by this user"
                 : openFailure(AT_FDCWD, runtime.c_str(), error, false)));
  } // none: the user has no session on this host

  // No home, or one that cannot be entered: nothing of it can hold a lock.
  home = HomeFailure::eCannotHold;
  User user;
  if (!userOf(uid, user, reason)) {
    note(reason);
    return places;
  }
  // The home itself is the system's word.
  std::string path = user.home;
  int dir = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    note(path + ": " + std::strerror(errno));
    return places;
  }
  const char* const steps[] = {".local", "state", "qz-instance"};
  for (const char* step : steps) {
    const int next = openFolderAt(dir, path, step, step == steps[2], user, reason, home);
    ::close(dir);
    if (next < 0) {
      note(reason);
      return places;
    }
    dir = next;
    path += std::string("/") + step;
  }
  home = HomeFailure::eNone;
  places.push_back({path, dir, true, true});
  return places;
}

// Whether a process of this id runs on this host (one of another user
// counts: it answers EPERM).
bool alive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

// The holder writes its pid just after it has taken the lock, and a file
// left by a process that ended still holds that one's pid: a reader that
// finds no live process there tries again for this long.
constexpr auto kPidPatience = std::chrono::seconds(1);
constexpr auto kPidRetry = std::chrono::milliseconds(10);

// Outcome of one try at a lock in one folder; a failure comes with its
// reason and error.
enum class Take { eTaken, eHeldByOther, eFailed };

Take takeLockIn(const Place& place, const std::string& id, int& fd, pid_t& holder, std::string& why, int& failure) {
  const std::string name = fileNameFor(id, place.perHost);
  fd = ::openat(place.dir, name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    failure = errno;
    why = place.path + "/" + name + ": " + std::strerror(failure);
    return Take::eFailed;
  }
  const auto giveUp = libsystem::clock::now() + kPidPatience;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // The holder's process id, for a second start that brings it forward:
      // written whole in one step over what an earlier holder left, the
      // rest cut off after, so that a reader never finds a part of it.
      const std::string text = std::to_string(getpid()) + "\n";
      if (::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()))
        (void)!::ftruncate(fd, static_cast<off_t>(text.size()));
      return Take::eTaken;
    }
    const int error = errno;
    if (error != EWOULDBLOCK) {
      ::close(fd);
      fd = -1;
      failure = error;
      why = place.path + "/" + name + ": " + std::strerror(error);
      return Take::eFailed;
    }
    char buffer[32] = {};
    const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
    holder = n > 0 ? static_cast<pid_t>(std::atol(buffer)) : -1;
    if (alive(holder) || libsystem::clock::now() >= giveUp) break;
    // Not written yet: the holder has only just taken the lock, or it has
    // ended meanwhile and the lock is free again.
    libsystem::clock::sleepFor(kPidRetry);
  }
  if (!alive(holder)) holder = -1;
  ::close(fd);
  fd = -1;
  return Take::eHeldByOther;
}

} // namespace

void NSRunningApplicationSetLockFolderForTesting(std::string folder) {
  std::lock_guard<std::mutex> lock(s_mutex);
  folderForTesting() = std::move(folder);
}

std::vector<std::string> NSRunningApplication::lockFilePathsForBundleIdentifier(const std::string& id) {
  std::lock_guard<std::mutex> lock(s_mutex);
  std::string why;
  HomeFailure home = HomeFailure::eNone;
  std::vector<std::string> paths;
  for (const Place& p : lockPlaces(why, home)) {
    paths.push_back(p.path + "/" + fileNameFor(id, p.perHost));
    ::close(p.dir);
  }
  return paths;
}

std::string NSRunningApplication::DETAIL_lockFailure() {
  std::lock_guard<std::mutex> lock(s_mutex);
  return lastFailure();
}

std::string NSRunningApplication::DETAIL_lockNotice() {
  std::lock_guard<std::mutex> lock(s_mutex);
  return lastNotice();
}

std::vector<NSRunningApplication*> NSRunningApplication::runningApplicationsWithBundleIdentifier(NSString* idString) {
  std::vector<NSRunningApplication*> out;
  std::string id = idString ? idString->UTF8String() : "";
  if (id.empty()) return out;
  bool other = false;
  pid_t holder = -1;
  {
    std::lock_guard<std::mutex> lock(s_mutex);
    auto& files = held();
    if (!files.count(id)) {
      // The lock in every place that can be used, always in the same order:
      // another copy holding any of them is a conflict. Without the needed
      // place's lock this process cannot tell whether it is alone (a later
      // start may see only that place): it counts another, unless the home
      // cannot hold a lock at all and the runtime folder's is had, which
      // then guards the starts of this session alone.
      std::string why;
      HomeFailure home = HomeFailure::eNone;
      std::vector<int> taken;
      bool conflict = false, needed = false;
      for (const Place& place : lockPlaces(why, home)) {
        int fd = -1, error = 0;
        std::string reason;
        const Take result = conflict ? Take::eHeldByOther : takeLockIn(place, id, fd, holder, reason, error);
        ::close(place.dir);
        if (result == Take::eTaken) taken.push_back(fd);
        if (result == Take::eTaken && place.needed) needed = true;
        if (result == Take::eHeldByOther) conflict = true;
        if (result == Take::eFailed) why += (why.empty() ? "" : "; ") + reason;
        if (result == Take::eFailed && place.needed)
          home = cannotHold(error) ? HomeFailure::eCannotHold : HomeFailure::eUnsafe;
      }
      const bool runtimeAlone = !conflict && !needed && !taken.empty() && home == HomeFailure::eCannotHold;
      if (conflict || (!needed && !runtimeAlone)) {
        for (int fd : taken) ::close(fd);
        other = true;
      } else {
        files[id] = taken;
      }
      const std::string inHome = "the single-instance lock in the home cannot be taken (" + why + ")";
      lastFailure() = conflict || needed || runtimeAlone ? ""
                      : taken.empty()                    ? "no single-instance lock can be taken (" + why + ")"
                                                         : inHome;
      lastNotice() = runtimeAlone ? inHome + "; guarded by the runtime folder's lock alone" : "";
    }
  }
  auto* self = new NSRunningApplication(id, true, getpid());
  self->autorelease();
  out.push_back(self);
  if (other) {
    auto* o = new NSRunningApplication(id, false, holder);
    o->autorelease();
    out.push_back(o);
  }
  return out;
}

NSRunningApplication* NSRunningApplication::currentApplication() {
  static NSRunningApplication* current = new NSRunningApplication("", true, getpid());
  return current;
}

BOOL NSRunningApplication::activateWithOptions(NSApplicationActivationOptions) {
  m_activation = DETAIL::Activation::eNoWindow;
  if (m_pid <= 0) return NO;
  if (m_current) {
    NSApplication::sharedApplication()->activateIgnoringOtherApps(YES);
    m_activation = DETAIL::Activation::eBroughtForward;
    return YES;
  }
  if (DETAIL::hasWindowServer()) m_activation = DETAIL::windowServer().activateProcess(m_pid, true);
  return m_activation != DETAIL::Activation::eNoWindow;
}

} // namespace appkit
