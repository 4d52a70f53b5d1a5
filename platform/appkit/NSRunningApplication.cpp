#include "appkit/NSApplication.h"

#include "appkit/NSWindowServer.h"

#include <libsystem/Clock.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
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
// lock per host: a controller belongs to one host.
struct Place {
  std::string path;
  int dir = -1;
  bool perHost = false;
};

std::string fileNameFor(const std::string& id, bool perHost) {
  std::string name = safeName(id);
  const std::string host = perHost ? safeName(hostName()) : "";
  if (!host.empty()) name += "." + host;
  return name + ".instance.lock";
}

// Checks that an open folder only this user may write: owned by the user,
// no write access for others and, with `privateOnly`, no access at all.
bool ownFolder(int dir, const std::string& path, bool privateOnly, std::string& why) {
  struct stat st;
  const mode_t forbidden = privateOnly ? 077 : 022;
  if (fstat(dir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & forbidden) != 0) {
    why = path + ": not a folder of this user's own";
    return false;
  }
  return true;
}

// Opens `name` in `parent` as a folder of this user's own, made (0700) when
// it is missing. Links are not followed. -1 with the reason otherwise.
int openOwnFolderAt(int parent, const std::string& parentPath, const char* name, bool privateOnly, std::string& why) {
  const std::string path = parentPath + "/" + name;
  if (::mkdirat(parent, name, 0700) != 0 && errno != EEXIST) {
    why = path + ": " + std::strerror(errno);
    return -1;
  }
  const int dir = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) {
    why = path + ": " + std::strerror(errno);
    return -1;
  }
  if (!ownFolder(dir, path, privateOnly, why)) {
    ::close(dir);
    return -1;
  }
  return dir;
}

// The places of this user's lock, derived from the user id alone, so that
// every start of the user agrees whatever its environment (su, sudo -u,
// cron, ssh): the user's runtime folder when the system made one, and a
// private folder in the home the password database gives. The reasons of
// the places that cannot be used go to `why`.
std::vector<Place> lockPlaces(std::string& why) {
  std::vector<Place> places;
  auto note = [&why](const std::string& reason) { why += (why.empty() ? "" : "; ") + reason; };
  const uid_t uid = geteuid();
  if (!folderForTesting().empty()) {
    Place p{folderForTesting(), ::open(folderForTesting().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    std::string reason = p.path + ": " + std::strerror(errno);
    if (p.dir >= 0 && ownFolder(p.dir, p.path, false, reason)) {
      places.push_back(p);
    } else {
      if (p.dir >= 0) ::close(p.dir);
      note(reason);
    }
    return places;
  }

  const std::string runtime = "/run/user/" + std::to_string(uid);
  const int runtimeDir = ::open(runtime.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  std::string reason;
  if (runtimeDir >= 0 && ownFolder(runtimeDir, runtime, false, reason)) {
    places.push_back({runtime, runtimeDir, false});
  } else if (runtimeDir >= 0) {
    ::close(runtimeDir);
    note(reason);
  } // none: the user has no session on this host

  std::vector<char> buffer(16384);
  passwd entry{}, *found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir ||
      found->pw_dir[0] != '/') {
    note("user " + std::to_string(uid) + ": no home folder in the password database");
    return places;
  }
  // The home itself is the system's word; below it nothing is followed.
  std::string path = found->pw_dir;
  int dir = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    note(path + ": " + std::strerror(errno));
    return places;
  }
  const char* const steps[] = {".local", "state", "qz-instance"};
  for (const char* step : steps) {
    const bool last = step == steps[2];
    const int next = openOwnFolderAt(dir, path, step, last, reason);
    ::close(dir);
    if (next < 0) {
      note(reason);
      return places;
    }
    dir = next;
    path += std::string("/") + step;
  }
  places.push_back({path, dir, true});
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

// Outcome of one try at a lock in one folder.
enum class Take { eTaken, eHeldByOther, eFailed };

Take takeLockIn(const Place& place, const std::string& id, int& fd, pid_t& holder, std::string& why) {
  const std::string name = fileNameFor(id, place.perHost);
  fd = ::openat(place.dir, name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    why = place.path + "/" + name + ": " + std::strerror(errno);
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
  std::vector<std::string> paths;
  for (const Place& p : lockPlaces(why)) {
    paths.push_back(p.path + "/" + fileNameFor(id, p.perHost));
    ::close(p.dir);
  }
  return paths;
}

std::string NSRunningApplication::DETAIL_lockFailure() {
  std::lock_guard<std::mutex> lock(s_mutex);
  return lastFailure();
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
      // another copy holding any of them is a conflict. Without any lock
      // this process cannot tell whether it is alone: it counts another.
      std::string why;
      std::vector<int> taken;
      bool conflict = false;
      for (const Place& place : lockPlaces(why)) {
        int fd = -1;
        std::string reason;
        const Take result = conflict ? Take::eHeldByOther : takeLockIn(place, id, fd, holder, reason);
        ::close(place.dir);
        if (result == Take::eTaken) taken.push_back(fd);
        if (result == Take::eHeldByOther) conflict = true;
        if (result == Take::eFailed) why += (why.empty() ? "" : "; ") + reason;
      }
      if (conflict || taken.empty()) {
        for (int fd : taken) ::close(fd);
        other = true;
      } else {
        files[id] = taken;
      }
      lastFailure() = !conflict && taken.empty() ? "no single-instance lock can be taken (" + why + ")" : "";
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
  if (m_pid <= 0) return NO;
  if (m_current) {
    NSApplication::sharedApplication()->activateIgnoringOtherApps(YES);
    return YES;
  }
  return DETAIL::hasWindowServer() && DETAIL::windowServer().activateProcess(m_pid);
}

} // namespace appkit
