#include "appkit/NSApplication.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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

std::string lockDirectory() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat st;
  if (runtime && runtime[0] == '/' && stat(runtime, &st) == 0 && S_ISDIR(st.st_mode)) return runtime;
  std::string dir;
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  if (cache && cache[0] == '/')
    dir = cache;
  else if (home && home[0] == '/')
    dir = std::string(home) + "/.cache";
  else
    dir = "/tmp";
  mkdir(dir.c_str(), 0700);
  return dir;
}

} // namespace

std::string NSRunningApplication::lockFilePathForBundleIdentifier(const std::string& id) {
  // The identifier names a file: only letters, digits, '.', '-' and '_'
  // stay, so that no identifier reaches outside the folder.
  std::string name;
  for (char c : id) {
    bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                (c == '.' && !name.empty());
    name.push_back(safe ? c : '_');
  }
  return lockDirectory() + "/" + name + ".instance.lock";
}

std::vector<NSRunningApplication*> NSRunningApplication::runningApplicationsWithBundleIdentifier(NSString* idString) {
  std::vector<NSRunningApplication*> out;
  std::string id = idString ? idString->UTF8String() : "";
  if (id.empty()) return out;
  bool other = false;
  {
    std::lock_guard<std::mutex> lock(s_mutex);
    auto& files = held();
    if (!files.count(id)) {
      std::string path = lockFilePathForBundleIdentifier(id);
      int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        files[id] = fd;
      } else {
        // Held by another process of the same identifier (or, when the file
        // cannot be opened, no way to tell: then this process is alone).
        other = fd >= 0 && errno == EWOULDBLOCK;
        if (fd >= 0) ::close(fd);
      }
    }
  }
  auto* self = new NSRunningApplication(id, true);
  self->autorelease();
  out.push_back(self);
  if (other) {
    auto* o = new NSRunningApplication(id, false);
    o->autorelease();
    out.push_back(o);
  }
  return out;
}

NSRunningApplication* NSRunningApplication::currentApplication() {
  static NSRunningApplication* current = new NSRunningApplication("", true);
  return current;
}

} // namespace appkit
