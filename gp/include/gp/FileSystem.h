#pragma once
// File-system utilities: advisory whole-file locks, UTF-8 paths and the
// user's standard folders.

#include <boost/filesystem/path.hpp>

#include <cstdio>
#include <string>

namespace qz::filesystem {

using boost::filesystem::path;

// A file to lock: a descriptor, or a stdio stream whose descriptor is used
// when the descriptor is negative.
struct file_handle {
  file_handle() = default;
  explicit file_handle(std::FILE* file) : m_file(file) {}
  explicit file_handle(int fd) : m_fd(fd) {}

  std::FILE* m_file = nullptr;
  int m_fd = -1;

  // The descriptor to use, or -1 when there is none.
  int descriptor() const;
};

// Exclusive advisory lock of the whole file, waiting until it is granted.
// The wait holds no process-wide guard, so other threads keep locking and
// unlocking (other) files meanwhile.
bool lock_file(const file_handle& file);
// The same without waiting: false at once, silently, when another holder has it.
bool try_lock_file(const file_handle& file);
bool unlock_file(const file_handle& file);

std::string to_utf8_string(const path& p);
path from_utf8_string(const std::string& text);

// The user's home folder; throws boost::filesystem::filesystem_error
// "Home folder cannot be inferred" when there is none.
path home_dir();
// The user's documents, music and pictures folders and the system-wide
// application-data folder; throw boost::filesystem::filesystem_error
// "Error retrieving directory" when the system names none.
path user_documents_dir();
path user_music_dir();
path user_pictures_dir();
path system_data_dir();

} // namespace qz::filesystem
