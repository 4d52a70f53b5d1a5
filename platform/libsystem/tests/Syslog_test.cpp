/*
 * Checks that a live SyslogCapture receives each message already formatted, with its priority, in
 * sending order and with a trailing newline left in place.
 */
#include "libsystem/Syslog.h"

#include <gtest/gtest.h>

TEST(Syslog, ACaptureTakesTheFormattedMessagesInOrder) {
  libsystem::SyslogCapture capture;
  libsystem::syslog(LOG_ERR, "%s: Unsupported wTransferSize (%d)\n", "DFUDevice", 0);
  libsystem::syslog(LOG_CRIT, "%s", "second");
  auto m = capture.messages();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].first, LOG_ERR);
  EXPECT_EQ(m[0].second, "DFUDevice: Unsupported wTransferSize (0)\n");
  EXPECT_EQ(m[1].first, LOG_CRIT);
  EXPECT_EQ(m[1].second, "second");
}
