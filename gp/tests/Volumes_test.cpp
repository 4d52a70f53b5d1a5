/*
 * Runs the volume list and the device notifications against a machine built in a temporary folder.
 * A test writes the mount table, starts both services and reads the list; later changes are
 * written to the table and delivered by hand through the workspace, which passes them to
 * DeviceNotification and on to VolumeManager and its listeners. The services, the workspace, the
 * device folders and HOME are shared by the whole process, so each test sets them up before the
 * services start and the fixture puts them back afterwards.
 */
#include "gp/DeviceNotification.h"
#include "gp/VolumeManager.h"

#include <appkit/NSWorkspace.h>
#include <foundation/NSFileManager.h>
#include <iokit/IOMedia.h>
#include <libsystem/Mounts.h>
#include <libsystem/MountsTesting.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;
using namespace QZ::GP;

namespace {

// A machine of its own: a home folder, a mount table, block devices (a USB
// stick with a partition, an optical drive) and the device links that give
// volume names and UUIDs. Mounts and unmounts are stepped by hand.
class Volumes : public ::testing::Test {
protected:
  void SetUp() override {
    fs::create_directories(m_root / "home" / "alice");
    const char* oldHome = std::getenv("HOME");
    m_oldHome = oldHome ? oldHome : "";
    ::setenv("HOME", (m_root / "home" / "alice").c_str(), 1);

    // Devices and their links.
    fs::create_directories(m_root / "dev");
    // Empty plain files stand for the devices. Only sdz1 gets label and UUID links below, so a
    // volume on sr7 is named after its mount point.
    for (const char* d : {"sdz1", "sr7"}) std::ofstream(m_root / "dev" / d) << "";
    m_dev = (m_root / "dev").string();
    fs::create_directories(m_root / "links" / "by-label");
    fs::create_directories(m_root / "links" / "by-uuid");
    fs::create_symlink(m_dev + "/sdz1", m_root / "links" / "by-label" / "STICK");
    fs::create_symlink(m_dev + "/sdz1", m_root / "links" / "by-uuid" / "11111111-2222-3333-4444-555555555555");
    foundation::NSFileManagerSetDeviceLinksFolder((m_root / "links").string());

    fs::create_directories(m_root / "sys" / "devices" / "sdz" / "sdz1");
    // As in Linux sysfs, a partition has a file with its number and lies in the folder of its
    // whole disk; sr7 has no such file.
    std::ofstream(m_root / "sys" / "devices" / "sdz" / "sdz1" / "partition") << "1\n";
    fs::create_directories(m_root / "sys" / "devices" / "sr7");
    fs::create_directories(m_root / "sys" / "class");
    // The target is relative to the folder of the link, sys/class, so it leads to
    // sys/devices/sdz/sdz1.
    fs::create_directory_symlink("../devices/sdz/sdz1", m_root / "sys" / "class" / "sdz1");
    fs::create_directory_symlink("../devices/sr7", m_root / "sys" / "class" / "sr7");
    iokit::IOMediaSetBlockDeviceFolder((m_root / "sys" / "class").string());

    writeTable("");
    m_table.install();
    // With automatic watching off, a change to the table is noticed only when a test calls
    // deliver().
    appkit::NSWorkspace::sharedWorkspace()->setAutomaticWatching(false);
  }

  // VolumeManager stops before the notifications it listens to. The workspace is made available
  // again before it is asked for, since one test switches it off.
  void TearDown() override {
    VolumeManager::deInit();
    DeviceNotification::deInit();
    appkit::NSWorkspaceSetAvailable(true);
    appkit::NSWorkspace::sharedWorkspace()->setAutomaticWatching(true);
    iokit::IOMediaSetBlockDeviceFolder("");
    foundation::NSFileManagerSetDeviceLinksFolder("");
    // An unset HOME and an empty one are both saved as empty text, so both end up unset here.
    if (m_oldHome.empty()) ::unsetenv("HOME");
    else ::setenv("HOME", m_oldHome.c_str(), 1);
  }

  // Replaces the whole table, so a volume is unmounted by leaving out its line. The two lines that
  // are put in front give no entry in the list.
  void writeTable(const std::string& lines) {
    m_table.write("/dev/root / ext4 rw 0 0\nproc /proc proc rw 0 0\n" + lines);
  }
  std::string stick() const { return m_dev + "/sdz1 /media/alice/STICK vfat rw,nosuid 0 0\n"; }

  // The notifications come first: a VolumeManager started without them does not follow the mount
  // table. A failed ASSERT here ends only this function, not the test that called it.
  static void start() {
    ASSERT_TRUE(DeviceNotification::init());
    ASSERT_TRUE(VolumeManager::init());
  }
  // Mount-table changes reach the volume list through the workspace.
  static void deliver() { appkit::NSWorkspace::sharedWorkspace()->checkMounts(); }

  // Puts each volume in the form name:kind, in list order, so that one comparison covers names,
  // kinds and order. The home folder gives "alice:64", a local disk "STICK:1".
  static std::vector<std::string> names() {
    std::vector<std::string> n;
    for (const auto& v : VolumeManager::getVolumeInfos()) n.push_back(v.name + ":" + std::to_string(v.kind));
    return n;
  }

  // Must stay above m_root: members are initialised in the order of their declaration, and m_root
  // refers to the root folder that this table owns.
  libsystem::mounts::testing::FakeMountTable m_table{"volumes"};
  const fs::path& m_root = m_table.root();
  std::string m_dev;
  std::string m_oldHome;
};

// Holds the volume by value, because the listener is handed only a reference and the checks run
// after the call has ended.
struct Seen {
  eVolumeChange change;
  VolumeInfo volume;
};

} // namespace

TEST_F(Volumes, OnlyTheHomeFolder) {
  start();
  auto v = VolumeManager::getVolumeInfos();
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].name, "alice");
  EXPECT_EQ(v[0].identifier, "4e231f2a-ffb3-4b62-a859-69efdedd66c1");
  EXPECT_EQ(v[0].kind, VolumeInfo::eHomeFolder);
}

TEST_F(Volumes, AHomeFolderWithTrailingSlashesKeepsItsName) {
  // HOME has to be set before start(), which builds the list. Both services are stopped at the end
  // of each round so that the next one builds it anew from the other spelling.
  for (const char* slashes : {"/", "//"}) {
    ::setenv("HOME", ((m_root / "home" / "alice").string() + slashes).c_str(), 1);
    start();
    auto v = VolumeManager::getVolumeInfos();
    ASSERT_EQ(v.size(), 1u) << slashes;
    EXPECT_EQ(v[0].name, "alice") << slashes;
    EXPECT_EQ(v[0].kind, VolumeInfo::eHomeFolder) << slashes;
    VolumeManager::deInit();
    DeviceNotification::deInit();
  }
}

TEST_F(Volumes, KindsFollowTheFileSystemAndTheMedium) {
  // The same vfat gives kind 1 on sdz1 and kind 2 on sr7, so the medium decides there. The last
  // four lines must give no entry at all.
  writeTable(stick() +                                              // local disk
             m_dev + "/sr7 /media/alice/DATA vfat ro 0 0\n" +        // on an optical medium
             m_dev + "/sr7 /media/alice/CD iso9660 ro 0 0\n"
             "server:/export /mnt/share nfs4 rw 0 0\n"
             "cdda /media/alice/Audio cddafs ro 0 0\n"
             "server:/n /Network/Servers nfs rw 0 0\n"              // under /Network: never listed
             "server:/a /automount/a nfs rw 0 0\n"
             "auto /mnt/auto autofs rw 0 0\n"
             "/dev/sdq1 /media/alice/EXT ext4 rw 0 0\n");          // unknown to the list
  // Counted before the start, so that the comparison at the end shows only what the services left
  // alive.
  const long media = iokit::IOMediaLiveObjectCount();
  start();
  EXPECT_EQ(names(), (std::vector<std::string>{"alice:64", "STICK:1", "DATA:2", "CD:2", "share:16", "Audio:32"}));
  // Volumes without a UUID link, such as the share and the audio disc, must have an identifier of
  // UUID length too.
  for (const auto& v : VolumeManager::getVolumeInfos()) EXPECT_EQ(v.identifier.size(), 36u) << v.name;
  EXPECT_EQ(iokit::IOMediaLiveObjectCount(), media) << "the registry walk gives back every media object";
}

TEST_F(Volumes, MountAndUnmountReachTheListAndItsListeners) {
  start();
  std::vector<Seen> seen;
  // Empty name and identifier let every volume through. The second listener asks for a name that
  // never turns up, so a call to it is a failure.
  VolumeManager::addListener("", "", [&](eVolumeChange c, const VolumeInfo& v) { seen.push_back({c, v}); });
  int other = VolumeManager::addListener("OTHER", "", [&](eVolumeChange, const VolumeInfo&) { ADD_FAILURE(); });

  writeTable(stick());
  deliver();
  EXPECT_EQ(names(), (std::vector<std::string>{"alice:64", "STICK:1"}));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].change, eVolumeMounted);
  EXPECT_EQ(seen[0].volume.name, "STICK");
  EXPECT_EQ(seen[0].volume.identifier, "11111111-2222-3333-4444-555555555555");
  EXPECT_EQ(seen[0].volume.kind, VolumeInfo::eLocalDisk);

  writeTable("");
  deliver();
  EXPECT_EQ(names(), std::vector<std::string>{"alice:64"});
  // The line of the stick has already gone from the table, yet the listener still gets its name
  // and kind.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].change, eVolumeUnmounted);
  EXPECT_EQ(seen[1].volume.name, "STICK");
  EXPECT_EQ(seen[1].volume.kind, VolumeInfo::eLocalDisk);
  VolumeManager::removeListener(other);
}

TEST_F(Volumes, UnmountOfAPathStillMountedChangesNothing) {
  writeTable(stick());
  start();
  int calls = 0;
  VolumeManager::addListener("", "", [&](eVolumeChange, const VolumeInfo&) { ++calls; });
  // The table still holds the stick, so this notice contradicts it, and the table wins: the entry
  // stays and the listener is not called.
  DeviceNotification::onVolumeChanged(DeviceNotificationListener::eUnmounted, "/media/alice/STICK");
  EXPECT_EQ(names(), (std::vector<std::string>{"alice:64", "STICK:1"}));
  // Nor does a mount of a hidden or unknown path.
  DeviceNotification::onVolumeChanged(DeviceNotificationListener::eMounted, "/proc");
  DeviceNotification::onVolumeChanged(DeviceNotificationListener::eMounted, "/nowhere");
  EXPECT_EQ(calls, 0);
}

TEST_F(Volumes, SameNamedVolumesAreToldApartByIdentifier) {
  // No label: named after its mount point.
  writeTable(stick() + m_dev + "/sr7 /media/bob/STICK vfat ro 0 0\n");
  start();
  // The first name comes from the label link, the second from the last part of /media/bob/STICK.
  // The kinds 1 and 2 show which is which.
  ASSERT_EQ(names(), (std::vector<std::string>{"alice:64", "STICK:1", "STICK:2"}));
  writeTable(stick()); // the second one goes
  deliver();
  // Matching by name alone could have dropped the wrong entry; the kind 1 that is left shows that
  // the stick stayed.
  EXPECT_EQ(names(), (std::vector<std::string>{"alice:64", "STICK:1"}));
}

TEST_F(Volumes, WithoutDeviceNotificationsTheListStaysAsBuilt) {
  ASSERT_TRUE(VolumeManager::init());
  writeTable(stick());
  deliver();
  EXPECT_EQ(names(), std::vector<std::string>{"alice:64"});
  // Changes applied directly still work.
  VolumeManager::onVolumeChange(eVolumeMounted, VolumeInfo{"STICK", "", 0});
  // Kind 0 was passed in and 1 is listed, so the kind is not simply taken from the argument.
  EXPECT_EQ(names(), (std::vector<std::string>{"alice:64", "STICK:1"}));
}

TEST_F(Volumes, StartAndStopAreIdempotent) {
  start();
  EXPECT_TRUE(DeviceNotification::init());
  EXPECT_TRUE(VolumeManager::init());
  VolumeManager::deInit();
  // A second stop must do no harm, and a change that arrives after it must not bring the list
  // back.
  VolumeManager::deInit();
  DeviceNotification::deInit();
  DeviceNotification::deInit();
  EXPECT_FALSE(VolumeManager::isInitialized());
  EXPECT_TRUE(VolumeManager::getVolumeInfos().empty());
  VolumeManager::onVolumeChange(eVolumeMounted, VolumeInfo{"x", "", 0}); // ignored
  EXPECT_TRUE(VolumeManager::getVolumeInfos().empty());
}

TEST_F(Volumes, DeviceNotificationsFailWithoutAWorkspace) {
  appkit::NSWorkspaceSetAvailable(false);
  EXPECT_FALSE(DeviceNotification::init());
  EXPECT_FALSE(DeviceNotification::isInitialized());
  struct L : DeviceNotificationListener {
    int calls = 0;
    void onVolumeChanged(eState, const std::string&) override { ++calls; }
  } l;
  DeviceNotification::addListener(&l); // not initialised: not added
  DeviceNotification::onVolumeChanged(DeviceNotificationListener::eMounted, "/x");
  EXPECT_EQ(l.calls, 0);
}

TEST_F(Volumes, ListenerRemovedByAnotherIsNotCalled) {
  ASSERT_TRUE(DeviceNotification::init());
  struct L : DeviceNotificationListener {
    DeviceNotificationListener* victim = nullptr;
    int calls = 0;
    void onVolumeChanged(eState, const std::string&) override {
      ++calls;
      if (victim) DeviceNotification::removeListener(victim);
    }
  } a, b;
  // Listener a was added first and is called first. It removes b while the notice is being
  // delivered, so b must be passed over in that same round.
  a.victim = &b;
  DeviceNotification::addListener(&a);
  DeviceNotification::addListener(&b);
  DeviceNotification::onVolumeChanged(DeviceNotificationListener::eMounted, "/x");
  EXPECT_EQ(a.calls, 1);
  EXPECT_EQ(b.calls, 0);
  // Listener a lives on the stack and must leave the list before the test body ends; b has already
  // been removed.
  DeviceNotification::removeListener(&a);
}
