#include "libsystem/Dyld.h"

#include <string>
#include <vector>

#include <link.h>
#include <unistd.h>

namespace libsystem {

namespace {

std::string readExecutableLink() {
  std::vector<char> buf(4096);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return std::string();
    if (static_cast<std::size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<std::size_t>(n));
    if (buf.size() >= (1u << 20)) return std::string();
    buf.resize(buf.size() * 2);
  }
}

} // namespace

const char* executablePath() {
  // The program file of a process does not change while it runs.
  static const std::string s_path = readExecutableLink();
  return s_path.c_str();
}

int dladdr(const void* address, Dl_info* info) {
  if (!info) return 0;
  link_map* map = nullptr;
  if (!::dladdr1(address, info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP)) return 0;
  // The main program's link map has an empty name.
  if (map && map->l_name && map->l_name[0]) info->dli_fname = map->l_name;
  else info->dli_fname = executablePath();
  return 1;
}

} // namespace libsystem
