#include "gp/FileSystem.h"

#include <boost/filesystem/operations.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <thread>
#include <vector>

#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

namespace qz::filesystem {

namespace {

// Serialises the non-blocking lock calls of this process. A waiting
// lock_file never holds it: a thread blocked in flock while holding it would
// keep every other thread from unlocking, the holder included.
std::atomic_flag s_lockGuard = ATOMIC_FLAG_INIT;

class SpinGuard {
public:
  SpinGuard() {
    while (s_lockGuard.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
  }
  ~SpinGuard() { s_lockGuard.clear(std::memory_order_release); }
  SpinGuard(const SpinGuard&) = delete;
  SpinGuard& operator=(const SpinGuard&) = delete;
};

int flockRetrying(int fd, int operation) {
  int rc;
  do {
    rc = ::flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

bool reportInvalid() {
  std::cerr << "filesystem: invalid file or descriptor\n";
  return false;
}

bool reportErrno(int error) {
  std::cerr << "filesystem: " << std::strerror(error) << '\n';
  return false;
}

bool lockOperation(const file_handle& file, int operation, bool quietWhenBusy) {
  SpinGuard guard;
  int fd = file.descriptor();
  if (fd < 0) return reportInvalid();
  if (flockRetrying(fd, operation) == 0) return true;
  int error = errno;
  if (quietWhenBusy && error == EWOULDBLOCK) return false;
  return reportErrno(error);
}

[[noreturn]] void throwError(const char* text) {
  throw boost::filesystem::filesystem_error(
      text, boost::system::errc::make_error_code(boost::system::errc::no_such_file_or_directory));
}

// Longest home folder the system hands out (its buffer holds 1,024 bytes).
constexpr std::size_t kMaxHomeLength = 1023;

bool homeFromSystem(std::string& home) {
  if (const char* env = std::getenv("HOME"); env && env[0] == '/') {
    home = env;
  } else {
    long bufSize = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(bufSize > 0 ? static_cast<std::size_t>(bufSize) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir || found->pw_dir[0] != '/')
      return false;
    home = found->pw_dir;
  }
  return home.size() <= kMaxHomeLength;
}

// The folder that the user's XDG settings name for `key` ("XDG_MUSIC_DIR"):
// lines of the form KEY="$HOME/sub" or KEY="/absolute". Empty when not named.
path xdgUserDir(const path& home, const char* key) {
  path config;
  if (const char* env = std::getenv("XDG_CONFIG_HOME"); env && env[0] == '/')
    config = env;
  else
    config = home / ".config";
  std::ifstream in((config / "user-dirs.dirs").string());
  std::string line;
  const std::string prefix = std::string(key) + "=\"";
  while (std::getline(in, line)) {
    if (line.compare(0, prefix.size(), prefix) != 0) continue;
    std::size_t end = line.find('"', prefix.size());
    if (end == std::string::npos) continue;
    std::string value = line.substr(prefix.size(), end - prefix.size());
    if (value.compare(0, 6, "$HOME/") == 0) return home / value.substr(6);
    if (value == "$HOME") return home;
    if (!value.empty() && value[0] == '/') return path(value);
  }
  return path();
}

path userDir(const char* key, const char* fallback) {
  std::string home;
  if (!homeFromSystem(home)) throwError("Error retrieving directory");
  path named = xdgUserDir(home, key);
  return named.empty() ? path(home) / fallback : named;
}

} // namespace

int file_handle::descriptor() const {
  if (m_fd >= 0) return m_fd;
  return m_file ? ::fileno(m_file) : -1;
}

bool lock_file(const file_handle& file) {
  int fd;
  {
    SpinGuard guard;
    fd = file.descriptor();
    if (fd < 0) return reportInvalid();
  }
  if (flockRetrying(fd, LOCK_EX) == 0) return true;
  int error = errno;
  SpinGuard guard;
  return reportErrno(error);
}

bool try_lock_file(const file_handle& file) { return lockOperation(file, LOCK_EX | LOCK_NB, true); }

bool unlock_file(const file_handle& file) { return lockOperation(file, LOCK_UN, false); }

// Paths on this system are byte strings that hold UTF-8 already.
std::string to_utf8_string(const path& p) { return p.string(); }

path from_utf8_string(const std::string& text) { return path(text); }

path home_dir() {
  std::string home;
  if (!homeFromSystem(home)) throwError("Home folder cannot be inferred");
  return path(home);
}

path user_documents_dir() { return userDir("XDG_DOCUMENTS_DIR", "Documents"); }
path user_music_dir() { return userDir("XDG_MUSIC_DIR", "Music"); }
path user_pictures_dir() { return userDir("XDG_PICTURES_DIR", "Pictures"); }

// The first absolute entry of the system's data folders (XDG_DATA_DIRS).
path system_data_dir() {
  const char* env = std::getenv("XDG_DATA_DIRS");
  std::string dirs = env && *env ? env : "/usr/local/share:/usr/share";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string entry = dirs.substr(start, end - start);
    if (!entry.empty() && entry[0] == '/') return path(entry);
    start = end + 1;
  }
  throwError("Error retrieving directory");
}

} // namespace qz::filesystem
