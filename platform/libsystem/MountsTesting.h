#pragma once
// For tests: a mount table of the test's own, in a fresh temporary folder,
// read in place of the system's while the object lives.

#include "libsystem/Mounts.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace libsystem::mounts::testing {

class FakeMountTable {
public:
  // The folder is named after the tag and the process, so that tests running
  // at once do not share it.
  explicit FakeMountTable(const std::string& tag)
      : m_root(std::filesystem::temp_directory_path() / ("qz-" + tag + "-" + std::to_string(::getpid()))),
        m_file((m_root / "mounts").string()) {
    std::filesystem::remove_all(m_root);
    std::filesystem::create_directories(m_root);
  }
  ~FakeMountTable() {
    setMountsFile("");
    std::error_code ec;
    std::filesystem::remove_all(m_root, ec);
  }
  FakeMountTable(const FakeMountTable&) = delete;
  FakeMountTable& operator=(const FakeMountTable&) = delete;

  // Replaces the table in one step, as the kernel does.
  void write(const std::string& text) {
    const std::string tmp = m_file + ".new";
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out << text;
    }
    std::filesystem::rename(tmp, m_file);
  }
  // Makes this table the one read.
  void install() const { setMountsFile(m_file); }

  const std::filesystem::path& root() const { return m_root; }
  const std::string& file() const { return m_file; }

private:
  std::filesystem::path m_root;
  std::string m_file;
};

} // namespace libsystem::mounts::testing
