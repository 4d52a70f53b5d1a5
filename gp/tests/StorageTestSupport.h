/*
 * Ties cleanup to destructors, so a test that leaves early through a failed assertion still has
 * its folder removed and its environment restored. The file helpers open and close their stream
 * within one call, so what they wrote is visible to the storages under test once they return.
 */
#pragma once
// Helpers of the storage, file-system and bundle tests: a temporary folder
// removed with its contents, file contents, and environment variables put
// back when the test ends.

#include <boost/filesystem.hpp>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>

namespace QZTest {

class TempDir {
public:
  TempDir() {
    m_path = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("qz-gp-%%%%-%%%%-%%%%");
    boost::filesystem::create_directories(m_path);
    // canonical needs an existing path, so it comes after the creation; it resolves symbolic
    // links, which lets tests compare this path with resolved ones.
    m_path = boost::filesystem::canonical(m_path);
  }
  ~TempDir() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    boost::system::error_code ec;
    boost::filesystem::remove_all(m_path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const boost::filesystem::path& path() const { return m_path; }
  boost::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
  boost::filesystem::path m_path;
};

inline void writeFile(const boost::filesystem::path& p, const std::string& bytes) {
  boost::filesystem::create_directories(p.parent_path());
  std::ofstream out(p.string(), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A missing file gives an empty text, the same as an empty file.
inline std::string readFile(const boost::filesystem::path& p) {
  std::ifstream in(p.string(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sets (or, with no value, removes) environment variables and restores them.
class ScopedEnv {
public:
  ScopedEnv() = default;
  ~ScopedEnv() {
    for (auto& [name, value] : m_saved) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void set(const std::string& name, const std::optional<std::string>& value) {
    // Saved on the first change alone: after a variable goes from 1 to 2 and then to 3, the
    // destructor puts back 1, not 2.
    if (!m_saved.count(name)) {
      const char* old = std::getenv(name.c_str());
      m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }

private:
  std::map<std::string, std::optional<std::string>> m_saved;
};

} // namespace QZTest
