// The standard folders: the user's home folder and the first entries of the
// system's folder search.

#include "gp/FileSystem.h"

#include <boost/filesystem/exception.hpp>
#include <boost/system/error_code.hpp>

#include <corefoundation/CFUtilities.h>
#include <libsystem/SysDir.h>

namespace qz::filesystem {

namespace {

[[noreturn]] void throwError(const char* text) {
  throw boost::filesystem::filesystem_error(
      text, boost::system::errc::make_error_code(boost::system::errc::no_such_file_or_directory));
}

// The home folder's path (at most 1,023 bytes, as the system hands it out),
// or false.
bool homeFromSystem(std::string& home) {
  ::corefoundation::CFURLRef url = ::corefoundation::CFCopyHomeDirectoryURL();
  if (!url) return false;
  ::corefoundation::UInt8 buffer[1024];
  bool ok = ::corefoundation::CFURLGetFileSystemRepresentation(url, true, buffer, sizeof buffer);
  ::corefoundation::CFRelease(url);
  if (ok) home = reinterpret_cast<const char*>(buffer);
  return ok && !home.empty();
}

// The first entry of the folder search in the domains, with a leading "~"
// replaced by the home folder.
path firstSearchPath(libsystem::sysdir_search_path_directory_t dir, libsystem::sysdir_search_path_domain_mask_t domains) {
  char entry[libsystem::SYSDIR_PATH_MAX];
  auto state = libsystem::sysdir_start_search_path_enumeration(dir, domains);
  if (libsystem::sysdir_get_next_search_path_enumeration(state, entry) == 0) throwError("Error retrieving directory");
  std::string text = entry;
  if (text == "~" || text.compare(0, 2, "~/") == 0) {
    std::string home;
    if (!homeFromSystem(home)) throwError("Error retrieving directory");
    text = home + text.substr(1);
  }
  return path(text);
}

} // namespace

path home_dir() {
  std::string home;
  if (!homeFromSystem(home)) throwError("Home folder cannot be inferred");
  return path(home);
}

path user_documents_dir() {
  return firstSearchPath(libsystem::SYSDIR_DIRECTORY_DOCUMENT, libsystem::SYSDIR_DOMAIN_MASK_USER);
}
path user_music_dir() { return firstSearchPath(libsystem::SYSDIR_DIRECTORY_MUSIC, libsystem::SYSDIR_DOMAIN_MASK_USER); }
path user_pictures_dir() {
  return firstSearchPath(libsystem::SYSDIR_DIRECTORY_PICTURES, libsystem::SYSDIR_DOMAIN_MASK_USER);
}
path system_data_dir() {
  return firstSearchPath(libsystem::SYSDIR_DIRECTORY_APPLICATION_SUPPORT, libsystem::SYSDIR_DOMAIN_MASK_SYSTEM);
}

} // namespace qz::filesystem
