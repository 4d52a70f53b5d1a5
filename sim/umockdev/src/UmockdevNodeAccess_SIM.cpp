// The test program's open(): a device node of the emulated controller that
// the testbed marks as not accessible is refused with EACCES, as the kernel
// refuses a node whose permissions leave the user out; every other open goes
// on to the next definition (the umockdev preload, then libc). libusb opens
// its nodes through open() and, fortified, __open_2().
#undef _FORTIFY_SOURCE

#include "UmockdevNodeAccess_SIM.h"

#include <dlfcn.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <map>
#include <mutex>

namespace QZ::SIM::DETAIL {

namespace {

struct NodeAccess {
  std::mutex mutex;
  std::map<std::string, std::uint16_t> nodes;
  std::set<std::uint16_t> denied;
};

// Never destroyed: open() may come while the process exits.
NodeAccess& table() {
  static NodeAccess* s_table = new NodeAccess;
  return *s_table;
}

} // namespace

void nodeAdded(const std::string& node, std::uint16_t productId) {
  std::lock_guard<std::mutex> lock(table().mutex);
  table().nodes[node] = productId;
}

void nodeRemoved(const std::string& node) {
  std::lock_guard<std::mutex> lock(table().mutex);
  table().nodes.erase(node);
}

void denyProducts(std::set<std::uint16_t> productIds) {
  std::lock_guard<std::mutex> lock(table().mutex);
  table().denied = std::move(productIds);
}

bool nodeDenied(const char* path) {
  static constexpr char kPrefix[] = "/dev/bus/usb/";
  if (!path || std::strncmp(path, kPrefix, sizeof kPrefix - 1) != 0) return false;
  std::lock_guard<std::mutex> lock(table().mutex);
  auto node = table().nodes.find(path);
  return node != table().nodes.end() && table().denied.count(node->second) != 0;
}

} // namespace QZ::SIM::DETAIL

namespace {

template <class Fn> Fn next(const char* name) { return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name)); }

bool takesMode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

// A denied node answers EACCES; every other path goes on to the C library's
// own function of that name (or umockdev's in front of it).
template <class Fn, class... Args> int openOrDeny(Fn next, const char* path, Args... args) {
  if (QZ::SIM::DETAIL::nodeDenied(path)) {
    errno = EACCES;
    return -1;
  }
  if (!next) {
    errno = ENOSYS;
    return -1;
  }
  return next(path, args...);
}

using OpenWithMode = int (*)(const char*, int, ...);
using OpenChecked = int (*)(const char*, int);

} // namespace

// Declares `mode`: the argument is there only when the flags create a file.
#define QZ_MODE_ARG(flags)                                                                                     \
  mode_t mode = 0;                                                                                                   \
  if (takesMode(flags)) {                                                                                            \
    va_list args;                                                                                                    \
    va_start(args, flags);                                                                                           \
    mode = static_cast<mode_t>(va_arg(args, int));                                                                   \
    va_end(args);                                                                                                    \
  }

extern "C" {

__attribute__((visibility("default"))) int open(const char* path, int flags, ...) {
  static const OpenWithMode s_next = next<OpenWithMode>("open");
  QZ_MODE_ARG(flags)
  return openOrDeny(s_next, path, flags, mode);
}

__attribute__((visibility("default"))) int open64(const char* path, int flags, ...) {
  static const OpenWithMode s_next = next<OpenWithMode>("open64");
  QZ_MODE_ARG(flags)
  return openOrDeny(s_next, path, flags, mode);
}

__attribute__((visibility("default"))) int __open_2(const char* path, int flags) {
  static const OpenChecked s_next = next<OpenChecked>("__open_2");
  return openOrDeny(s_next, path, flags);
}

__attribute__((visibility("default"))) int __open64_2(const char* path, int flags) {
  static const OpenChecked s_next = next<OpenChecked>("__open64_2");
  return openOrDeny(s_next, path, flags);
}

} // extern "C"
