/*
 * Tests how a Linux mount table becomes BSD-style entries through parse(), getmntinfo() and the
 * Watcher. The fixture writes a table of its own and setMountsFile() points the library at it, so
 * those results do not depend on the machine; the other tests parse a string or read the system's
 * table. A Watcher's open() fixes the state that the first check() compares with.
 */
#include "libsystem/Mounts.h"
#include "libsystem/MountsTesting.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <poll.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace libsystem;

namespace {

class FakeMounts : public ::testing::Test {
protected:
  void write(const std::string& text) { m_table.write(text); }
  // Must stay above the two references, which bind to what it returns: members are initialised in
  // declaration order.
  mounts::testing::FakeMountTable m_table{"mounts"};
  const fs::path& m_dir = m_table.root();
  const std::string& m_file = m_table.file();
};

// Line by line: \040 is an escaped space; vfat, iso9660 and nfs4 come out as msdos, cd9660 and
// nfs; the last line has too few fields to be an entry.
const char* kTable =
    "/dev/sda1 / ext4 rw,relatime 0 0\n"
    "proc /proc proc rw,nosuid,nodev,noexec,relatime 0 0\n"
    "/dev/sdb1 /media/user/MY\\040STICK vfat rw,nosuid,nodev 0 0\n"
    "/dev/sr0 /media/user/DISC iso9660 ro,nosuid,nodev 0 0\n"
    "server:/export /mnt/share nfs4 rw 0 0\n"
    "systemd-1 /mnt/auto autofs rw 0 0\n"
    "garbage\n";

} // namespace

TEST(MountTable, ParsesFieldsTypesAndFlags) {
  auto e = mounts::parse(kTable);
  ASSERT_EQ(e.size(), 6u); // the malformed line is skipped
  EXPECT_EQ(e[0].type, "ext4");
  EXPECT_TRUE(e[0].flags & MNT_LOCAL);
  EXPECT_FALSE(e[0].flags & MNT_DONTBROWSE);
  EXPECT_TRUE(e[1].flags & MNT_DONTBROWSE);
  EXPECT_EQ(e[2].on, "/media/user/MY STICK");
  EXPECT_EQ(e[2].type, "msdos");
  EXPECT_EQ(e[2].from, "/dev/sdb1");
  EXPECT_TRUE(e[2].flags & MNT_NOSUID);
  EXPECT_EQ(e[3].type, "cd9660");
  EXPECT_TRUE(e[3].flags & MNT_RDONLY);
  EXPECT_EQ(e[4].type, "nfs");
  EXPECT_FALSE(e[4].flags & MNT_LOCAL);
  EXPECT_TRUE(e[5].flags & MNT_AUTOMOUNTED);
}

TEST_F(FakeMounts, GetmntinfoReadsTheNamedTable) {
  write(kTable);
  mounts::setMountsFile(m_file);
  struct statfs* buf = nullptr;
  int n = getmntinfo(&buf, MNT_NOWAIT);
  ASSERT_EQ(n, 6);
  EXPECT_STREQ(buf[2].f_mntonname, "/media/user/MY STICK");
  EXPECT_STREQ(buf[2].f_mntfromname, "/dev/sdb1");
  EXPECT_STREQ(buf[2].f_fstypename, "msdos");
}

TEST_F(FakeMounts, GetmntinfoGivesNothingForAMissingTableAndLeavesOutOversizedNames) {
  mounts::setMountsFile((m_dir / "absent").string());
  // Starts non-null, so the check below proves that the call itself cleared it.
  struct statfs* buf = reinterpret_cast<struct statfs*>(this);
  EXPECT_EQ(getmntinfo(&buf, MNT_NOWAIT), 0);
  EXPECT_EQ(buf, nullptr);

  // The first mount point has 2001 characters; its entry is dropped, not cut short, so /ok is at
  // index 0.
  write("/dev/sdc1 /" + std::string(2000, 'x') + " vfat rw 0 0\n/dev/sdd1 /ok vfat rw 0 0\n");
  mounts::setMountsFile(m_file);
  ASSERT_EQ(getmntinfo(&buf, MNT_NOWAIT), 1);
  EXPECT_STREQ(buf[0].f_mntonname, "/ok");
}

TEST(MountTable, TheSystemTableReads) {
  struct statfs* buf = nullptr;
  EXPECT_GT(getmntinfo(&buf, MNT_NOWAIT), 0);
}

TEST_F(FakeMounts, WatcherSignalsThroughPollAndReportsTheDifference) {
  write("/dev/sda1 / ext4 rw 0 0\n");
  mounts::setMountsFile(m_file);
  mounts::Watcher w;
  ASSERT_TRUE(w.open());

  write("/dev/sda1 / ext4 rw 0 0\n/dev/sdb1 /media/STICK vfat rw 0 0\n");
  pollfd p{w.fd(), w.pollEvents(), 0};
  ASSERT_EQ(::poll(&p, 1, 10000), 1); // the change is signalled
  auto c = w.check();
  ASSERT_EQ(c.mounted.size(), 1u);
  EXPECT_EQ(c.mounted[0].on, "/media/STICK");
  EXPECT_TRUE(c.unmounted.empty());

  // No poll here: check() reads the table itself and compares it with what the previous check()
  // saw.
  write("/dev/sda1 / ext4 rw 0 0\n");
  auto c2 = w.check();
  EXPECT_TRUE(c2.mounted.empty());
  ASSERT_EQ(c2.unmounted.size(), 1u);
  EXPECT_EQ(c2.unmounted[0].on, "/media/STICK");

  EXPECT_TRUE(w.check().empty());
}

TEST(MountTable, WatcherOpensTheSystemTable) {
  mounts::Watcher w;
  ASSERT_TRUE(w.open());
  // The system table signals a change as POLLPRI, not as readable data.
  EXPECT_EQ(w.pollEvents(), POLLPRI);
  pollfd p{w.fd(), POLLPRI, 0};
  EXPECT_GE(::poll(&p, 1, 0), 0);
  EXPECT_TRUE(w.check().empty());
}
