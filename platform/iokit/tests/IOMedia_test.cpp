/*
 * Checks block-device lookup by BSD name, and the walk from a partition to its disk and on to the
 * driver, against a small folder tree in the temporary directory. The fixture builds the tree and
 * points the library at it before each test; the helpers then go through the IOKit calls that a
 * program would use. An object number from those calls carries a reference that the test must give
 * back, and several tests compare the live object count before and after to prove it. The last
 * test forks, because what it checks happens while a process exits.
 */
#include "iokit/IOMedia.h"

#include "corefoundation/CFNumber.h"
#include "iokit/IOUSBLib.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace iokit;
using namespace corefoundation;

namespace {

// A block-device folder laid out like the kernel's: links to device folders,
// partitions inside their disk's folder with a "partition" file.
class FakeBlockDevices : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's tree; the
    // removal clears what an earlier process with the same id may have left.
    m_root = fs::temp_directory_path() / ("qz-iomedia-" + std::to_string(::getpid()));
    fs::remove_all(m_root);
    fs::create_directories(m_root / "devices" / "sdz" / "sdz1");
    std::ofstream(m_root / "devices" / "sdz" / "sdz1" / "partition") << "1\n";
    fs::create_directories(m_root / "devices" / "sr7");
    // sdy has an ordinary disk name, so only its device/type file can mark it as optical, whereas
    // sr7 has nothing but its name to go by. Together they cover both ways of telling an optical
    // drive.
    fs::create_directories(m_root / "devices" / "sdy" / "device");
    std::ofstream(m_root / "devices" / "sdy" / "device" / "type") << "5\n";
    fs::create_directories(m_root / "class");
    // Link targets are relative to the class folder. Disk and partition lie side by side there, so
    // that sdz1 belongs to sdz shows only once its link is resolved to devices/sdz/sdz1.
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

std::string bsdName(io_registry_entry_t e) {
  CFTypeRef v = IORegistryEntryCreateCFProperty(e, CFSTR(kIOBSDNameKey), nullptr, 0);
  // Zeroed, so that a property that is not a string gives an empty name.
  char buffer[64] = {};
  if (v && CFGetTypeID(v) == CFStringGetTypeID())
    CFStringGetCString(static_cast<CFStringRef>(v), buffer, sizeof buffer, kCFStringEncodingUTF8);
  CFRelease(v);
  return buffer;
}

bool whole(io_registry_entry_t e) {
  CFTypeRef v = IORegistryEntryCreateCFProperty(e, CFSTR(kIOMediaWholeKey), nullptr, 0);
  // The type is checked before the cast; a property that is not a boolean counts as not whole.
  bool yes = v && CFGetTypeID(v) == CFBooleanGetTypeID() && CFBooleanGetValue(static_cast<CFBooleanRef>(v));
  CFRelease(v);
  return yes;
}

io_service_t lookUp(const char* bsd) {
  // The matching call consumes the dictionary's reference, so it is not released here. The caller
  // owns the service returned.
  return IOServiceGetMatchingService(kIOMasterPortDefault, IOBSDNameMatching(kIOMasterPortDefault, 0, bsd));
}

// One step up; the child's reference is given back.
io_registry_entry_t up(io_registry_entry_t e) {
  io_registry_entry_t parent = 0;
  // The parent is fetched while the child is still held. The child is released on failure too, so
  // e = up(e) leaves nothing behind when it gives 0.
  if (IORegistryEntryGetParentEntry(e, kIOServicePlane, &parent) != KERN_SUCCESS) parent = 0;
  IOObjectRelease(e);
  return parent;
}

// An object held by a static made while the program loads, before the
// library's own statics (as the program's module is), and released by its
// destructor in the exit handlers, after theirs.
struct HeldUntilExit {
  io_object_t object = 0;
  ~HeldUntilExit() {
    // By now the test framework can no longer report, so the exit status carries the failure;
    // _exit is used because exit handlers are already running. In the parent process object stays
    // 0 and nothing happens.
    if (object && IOObjectRelease(object) != KERN_SUCCESS) _exit(2);
  }
} s_heldUntilExit;

} // namespace

TEST_F(FakeBlockDevices, PartitionLeadsToItsWholeDiskAndTheDriver) {
  const long before = IOMediaLiveObjectCount();
  io_registry_entry_t e = lookUp("sdz1");
  ASSERT_NE(e, 0u);
  EXPECT_TRUE(IOObjectConformsTo(e, kIOMediaClass));
  EXPECT_FALSE(IOObjectConformsTo(e, kIOCDMediaClass));
  EXPECT_EQ(bsdName(e), "sdz1");
  EXPECT_FALSE(whole(e));
  e = up(e);
  ASSERT_NE(e, 0u);
  EXPECT_TRUE(IOObjectConformsTo(e, kIOMediaClass));
  EXPECT_EQ(bsdName(e), "sdz");
  EXPECT_TRUE(whole(e));
  e = up(e);
  ASSERT_NE(e, 0u);
  EXPECT_TRUE(IOObjectConformsTo(e, kIOBlockStorageDriverClass));
  EXPECT_FALSE(IOObjectConformsTo(e, kIOMediaClass));
  // Starts as a number that is not null, so that the check for 0 proves the failed call wrote to
  // it.
  io_registry_entry_t top = 123;
  EXPECT_EQ(IORegistryEntryGetParentEntry(e, kIOServicePlane, &top), kIOReturnNoDevice);
  EXPECT_EQ(top, 0u);
  EXPECT_EQ(IOObjectRelease(e), KERN_SUCCESS);
  EXPECT_EQ(IOMediaLiveObjectCount(), before) << "every object goes with its last reference";
}

TEST_F(FakeBlockDevices, AHeldChildKeepsItsAncestors) {
  const long before = IOMediaLiveObjectCount();
  io_registry_entry_t part = lookUp("sdz1");
  io_registry_entry_t disk = 0;
  ASSERT_EQ(IORegistryEntryGetParentEntry(part, kIOServicePlane, &disk), KERN_SUCCESS);
  // The disk now has two caller references, one from the parent call and one from this retain. The
  // two releases drop both, leaving only what the partition holds.
  EXPECT_EQ(IOObjectRetain(disk), KERN_SUCCESS);
  EXPECT_EQ(IOObjectRelease(disk), KERN_SUCCESS);
  EXPECT_EQ(IOObjectRelease(disk), KERN_SUCCESS);
  EXPECT_EQ(bsdName(part), "sdz1");
  ASSERT_EQ(IORegistryEntryGetParentEntry(part, kIOServicePlane, &disk), KERN_SUCCESS);
  EXPECT_EQ(bsdName(disk), "sdz") << "the partition still holds its disk";
  IOObjectRelease(disk);
  IOObjectRelease(part);
  EXPECT_EQ(IOMediaLiveObjectCount(), before);
}

TEST_F(FakeBlockDevices, OpticalDrivesAreCDMedia) {
  for (const char* name : {"sr7", "sdy"}) {
    io_registry_entry_t e = lookUp(name);
    ASSERT_NE(e, 0u) << name;
    EXPECT_TRUE(whole(e)) << name;
    EXPECT_TRUE(IOObjectConformsTo(e, kIOCDMediaClass)) << name;
    EXPECT_TRUE(IOObjectConformsTo(e, kIOMediaClass)) << name;
    IOObjectRelease(e);
  }
}

TEST_F(FakeBlockDevices, UnknownOrUnsafeNamesMatchNothing) {
  const long before = IOMediaLiveObjectCount();
  // Joined to the class folder, "../devices/sdz" and "sdz/sdz1" would reach folders that exist, so
  // a result of 0 shows that such names are refused and not merely absent.
  for (const char* name : {"sdq", "", "..", "../devices/sdz", "sdz/sdz1"})
    EXPECT_EQ(lookUp(name), 0u) << name;
  EXPECT_EQ(IOBSDNameMatching(kIOMasterPortDefault, 0, nullptr), nullptr);
  EXPECT_EQ(IOServiceGetMatchingService(kIOMasterPortDefault, nullptr), 0u);
  // A class the medium does not conform to matches nothing either.
  CFMutableDictionaryRef cd = IOBSDNameMatching(kIOMasterPortDefault, 0, "sdz1");
  CFDictionarySetValue(cd, CFSTR(kIOProviderClassKey), CFSTR(kIOCDMediaClass));
  EXPECT_EQ(IOServiceGetMatchingService(kIOMasterPortDefault, cd), 0u);
  EXPECT_EQ(IOMediaLiveObjectCount(), before);
}

// The child's status is the verdict: 0, or AddressSanitizer's report and
// its status.
TEST_F(FakeBlockDevices, AnObjectReleasedByTheExitHandlersIsFound) {
  const pid_t child = fork();
  if (child == 0) {
    s_heldUntilExit.object = lookUp("sdz1");
    // std::exit runs the static destructors, which is the point here. Status 3 means the lookup
    // failed, 2 that the late release failed.
    std::exit(s_heldUntilExit.object ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // WIFEXITED comes first because a child killed by a signal has no exit status to read.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}
