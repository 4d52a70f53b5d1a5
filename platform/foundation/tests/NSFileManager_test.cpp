/*
 * Checks the listing of mounted volumes against a made-up system: a mount table, empty files for
 * the devices and folders of symbolic links that name them. The fixture lays these out under the
 * table's root and points the file manager at the links; the test then reads names and UUIDs back
 * as text.
 */
#include "foundation/NSFileManager.h"

#include "libsystem/Mounts.h"
#include "libsystem/MountsTesting.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace fs = std::filesystem;
using namespace foundation;

namespace {

class FakeVolumes : public ::testing::Test {
protected:
  void SetUp() override {
    fs::create_directories(m_root / "dev");
    fs::create_directories(m_root / "links" / "by-uuid");
    fs::create_directories(m_root / "links" / "by-label");
    for (const char* d : {"sdz1", "sdz2", "sdz3"}) std::ofstream(m_root / "dev" / d) << "";
    dev = (m_root / "dev").string();
    // The three devices differ on purpose: sdz1 has a UUID and a label, sdz2 just a short serial,
    // and sdz3 no link at all.
    fs::create_symlink(dev + "/sdz1", m_root / "links" / "by-uuid" / "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
    // The file name holds a backslash, x, 2 and 0 as four characters, the escaped form of a space
    // in such links; the test expects "MY DISK".
    fs::create_symlink(dev + "/sdz1", m_root / "links" / "by-label" / "MY\\x20DISK");
    fs::create_symlink(dev + "/sdz2", m_root / "links" / "by-uuid" / "1234-ABCD");
    m_table.write(dev + "/sdz1 /media/u/disk1 ext4 rw 0 0\n" + dev + "/sdz2 /media/u/STICK vfat rw 0 0\n" + dev +
                  "/sdz3 /media/u/other exfat rw 0 0\n"
                  "proc /proc proc rw 0 0\n");
    m_table.install();
    NSFileManagerSetDeviceLinksFolder((m_root / "links").string());
  }
  void TearDown() override {
    // The setting lies outside the fixture and would outlast it, still naming this test's folder.
    NSFileManagerSetDeviceLinksFolder("");
  }
  // Must be declared before m_root, which is bound to this object's root when the members are
  // initialised in order.
  libsystem::mounts::testing::FakeMountTable m_table{"nsfm"};
  const fs::path& m_root = m_table.root();
  std::string dev;
};

std::string value(const NSVolumeURL& v, const char* key) {
  std::string s;
  return v.getResourceValue_forKey(s, key) ? s : "<none>";
}

} // namespace

TEST_F(FakeVolumes, ListsVolumesWithNamesAndUUIDs) {
  auto vols = NSFileManager::defaultManager()->mountedVolumeURLsIncludingResourceValuesForKeys_options(
      {NSURLVolumeURLKey, NSURLVolumeNameKey, NSURLVolumeUUIDStringKey}, NSVolumeEnumerationSkipHiddenVolumes);
  ASSERT_EQ(vols.size(), 3u); // /proc is hidden
  EXPECT_EQ(value(vols[0], NSURLVolumeURLKey), "/media/u/disk1");
  EXPECT_EQ(value(vols[0], NSURLVolumeNameKey), "MY DISK");
  EXPECT_EQ(value(vols[0], NSURLVolumeUUIDStringKey), "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
  // Without a label the name is the last part of the mount point, /media/u/STICK.
  EXPECT_EQ(value(vols[1], NSURLVolumeNameKey), "STICK");
  std::string serial = value(vols[1], NSURLVolumeUUIDStringKey);
  // 1234-ABCD has 9 characters and sdz3 offers nothing, yet both must come out in the 36-character
  // UUID form, and differ.
  EXPECT_EQ(serial.size(), 36u);
  std::string derived = value(vols[2], NSURLVolumeUUIDStringKey);
  EXPECT_EQ(derived.size(), 36u);
  EXPECT_NE(serial, derived);
  // Stable from one call to the next.
  auto again = NSFileManager::defaultManager()->mountedVolumeURLsIncludingResourceValuesForKeys_options(
      {NSURLVolumeUUIDStringKey}, 0);
  // The fourth is /proc. It comes last in the table, so index 2 is sdz3 in both lists.
  ASSERT_EQ(again.size(), 4u); // hidden volumes included
  EXPECT_EQ(value(again[2], NSURLVolumeUUIDStringKey), derived);
  EXPECT_EQ(value(again[2], NSURLVolumeNameKey), "<none>"); // not asked for
}
