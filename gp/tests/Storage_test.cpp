/*
 * Holds three storages, over a file, over memory and over a mapped file, to one set of rules for
 * states, counts and positions. A closed storage reports position -1; a read past the end returns
 * what is there and leaves the error state, which a successful seek from the start or the end
 * clears. The tests also fix where the kinds differ: memory and mappings report the end as soon as
 * it is reached, while a file shows it when a read goes past it.
 */
#include "gp/Storage.h"

#include "StorageTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using QZ::GP::FileStorage;
using QZ::GP::IStorage;
using QZ::GP::MemoryMappedStorage;
using QZ::GP::MemoryStorage;
using QZTest::readFile;
using QZTest::TempDir;
using QZTest::writeFile;

// ---------------------------------------------------------------- FileStorage

TEST(FileStorage, RefusedOpens) {
  TempDir dir;
  writeFile(dir / "file", "abc");
  struct Case {
    const char* name;
    boost::filesystem::path path;
    IStorage::eAccessMode mode;
    std::int32_t state;
  };
  // Folders and a missing access mode are expected to leave the storage closed, whereas a path
  // that cannot be opened or created is expected to leave the error state.
  const Case cases[] = {
      {"missing file for reading", dir / "missing", IStorage::eRead, IStorage::eError},
      {"folder for reading", dir.path(), IStorage::eRead, IStorage::eClosed},
      {"folder for writing", dir.path(), IStorage::eWrite, IStorage::eClosed},
      {"inside a missing folder", dir / "missing/file", IStorage::eWrite, IStorage::eError},
      {"no access mode", dir / "file", IStorage::eNoAccess, IStorage::eClosed},
  };
  for (const Case& c : cases) {
    FileStorage s;
    EXPECT_FALSE(s.open(c.path, c.mode)) << c.name;
    EXPECT_EQ(s.getState(), c.state) << c.name;
    EXPECT_FALSE(s.isOpen()) << c.name;
    char b;
    EXPECT_EQ(s.read(&b, 1), 0u) << c.name;
    EXPECT_EQ(s.getPos64(), -1) << c.name;
    EXPECT_FALSE(s.seek64(0, IStorage::eSeekSet)) << c.name;
  }
}

TEST(FileStorage, ReadsWritesAndReportsTheEnd) {
  TempDir dir;
  FileStorage s;
  ASSERT_TRUE(s.open(dir / "f", IStorage::eReadWrite)); // created: "w+b"
  EXPECT_EQ(s.getState(), IStorage::eOpen);
  EXPECT_EQ(s.write("hello", 5), 5u);
  // Besides choosing the place, this seek separates the write from the read, as C streams require
  // in update mode.
  ASSERT_TRUE(s.seek64(1, IStorage::eSeekSet));
  char buf[8] = {};
  EXPECT_EQ(s.read(buf, 4), 4u);
  EXPECT_STREQ(buf, "ello");
  EXPECT_EQ(s.getState(), IStorage::eOpen); // stdio sees the end only when a read passes it
  EXPECT_EQ(s.read(buf, 1), 0u);
  EXPECT_EQ(s.getState(), IStorage::eError);
  EXPECT_FALSE(s.seek64(0, IStorage::eSeekCurrent)) << "relative seeks are blocked in the error state";
  EXPECT_EQ(s.write("x", 1), 0u);
  // A seek from the end leaves the error state. Five bytes less two is position 3, so the three
  // bytes written next replace "lo" and add one, which makes six.
  ASSERT_TRUE(s.seek64(-2, IStorage::eSeekEnd));
  EXPECT_EQ(s.getState(), IStorage::eOpen);
  EXPECT_EQ(s.write("LO!", 3), 3u); // write after read on one update stream
  EXPECT_EQ(s.getPos64(), 6);
  s.close();
  EXPECT_EQ(s.getState(), IStorage::eClosed);
  EXPECT_EQ(s.getPos64(), -1);
  EXPECT_EQ(readFile(dir / "f"), "helLO!");

  ASSERT_TRUE(s.open(dir / "f", IStorage::eReadWrite)); // existing: "r+b", kept
  EXPECT_EQ(s.getSize(), 6);
  EXPECT_EQ(s.read(buf, 3), 3u);
  // The read stopped at position 3, so "p" replaces the "L". No seek stands between the two calls,
  // so the storage itself must make the switch that C streams need.
  EXPECT_EQ(s.write("p", 1), 1u); // read, then write
  s.close();
  EXPECT_EQ(readFile(dir / "f"), "helpO!");
}

TEST(FileStorage, WritingAReadOnlyFileFails) {
  TempDir dir;
  writeFile(dir / "f", "data");
  FileStorage s;
  ASSERT_TRUE(s.open(dir / "f", IStorage::eRead));
  EXPECT_EQ(s.write("XY", 2), 0u);
  EXPECT_EQ(s.getState(), IStorage::eError);
  s.close();
  EXPECT_EQ(readFile(dir / "f"), "data");

  ASSERT_TRUE(s.open(dir / "f", IStorage::eWrite)); // empties it
  char b;
  EXPECT_EQ(s.read(&b, 1), 0u);
  EXPECT_EQ(s.getState(), IStorage::eError);
  s.close();
  EXPECT_EQ(readFile(dir / "f"), "");
}

TEST(FileStorage, SeesTruncationAndGrowthAfterOpening) {
  TempDir dir;
  writeFile(dir / "f", "0123456789");
  FileStorage s;
  ASSERT_TRUE(s.open(dir / "f", IStorage::eRead));
  EXPECT_EQ(s.getSize(), 10);

  // Rewrites the same file in place while the storage has it open, so the seek from the end must
  // go by the present size rather than the 10 seen at opening.
  writeFile(dir / "f", std::string(25, 'z')); // grown by another writer
  ASSERT_TRUE(s.seek64(0, IStorage::eSeekEnd));
  EXPECT_EQ(s.getPos64(), 25);

  ASSERT_EQ(::truncate((dir / "f").c_str(), 4), 0);
  ASSERT_TRUE(s.seek64(2, IStorage::eSeekSet));
  char buf[8] = {};
  EXPECT_EQ(s.read(buf, 8), 2u); // what is left, then the error state
  EXPECT_EQ(std::string(buf, 2), "zz");
  EXPECT_EQ(s.getState(), IStorage::eError);
  ASSERT_TRUE(s.seek64(0, IStorage::eSeekEnd));
  EXPECT_EQ(s.getPos64(), 4);
}

TEST(FileStorage, OffsetsAreSixtyFourBit) {
  TempDir dir;
  // 5 GiB is 5368709120, above the 4294967296 values that 32 bits can tell apart, so an offset cut
  // on its way would land elsewhere.
  const long long five = 5LL << 30;
  {
    int fd = ::open((dir / "big").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, five), 0); // sparse: no space used
    ::close(fd);
  }
  FileStorage s;
  ASSERT_TRUE(s.open(dir / "big", IStorage::eReadWrite));
  EXPECT_EQ(s.getSize(), five);
  ASSERT_TRUE(s.seek64(0, IStorage::eSeekEnd));
  EXPECT_EQ(s.getPos64(), five);
  ASSERT_TRUE(s.seek(-1, IStorage::eSeekEnd)); // 32-bit offsets are sign-extended
  EXPECT_EQ(s.getPos64(), five - 1);
  // Cut to 32 bits this offset would be 3. The write ends at 4 GiB + 4; the step back and the
  // one-byte read return there, and getPos reports it. The literal 4L << 30 needs a 64-bit long.
  ASSERT_TRUE(s.seek64((4LL << 30) + 3, IStorage::eSeekSet));
  EXPECT_EQ(s.write("Q", 1), 1u);
  ASSERT_TRUE(s.seek64(-1, IStorage::eSeekCurrent));
  char c = 0;
  EXPECT_EQ(s.read(&c, 1), 1u);
  EXPECT_EQ(c, 'Q');
  EXPECT_EQ(s.getPos(), (4L << 30) + 4);
}

TEST(FileStorage, LocksAreExclusiveAndRefusedWritesKeepTheData) {
  TempDir dir;
  writeFile(dir / "f", "precious");
  FileStorage holder;
  ASSERT_TRUE(holder.open(dir / "f", IStorage::eRead, IStorage::eTryLock));
  EXPECT_TRUE(holder.isLocked());

  // A second storage in the same process must be refused, so the lock has to belong to the open
  // file and not to the process.
  FileStorage other;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(other.open(dir / "f", IStorage::eRead, IStorage::eTryLock));
  EXPECT_EQ(other.getState(), IStorage::eError);
  // Opening for writing empties a file, so the lock must be obtained before that happens; the
  // contents are checked afterwards.
  EXPECT_FALSE(other.open(dir / "f", IStorage::eWrite, IStorage::eTryLock));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(readFile(dir / "f"), "precious") << "a refused writer emptied the file";

  // Must come before the waiting open, which could not get the lock in this one thread while the
  // holder kept it.
  holder.close();
  EXPECT_FALSE(holder.isLocked());
  ASSERT_TRUE(other.open(dir / "f", IStorage::eWrite, IStorage::eWaitLock));
  EXPECT_TRUE(other.isLocked());
  EXPECT_EQ(other.write("new", 3), 3u);
  other.close(); // flushed before the lock goes
  EXPECT_EQ(readFile(dir / "f"), "new");
}

// -------------------------------------------------------------- MemoryStorage

TEST(MemoryStorage, EndErrorAndRecovery) {
  unsigned char data[4] = {1, 2, 3, 4};
  MemoryStorage s;
  unsigned char b[4];
  EXPECT_EQ(s.read(b, 1), 0u); // closed
  EXPECT_EQ(s.getPos64(), -1);
  ASSERT_TRUE(s.init(IStorage::eRead, data, 4));
  EXPECT_EQ(s.read(b, 1), 1u);
  EXPECT_EQ(s.read(b, 3), 3u); // exactly the rest
  EXPECT_EQ(s.getState(), IStorage::eAtEnd);
  EXPECT_EQ(b[2], 4);
  EXPECT_EQ(s.read(b, 1), 0u);
  EXPECT_EQ(s.getState(), IStorage::eError);
  EXPECT_FALSE(s.seek64(-1, IStorage::eSeekCurrent));
  ASSERT_TRUE(s.seek64(0, IStorage::eSeekSet));
  EXPECT_EQ(s.getState(), IStorage::eOpen);
  EXPECT_EQ(s.read(b, 8), 4u); // past the end: what is there
  EXPECT_EQ(s.getState(), IStorage::eError);
}

TEST(MemoryStorage, Seeks) {
  unsigned char data[10] = {};
  struct Case {
    long long offset;
    IStorage::eSeekMode mode;
    bool ok;
    long long pos;
    std::int32_t state;
  };
  // Each case starts at position 4 of 10 bytes. Positions 0 to 10 are valid, 10 being the end; a
  // refused seek keeps position 4 but sets the error state. The two extreme offsets test the
  // arithmetic: 4 plus the largest value would overflow if simply added.
  const Case cases[] = {
      {0, IStorage::eSeekEnd, true, 10, IStorage::eAtEnd},
      {-3, IStorage::eSeekEnd, true, 7, IStorage::eOpen},
      {1, IStorage::eSeekEnd, false, 4, IStorage::eError},
      {11, IStorage::eSeekSet, false, 4, IStorage::eError},
      {-1, IStorage::eSeekSet, false, 4, IStorage::eError},
      {2, IStorage::eSeekCurrent, true, 6, IStorage::eOpen},
      {6, IStorage::eSeekCurrent, true, 10, IStorage::eAtEnd},
      {-5, IStorage::eSeekCurrent, false, 4, IStorage::eError},
      {0x7fffffffffffffffLL, IStorage::eSeekCurrent, false, 4, IStorage::eError},
      {-0x7fffffffffffffffLL - 1, IStorage::eSeekEnd, false, 4, IStorage::eError},
  };
  for (const Case& c : cases) {
    MemoryStorage s;
    s.init(IStorage::eRead, data, sizeof data);
    ASSERT_TRUE(s.seek64(4, IStorage::eSeekSet));
    EXPECT_EQ(s.seek64(c.offset, c.mode), c.ok) << c.offset << " mode " << c.mode;
    EXPECT_EQ(s.getPos64(), c.pos) << c.offset << " mode " << c.mode;
    EXPECT_EQ(s.getState(), c.state) << c.offset << " mode " << c.mode;
  }
}

TEST(MemoryStorage, WritesStayInsideTheCallersBuffer) {
  static const unsigned char constant[3] = {7, 8, 9}; // read-only memory
  MemoryStorage ro;
  ro.init(IStorage::eRead, const_cast<unsigned char*>(constant), 3);
  EXPECT_EQ(ro.write("ab", 2), 0u);
  EXPECT_EQ(ro.getState(), IStorage::eError);

  unsigned char buf[4] = {0, 0, 0, 0};
  MemoryStorage s;
  s.init(IStorage::eReadWrite, buf, 4);
  s.seek64(2, IStorage::eSeekSet);
  EXPECT_EQ(s.write("xyz", 3), 2u); // cannot grow: what fits
  EXPECT_EQ(s.getState(), IStorage::eError);
  EXPECT_EQ(s.getSize(), 4u);
  EXPECT_EQ(std::memcmp(buf, "\0\0xy", 4), 0);
}

TEST(MemoryStorage, OwnBufferGrows) {
  MemoryStorage byStep;
  // Grows in steps of 8 bytes: 5 bytes need 8, and 5 + 6 = 11 need 16. getSize counts the whole
  // buffer, not the bytes written, so after 5 bytes the end is not reached; the unused tail holds
  // zeros.
  byStep.initGrowable(8, 0.0f);
  EXPECT_EQ(byStep.write("abcde", 5), 5u);
  EXPECT_EQ(byStep.getSize(), 8u); // rounded up to the step
  EXPECT_EQ(byStep.getState(), IStorage::eOpen);
  EXPECT_EQ(byStep.write("fghijk", 6), 6u);
  EXPECT_EQ(byStep.getSize(), 16u);
  EXPECT_EQ(std::memcmp(byStep.getData(), "abcdefghijk\0\0\0\0\0", 16), 0);

  MemoryStorage byFactor;
  // Grows by half its size each time with fractions cut off: from 3, 4.5 becomes 4, then 6, then
  // 9, the first to hold the 7 bytes needed.
  byFactor.initGrowable(0, 0.5f);
  EXPECT_EQ(byFactor.write("abc", 3), 3u); // an empty buffer starts at the size needed
  EXPECT_EQ(byFactor.getSize(), 3u);
  EXPECT_EQ(byFactor.getState(), IStorage::eAtEnd);
  EXPECT_EQ(byFactor.write("defg", 4), 4u); // 3, 4, 6, 9
  EXPECT_EQ(byFactor.getSize(), 9u);
  ASSERT_TRUE(byFactor.seek64(0, IStorage::eSeekSet));
  char out[8] = {};
  EXPECT_EQ(byFactor.read(out, 7), 7u);
  EXPECT_STREQ(out, "abcdefg");

  MemoryStorage fixed;
  fixed.initGrowable(0, 0.0f); // neither: cannot grow
  EXPECT_EQ(fixed.write("a", 1), 0u);
  EXPECT_EQ(fixed.getState(), IStorage::eError);
}

// -------------------------------------------------------- MemoryMappedStorage

TEST(MemoryMappedStorage, ReadsSeeksAndRefusesWhatIsOutside) {
  TempDir dir;
  writeFile(dir / "f", "0123456789");
  MemoryMappedStorage s;
  EXPECT_EQ(s.getPos64(), -1);
  EXPECT_FALSE(s.open(dir / "missing", IStorage::eRead));
  // Offset 11 lies outside the 10 bytes, and in the next call 4 + 7 = 11 ends one byte past them.
  EXPECT_FALSE(s.open(dir / "f", IStorage::eRead, 11));
  EXPECT_FALSE(s.open(dir / "f", IStorage::eRead, 4, 7));
  // Mappings start on page boundaries, so the storage has to map from before byte 3 and hide the
  // bytes in front; size and positions count from the offset, 10 - 3 = 7.
  ASSERT_TRUE(s.open(dir / "f", IStorage::eRead, 3)); // not on a page boundary
  EXPECT_EQ(s.getSize(), 7u);
  char buf[8] = {};
  EXPECT_EQ(s.read(buf, 7), 7u);
  EXPECT_STREQ(buf, "3456789");
  EXPECT_EQ(s.getState(), IStorage::eAtEnd);
  EXPECT_EQ(s.read(buf, 1), 0u);
  EXPECT_EQ(s.getState(), IStorage::eError);

  ASSERT_TRUE(s.seek64(0, IStorage::eSeekEnd)); // as for every storage: the size
  EXPECT_EQ(s.getPos64(), 7);
  ASSERT_TRUE(s.seek64(-2, IStorage::eSeekEnd));
  EXPECT_EQ(s.read(buf, 2), 2u);
  EXPECT_EQ(std::string(buf, 2), "89");
  EXPECT_FALSE(s.seek64(8, IStorage::eSeekSet));
  EXPECT_EQ(s.getState(), IStorage::eError);
  EXPECT_EQ(s.getPos64(), 7);

  ASSERT_TRUE(s.seek64(0, IStorage::eSeekSet));
  EXPECT_EQ(s.write("x", 1), 0u); // read-only mapping
  EXPECT_EQ(s.getState(), IStorage::eError);
}

TEST(MemoryMappedStorage, WritesReachTheFileAndTruncationDoesNotCrash) {
  TempDir dir;
  writeFile(dir / "f", std::string(8192, '.'));
  {
    // A block of its own, so the storage is destroyed before the file is read back.
    MemoryMappedStorage s;
    ASSERT_TRUE(s.open(dir / "f", IStorage::eReadWrite));
    ASSERT_TRUE(s.seek64(4094, IStorage::eSeekSet));
    EXPECT_EQ(s.write("ABCD", 4), 4u); // across a page boundary
    ASSERT_TRUE(s.seek64(-1, IStorage::eSeekEnd));
    // One byte fits at position 8191 and is stored, as the "Y" found later shows, yet the count is
    // 0, unlike the partial count of the memory storage.
    EXPECT_EQ(s.write("YZ", 2), 0u); // passes the end
    EXPECT_EQ(s.getState(), IStorage::eError);
  }
  std::string now = readFile(dir / "f");
  EXPECT_EQ(now.substr(4094, 4), "ABCD");
  EXPECT_EQ(now.back(), 'Y');

  MemoryMappedStorage s;
  ASSERT_TRUE(s.open(dir / "f", IStorage::eRead));
  // The mapping still spans 8192 bytes, but touching a page wholly behind the file's new end would
  // raise SIGBUS, so a read must go by the present size and stop at 100.
  ASSERT_EQ(::truncate((dir / "f").c_str(), 100), 0);
  std::vector<char> buf(8192);
  EXPECT_EQ(s.read(buf.data(), buf.size()), 100u); // the pages past the file's end are not touched
  EXPECT_EQ(s.getState(), IStorage::eError);
  s.close();
  EXPECT_EQ(s.getState(), IStorage::eClosed);
}
