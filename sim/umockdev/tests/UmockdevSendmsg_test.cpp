// The test program's sendmsg: a send to a local peer that has gone counts as
// delivered (umockdev would abort on it); other failures stay failures.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

ssize_t sendOne(int fd) {
  char byte = 'x';
  iovec v{&byte, 1};
  msghdr m{};
  m.msg_iov = &v;
  m.msg_iovlen = 1;
  return sendmsg(fd, &m, MSG_NOSIGNAL);
}

TEST(UmockdevSendmsg, ASendToALocalPeerThatHasGoneCountsAsDelivered) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, pair), 0);
  ASSERT_EQ(sendOne(pair[0]), 1);
  ::close(pair[1]);
  EXPECT_EQ(sendOne(pair[0]), 1) << std::strerror(errno);
  ::close(pair[0]);
}

TEST(UmockdevSendmsg, OtherFailuresStay) {
  errno = 0;
  EXPECT_EQ(sendOne(-1), -1);
  EXPECT_EQ(errno, EBADF);
}

} // namespace
