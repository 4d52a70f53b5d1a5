// umockdev 0.17 (Debian 12's) aborts the test process when it sends a uevent
// to a listener that is closing at that moment: its connect to the
// listener's socket succeeds and the sendmsg that follows fails with
// ECONNREFUSED, which it does not expect (later umockdev releases take that
// failure like a failed connect). A dfu-util child that exits while the
// controller re-enumerates meets exactly that. This definition comes before
// libc's for the whole process and reports such a send on a local socket as
// delivered: the listener it was meant for is gone.

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>

extern "C" __attribute__((visibility("default"))) ssize_t sendmsg(int fd, const struct msghdr* msg, int flags) {
  using Next = ssize_t (*)(int, const struct msghdr*, int);
  static const Next s_next = reinterpret_cast<Next>(dlsym(RTLD_NEXT, "sendmsg"));
  if (!s_next) {
    errno = ENOSYS;
    return -1;
  }
  const ssize_t sent = s_next(fd, msg, flags);
  if (sent >= 0 || errno != ECONNREFUSED || !msg) return sent;
  const int saved = errno;
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.ss_family != AF_UNIX) {
    errno = saved;
    return sent;
  }
  std::size_t total = 0;
  for (std::size_t i = 0; i < msg->msg_iovlen; ++i) total += msg->msg_iov[i].iov_len;
  return static_cast<ssize_t>(total);
}
