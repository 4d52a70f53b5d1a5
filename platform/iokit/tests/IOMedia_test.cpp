#include "iokit/IOMedia.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace fs = std::filesystem;
using namespace iokit;

namespace {

// A block-device folder laid out like the kernel's: links to device folders,
// partitions inside their disk's folder with a "partition" file.
class FakeBlockDevices : public ::testing::Test {
protected:
  void SetUp() override {
    m_root = fs::temp_directory_path() / ("qz-iomedia-" + std::to_string(::getpid()));
    fs::remove_all(m_root);
    fs::create_directories(m_root / "devices" / "sdz" / "sdz1");
    std::ofstream(m_root / "devices" / "sdz" / "sdz1" / "partition") << "1\n";
    fs::create_directories(m_root / "devices" / "sr7");
    fs::create_directories(m_root / "devices" / "sdy" / "device");
    std::ofstream(m_root / "devices" / "sdy" / "device" / "type") << "5\n";
    fs::create_directories(m_root / "class");
    fs::create_directory_symlink("../devices/sdz", m_root / "class" / "sdz");
    fs::create_directory_symlink("../devices/sdz/sdz1", m_root / "class" / "sdz1");
    fs::create_directory_symlink("../devices/sr7", m_root / "class" / "sr7");
    fs::create_directory_symlink("../devices/sdy", m_root / "class" / "sdy");
    IOMediaSetBlockDeviceFolder((m_root / "class").string());
  }
  void TearDown() override {
    IOMediaSetBlockDeviceFolder("");
    fs::remove_all(m_root);
  }
  fs::path m_root;
};

// The walk a caller makes: up to the first whole IOMedia.
std::shared_ptr<const IOMediaEntry> wholeMedium(const char* bsd) {
  for (auto e = IOMediaCopyEntryForBSDName(bsd); e; e = e->parent())
    if (e->conformsTo(kIOMediaClass) && e->isWhole()) return e;
  return nullptr;
}

} // namespace

TEST_F(FakeBlockDevices, PartitionLeadsToItsWholeDisk) {
  auto e = IOMediaCopyEntryForBSDName("sdz1");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->className(), kIOMediaClass);
  EXPECT_FALSE(e->isWhole());
  auto w = wholeMedium("sdz1");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->bsdName(), "sdz");
  EXPECT_EQ(w->className(), kIOMediaClass);
  ASSERT_TRUE(w->parent());
  EXPECT_FALSE(w->parent()->conformsTo(kIOMediaClass));
}

TEST_F(FakeBlockDevices, OpticalDrivesAreCDMedia) {
  for (const char* name : {"sr7", "sdy"}) {
    auto w = wholeMedium(name);
    ASSERT_TRUE(w) << name;
    EXPECT_EQ(w->className(), kIOCDMediaClass) << name;
    EXPECT_TRUE(w->conformsTo(kIOMediaClass));
  }
}

TEST_F(FakeBlockDevices, UnknownOrUnsafeNamesHaveNoEntry) {
  for (const char* name : {"sdq", "", "..", "../devices/sdz", "sdz/sdz1"})
    EXPECT_FALSE(IOMediaCopyEntryForBSDName(name)) << name;
  EXPECT_FALSE(IOMediaCopyEntryForBSDName(nullptr));
}
