/*
 * Lists the standard folders one path per call. The start call packs folder, domain mask and
 * position into one integer; the next call unpacks it, builds the whole list again, copies out one
 * entry and returns the integer for the entry after it. No memory is held between calls, so an
 * enumeration needs no closing, but a change to the environment or the settings file midway can
 * shift the positions.
 */
#include "libsystem/SysDir.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace libsystem {

namespace {

std::string absoluteVariable(const char* name) {
  const char* v = std::getenv(name);
  return v && v[0] == '/' ? std::string(v) : std::string();
}

// "~/sub" for a folder below the home folder, the path itself otherwise.
std::string tildeForm(const std::string& path, const std::string& home) {
  // The character after the prefix must be a slash or the end of the path: with home /home/u,
  // /home/u/Music becomes ~/Music while /home/user2/Music stays as it is.
  if (!home.empty() && path.compare(0, home.size(), home) == 0 &&
      (path.size() == home.size() || path[home.size()] == '/'))
    return "~" + path.substr(home.size());
  return path;
}

// The user's XDG setting for `key` ("XDG_MUSIC_DIR") in "~/sub" or absolute
// form; empty when the settings do not name it.
std::string xdgUserDir(const std::string& home, const char* key) {
  std::string config = absoluteVariable("XDG_CONFIG_HOME");
  if (config.empty()) {
    if (home.empty()) return {};
    config = home + "/.config";
  }
  std::ifstream in(config + "/user-dirs.dirs");
  std::string line;
  // The key has to open the line with =" right behind it, so commented and indented lines do not
  // match.
  const std::string prefix = std::string(key) + "=\"";
  while (std::getline(in, line)) {
    if (line.compare(0, prefix.size(), prefix) != 0) continue;
    std::size_t end = line.find('"', prefix.size());
    if (end == std::string::npos) continue;
    std::string value = line.substr(prefix.size(), end - prefix.size());
    if (value == "$HOME") return "~";
    // Drops the five characters of $HOME and keeps the slash, so $HOME/Music gives ~/Music. A
    // relative value matches none of these cases and the search goes on with later lines.
    if (value.compare(0, 6, "$HOME/") == 0) return "~" + value.substr(5);
    if (!value.empty() && value[0] == '/') return tildeForm(value, home);
  }
  return {};
}

std::vector<std::string> entries(sysdir_search_path_directory_t dir, sysdir_search_path_domain_mask_t mask) {
  std::vector<std::string> out;
  const std::string home = DETAIL::homeDirectory();
  auto userFolder = [&](const char* key, const char* fallback) {
    if (!(mask & SYSDIR_DOMAIN_MASK_USER)) return;
    std::string named = xdgUserDir(home, key);
    out.push_back(named.empty() ? std::string("~/") + fallback : named);
  };
  switch (dir) {
  case SYSDIR_DIRECTORY_DOCUMENT: userFolder("XDG_DOCUMENTS_DIR", "Documents"); break;
  case SYSDIR_DIRECTORY_MUSIC: userFolder("XDG_MUSIC_DIR", "Music"); break;
  case SYSDIR_DIRECTORY_PICTURES: userFolder("XDG_PICTURES_DIR", "Pictures"); break;
  case SYSDIR_DIRECTORY_APPLICATION_SUPPORT: {
    if (mask & SYSDIR_DOMAIN_MASK_USER) {
      std::string data = absoluteVariable("XDG_DATA_HOME");
      out.push_back(data.empty() ? std::string("~/.local/share") : tildeForm(data, home));
    }
    if (mask & SYSDIR_DOMAIN_MASK_LOCAL) out.push_back("/usr/local/share");
    if (mask & SYSDIR_DOMAIN_MASK_SYSTEM) {
      const char* env = std::getenv("XDG_DATA_DIRS");
      std::string dirs = env && *env ? env : "/usr/local/share:/usr/share";
      // The last entry sets start to size + 1, which ends the loop. Empty and relative entries are
      // left out: /a::b:/c gives /a and /c.
      for (std::size_t start = 0; start <= dirs.size();) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string entry = dirs.substr(start, end - start);
        if (!entry.empty() && entry[0] == '/') out.push_back(entry);
        start = end + 1;
      }
    }
    break;
  }
  default: break;
  }
  return out;
}

// A state holds the folder, the mask and the position of the next entry.
constexpr unsigned kPositionBits = 8;
constexpr unsigned kMaskBits = 16;

// From the top: 8 bits of folder, 16 of mask, 8 of one-based position. Music (18) in the user
// domain (1) at position 1 gives 0x12000101. Position 0 is kept for "ended".
sysdir_search_path_enumeration_state makeState(sysdir_search_path_directory_t dir,
                                               sysdir_search_path_domain_mask_t mask, unsigned next) {
  return (dir & 0xFFu) << (kPositionBits + kMaskBits) | (mask & 0xFFFFu) << kPositionBits | (next & 0xFFu);
}

} // namespace

namespace DETAIL {

std::string homeDirectory() {
  if (std::string home = absoluteVariable("HOME"); !home.empty()) return home;
  long bufSize = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may answer -1 when it has no figure, hence the fixed size.
  std::vector<char> buffer(bufSize > 0 ? static_cast<std::size_t>(bufSize) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir ||
      found->pw_dir[0] != '/')
    return {};
  // pw_dir points into buffer, so the text is copied into the result before buffer is destroyed.
  return found->pw_dir;
}

} // namespace DETAIL

sysdir_search_path_enumeration_state sysdir_start_search_path_enumeration(sysdir_search_path_directory_t dir,
                                                                          sysdir_search_path_domain_mask_t domainMask) {
  return makeState(dir, domainMask, 1);
}

sysdir_search_path_enumeration_state sysdir_get_next_search_path_enumeration(
    sysdir_search_path_enumeration_state state, char* path) {
  const unsigned next = state & 0xFFu;
  if (next == 0 || !path) return 0;
  const sysdir_search_path_domain_mask_t mask = (state >> kPositionBits) & 0xFFFFu;
  const sysdir_search_path_directory_t dir = state >> (kPositionBits + kMaskBits);
  const std::vector<std::string> all = entries(dir, mask);
  // Position 1 is index 0. The bound keeps i at 253 or below, so the i + 2 returned is at most 255
  // and cannot wrap to 0 in its 8 bits.
  for (unsigned i = next - 1; i < all.size() && i < 0xFFu - 1; ++i) {
    if (all[i].size() + 1 > SYSDIR_PATH_MAX) continue;
    std::memcpy(path, all[i].c_str(), all[i].size() + 1);
    return makeState(dir, mask, i + 2);
  }
  return 0;
}

} // namespace libsystem
