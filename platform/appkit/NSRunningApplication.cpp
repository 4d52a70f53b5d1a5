#include "appkit/NSApplication.h"

#include "appkit/NSWindowServer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace appkit {

namespace {

// The lock files this process holds, by identifier, open for its whole life.
std::mutex s_mutex;
std::map<std::string, int>& held() {
  static std::map<std::string, int> files;
  return files;
}
std::string& lastFailure() {
  static std::string text;
  return text;
}

// The identifier names a file: only letters, digits, '.', '-' and '_' stay,
// so that no identifier reaches outside the folder.
std::string fileNameFor(const std::string& id) {
  std::string name;
  for (char c : id) {
    bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                (c == '.' && !name.empty());
    name.push_back(safe ? c : '_');
  }
  return name + ".instance.lock";
}

std::string runtimeDirectory() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime && runtime[0] == '/' ? runtime : "";
}

// The per-user folder under the temporary directory.
std::string temporaryDirectory() {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp && tmp[0] == '/' ? tmp : "/tmp";
  return base + "/qz-instance-" + std::to_string(geteuid());
}

// Opens a folder that only this user may write: owned by the user, no
// write access for others and, with `privateOnly`, none at all. Links are
// not followed to the folder itself. -1 with the reason otherwise.
int openOwnFolder(const std::string& path, bool privateOnly, std::string& why) {
  int dir = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) {
    why = path + ": " + std::strerror(errno);
    return -1;
  }
  struct stat st;
  const mode_t forbidden = privateOnly ? 077 : 022;
  if (fstat(dir, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & forbidden) != 0) {
    why = path + ": not a folder of this user's own";
    ::close(dir);
    return -1;
  }
  return dir;
}

// Outcome of one try at a lock in one folder.
enum class Take { eTaken, eHeldByOther, eFailed };

Take takeLockIn(int dir, const std::string& path, const std::string& name, int& fd, pid_t& holder,
                std::string& why) {
  fd = ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    why = path + "/" + name + ": " + std::strerror(errno);
    return Take::eFailed;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    // The holder's process id, for a second start that brings it forward.
    const std::string text = std::to_string(getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, text.data(), text.size(), 0);
    return Take::eTaken;
  }
  const int error = errno;
  if (error == EWOULDBLOCK) {
    char buffer[32] = {};
    const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
    holder = n > 0 ? static_cast<pid_t>(std::atol(buffer)) : -1;
  }
  ::close(fd);
  fd = -1;
  if (error == EWOULDBLOCK) return Take::eHeldByOther;
  why = path + "/" + name + ": " + std::strerror(error);
  return Take::eFailed;
}

} // namespace

std::string NSRunningApplication::lockFilePathForBundleIdentifier(const std::string& id) {
  std::string dir = runtimeDirectory();
  return (dir.empty() ? temporaryDirectory() : dir) + "/" + fileNameFor(id);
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
      // The runtime folder first; when its lock cannot be opened, a
      // per-user folder under the temporary directory. Without any lock
      // this process cannot tell whether it is alone: it counts another.
      const std::string name = fileNameFor(id);
      std::string why;
      Take result = Take::eFailed;
      const std::string runtime = runtimeDirectory();
      for (int attempt = runtime.empty() ? 1 : 0; attempt < 2 && result == Take::eFailed; ++attempt) {
        const std::string path = attempt == 0 ? runtime : temporaryDirectory();
        if (attempt == 1) ::mkdir(path.c_str(), 0700);
        std::string reason;
        const int dir = openOwnFolder(path, attempt == 1, reason);
        int fd = -1;
        if (dir >= 0) {
          result = takeLockIn(dir, path, name, fd, holder, reason);
          ::close(dir);
        }
        if (result == Take::eTaken) files[id] = fd;
        if (result == Take::eFailed) why += (why.empty() ? "" : "; ") + reason;
      }
      other = result != Take::eTaken;
      lastFailure() = result == Take::eFailed ? "no single-instance lock can be taken (" + why + ")" : "";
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
