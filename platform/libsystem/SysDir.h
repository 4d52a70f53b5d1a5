#pragma once
// The standard folders (sysdir_start_search_path_enumeration) over the
// desktop's folder settings on Linux:
//
//   documents, music, pictures   user domain: the user's XDG settings
//                                ($XDG_CONFIG_HOME, else ~/.config, file
//                                user-dirs.dirs: XDG_DOCUMENTS_DIR and so on,
//                                "$HOME/sub" or an absolute path), else
//                                ~/Documents, ~/Music, ~/Pictures
//   application support          user domain: $XDG_DATA_HOME, else
//                                ~/.local/share; local domain:
//                                /usr/local/share; system domain: the
//                                absolute entries of $XDG_DATA_DIRS, else
//                                /usr/local/share and /usr/share
//
// As on macOS, a user-domain folder below the home folder comes as "~/sub"
// (the caller expands the tilde); the others are absolute.

#include <cstdint>
#include <string>

namespace libsystem {

using sysdir_search_path_directory_t = unsigned int;
inline constexpr sysdir_search_path_directory_t SYSDIR_DIRECTORY_DOCUMENT = 9;
inline constexpr sysdir_search_path_directory_t SYSDIR_DIRECTORY_APPLICATION_SUPPORT = 14;
inline constexpr sysdir_search_path_directory_t SYSDIR_DIRECTORY_MUSIC = 18;
inline constexpr sysdir_search_path_directory_t SYSDIR_DIRECTORY_PICTURES = 19;

using sysdir_search_path_domain_mask_t = unsigned int;
inline constexpr sysdir_search_path_domain_mask_t SYSDIR_DOMAIN_MASK_USER = 1u << 0;
inline constexpr sysdir_search_path_domain_mask_t SYSDIR_DOMAIN_MASK_LOCAL = 1u << 1;
inline constexpr sysdir_search_path_domain_mask_t SYSDIR_DOMAIN_MASK_NETWORK = 1u << 2;
inline constexpr sysdir_search_path_domain_mask_t SYSDIR_DOMAIN_MASK_SYSTEM = 1u << 3;
inline constexpr sysdir_search_path_domain_mask_t SYSDIR_DOMAIN_MASK_ALL = 0x0ffff;

using sysdir_search_path_enumeration_state = unsigned int;

// The size of the buffer that sysdir_get_next_search_path_enumeration fills.
inline constexpr std::size_t SYSDIR_PATH_MAX = 1024;

// Starts an enumeration of the folder's entries in the domains of the mask.
sysdir_search_path_enumeration_state sysdir_start_search_path_enumeration(sysdir_search_path_directory_t dir,
                                                                          sysdir_search_path_domain_mask_t domainMask);
// Writes the next entry (zero-terminated, at most SYSDIR_PATH_MAX bytes with
// the terminator) and returns the state for the following one; returns 0,
// writing nothing, when there are no more entries. Entries that do not fit
// are passed over.
sysdir_search_path_enumeration_state sysdir_get_next_search_path_enumeration(
    sysdir_search_path_enumeration_state state, char* path);

namespace DETAIL {
// The user's home folder: $HOME when it is absolute, else the user database's
// entry; empty when neither gives an absolute path.
std::string homeDirectory();
} // namespace DETAIL

} // namespace libsystem
