#include "gp/FileSystem.h"

#include <libsystem/StandardLines.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <thread>

#include <sys/file.h>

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
  libsystem::postErrorLine("filesystem: invalid file or descriptor");
  return false;
}

bool reportErrno(int error) {
  libsystem::postErrorLine(std::string("filesystem: ") + std::strerror(error));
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

} // namespace qz::filesystem
