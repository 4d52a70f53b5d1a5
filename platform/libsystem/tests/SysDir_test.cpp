/*
 * Tests the search path enumeration against a controlled environment, and the lookup of the
 * running program's file. Each SysDir test sets HOME and the XDG variables through SysDirEnv,
 * which puts the old values back at the end, and collects the paths with all(). Paths under the
 * home folder are expected in tilde form, others as they stand.
 */
#include "libsystem/Dyld.h"
#include "libsystem/SysDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

using namespace libsystem;

namespace {

class SysDirEnv {
public:
  void set(const std::string& k, const char* v) {
    // Only the first set() of a name records the old value, so a variable changed twice in a test
    // still goes back to what it was before the test; nullopt means it was unset.
    if (!m_saved.count(k)) {
      const char* old = std::getenv(k.c_str());
      m_saved[k] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    v ? ::setenv(k.c_str(), v, 1) : ::unsetenv(k.c_str());
  }
  ~SysDirEnv() {
    for (auto& [k, v] : m_saved) v ? ::setenv(k.c_str(), v->c_str(), 1) : ::unsetenv(k.c_str());
  }

private:
  std::map<std::string, std::optional<std::string>> m_saved;
};

std::vector<std::string> all(sysdir_search_path_directory_t dir, sysdir_search_path_domain_mask_t mask) {
  std::vector<std::string> out;
  char path[SYSDIR_PATH_MAX];
  // Each call takes the previous state, fills path and returns the next state; 0 ends the loop
  // before path is used.
  for (auto s = sysdir_start_search_path_enumeration(dir, mask); (s = sysdir_get_next_search_path_enumeration(s, path));)
    out.push_back(path);
  return out;
}

using Paths = std::vector<std::string>;

} // namespace

TEST(SysDir, UserFoldersComeFromTheUserSettingsInTildeForm) {
  namespace fs = std::filesystem;
  // mkdtemp() replaces the XXXXXX inside this string, so home may be copied from it only
  // afterwards.
  std::string pattern = (fs::temp_directory_path() / "qz-sysdir-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path home = pattern;
  SysDirEnv env;
  env.set("HOME", home.c_str());
  env.set("XDG_CONFIG_HOME", nullptr);
  EXPECT_EQ(all(SYSDIR_DIRECTORY_DOCUMENT, SYSDIR_DOMAIN_MASK_USER), Paths{"~/Documents"});
  EXPECT_EQ(all(SYSDIR_DIRECTORY_DOCUMENT, SYSDIR_DOMAIN_MASK_SYSTEM), Paths{});

  fs::create_directories(home / ".config");
  std::ofstream(home / ".config/user-dirs.dirs") << "XDG_MUSIC_DIR=\"$HOME/Tunes\"\n"
                                                 << "XDG_PICTURES_DIR=\"" << home.string() << "/Pics\"\n"
                                                 << "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n";
  // $HOME/Tunes and the absolute path under home both become tilde paths, while /srv/docs lies
  // outside and stays absolute. Documents also shows that the settings are read anew: it was
  // ~/Documents before the file existed.
  EXPECT_EQ(all(SYSDIR_DIRECTORY_MUSIC, SYSDIR_DOMAIN_MASK_ALL), Paths{"~/Tunes"});
  EXPECT_EQ(all(SYSDIR_DIRECTORY_PICTURES, SYSDIR_DOMAIN_MASK_USER), Paths{"~/Pics"});
  EXPECT_EQ(all(SYSDIR_DIRECTORY_DOCUMENT, SYSDIR_DOMAIN_MASK_USER), Paths{"/srv/docs"});
  fs::remove_all(home);
}

TEST(SysDir, ApplicationSupportByDomain) {
  SysDirEnv env;
  env.set("HOME", "/home/u");
  env.set("XDG_DATA_HOME", nullptr);
  env.set("XDG_DATA_DIRS", "relative:/opt/share:/usr/share");
  // The relative entry is left out and the other two keep their order.
  EXPECT_EQ(all(SYSDIR_DIRECTORY_APPLICATION_SUPPORT, SYSDIR_DOMAIN_MASK_SYSTEM), (Paths{"/opt/share", "/usr/share"}));
  EXPECT_EQ(all(SYSDIR_DIRECTORY_APPLICATION_SUPPORT, SYSDIR_DOMAIN_MASK_USER | SYSDIR_DOMAIN_MASK_LOCAL),
            (Paths{"~/.local/share", "/usr/local/share"}));
  env.set("XDG_DATA_HOME", "/data/u");
  env.set("XDG_DATA_DIRS", nullptr);
  // Order is user, local, system. /usr/local/share comes twice, once as the local domain and once
  // from the default for the unset XDG_DATA_DIRS: duplicates are kept.
  EXPECT_EQ(all(SYSDIR_DIRECTORY_APPLICATION_SUPPORT, SYSDIR_DOMAIN_MASK_ALL),
            (Paths{"/data/u", "/usr/local/share", "/usr/local/share", "/usr/share"}));
  // An entry too long for the caller's buffer is passed over.
  const std::string longEntry = "/" + std::string(SYSDIR_PATH_MAX, 'x');
  env.set("XDG_DATA_DIRS", (longEntry + ":/usr/share").c_str());
  EXPECT_EQ(all(SYSDIR_DIRECTORY_APPLICATION_SUPPORT, SYSDIR_DOMAIN_MASK_SYSTEM), Paths{"/usr/share"});
  // State 0 is already the end, so the null buffer is not written to.
  EXPECT_EQ(sysdir_get_next_search_path_enumeration(0, nullptr), 0u);
}

// The address of all() lies in the test program itself, so the lookup must name the file behind
// /proc/self/exe; a null address finds nothing and returns 0.
TEST(Dyld, TheMainProgramsRecordIsItsFile) {
  Dl_info info{};
  ASSERT_NE(libsystem::dladdr(reinterpret_cast<const void*>(&all), &info), 0);
  ASSERT_NE(info.dli_fname, nullptr);
  EXPECT_EQ(std::filesystem::path(info.dli_fname), std::filesystem::canonical("/proc/self/exe"));
  EXPECT_EQ(std::string(executablePath()), info.dli_fname);
  EXPECT_EQ(libsystem::dladdr(nullptr, &info), 0);
}
