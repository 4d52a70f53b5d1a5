/*
 * Checks how numbers and flags pass between a stream and the storage beneath it, with their bytes
 * arranged by the stream's current byte order. Missing bytes count as 0, failed writes give false,
 * and the storage keeps the error state. The file test adds that destroying a stream writes out
 * and closes its file and gives up its lock.
 */
#include "gp/FileSystem.h"
#include "gp/Stream.h"

#include "StorageTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using QZ::GP::Endian;
using QZ::GP::FileStream;
using QZ::GP::IStorage;
using QZ::GP::MemoryStream;
using QZ::GP::Stream;

TEST(Stream, ReadsInEitherByteOrder) {
  // The reads take 2 + 2 + 4 + 1 + 1 = 10 bytes, so the last one stops exactly at the end. FE FF
  // FF FF is 0xFFFFFFFE, or -2, in little-endian order.
  unsigned char bytes[] = {0x12, 0x34, 0x56, 0x78, 0xFE, 0xFF, 0xFF, 0xFF, 0x80, 0x02};
  for (Endian::eByteOrder order : {Endian::eLittleEndian, Endian::eBigEndian}) {
    MemoryStream s;
    s.init(IStorage::eRead, bytes, sizeof bytes);
    s.setByteOrder(order);
    bool little = order == Endian::eLittleEndian;
    EXPECT_EQ(s.readU16(), little ? 0x3412 : 0x1234);
    EXPECT_EQ(s.readU16(), little ? 0x7856 : 0x5678);
    EXPECT_EQ(s.readS32(), little ? -2 : static_cast<std::int32_t>(0xFEFFFFFF));
    EXPECT_EQ(s.readS8(), -128);
    EXPECT_TRUE(s.readBoolean()); // any byte but 0
    EXPECT_EQ(s.getStorage()->getState(), IStorage::eAtEnd);
  }
  MemoryStream s;
  s.init(IStorage::eRead, bytes, sizeof bytes);
  s.setByteOrder(Endian::eBigEndian);
  EXPECT_EQ(s.readU32(), 0x12345678u);
  // The order may change between reads and applies to the numbers read afterwards.
  s.setByteOrder(Endian::eLittleEndian);
  EXPECT_EQ(s.readU32(), 0xFFFFFFFEu);
  EXPECT_EQ(s.readU8(), 0x80);
}

TEST(Stream, ShortReadCountsMissingBytesAsZero) {
  unsigned char bytes[] = {0xAA, 0xBB, 0xCC};
  for (Endian::eByteOrder order : {Endian::eLittleEndian, Endian::eBigEndian}) {
    MemoryStream s;
    s.init(IStorage::eRead, bytes, sizeof bytes);
    s.setByteOrder(order);
    // The missing fourth byte is the highest in little-endian order and the lowest in big-endian
    // order.
    EXPECT_EQ(s.readU32(), order == Endian::eLittleEndian ? 0x00CCBBAAu : 0xAABBCC00u);
    EXPECT_EQ(s.getStorage()->getState(), IStorage::eError);
    EXPECT_EQ(s.readU8(), 0);
  }
  Stream none;
  EXPECT_EQ(none.readU32(), 0u);
  EXPECT_FALSE(none.writeU32(1));
}

TEST(Stream, WritesReadBack) {
  for (Endian::eByteOrder order : {Endian::eLittleEndian, Endian::eBigEndian}) {
    MemoryStream s;
    s.initGrowable(16, 0.0f);
    s.setByteOrder(order);
    EXPECT_TRUE(s.writeU32(0xDEADBEEF));
    EXPECT_TRUE(s.writeS32(-5));
    EXPECT_TRUE(s.writeBoolean(true));
    EXPECT_TRUE(s.writeBoolean(false));
    // Fetched after the last write, since a growing buffer may move.
    const unsigned char* d = s.getMemoryStorage().getData();
    EXPECT_EQ(d[0], order == Endian::eLittleEndian ? 0xEF : 0xDE);
    EXPECT_EQ(d[8], 1);
    ASSERT_TRUE(s.getStorage()->seek64(0, IStorage::eSeekSet));
    EXPECT_EQ(s.readU32(), 0xDEADBEEFu);
    EXPECT_EQ(s.readS32(), -5);
    EXPECT_TRUE(s.readBoolean());
    EXPECT_FALSE(s.readBoolean());
  }
  unsigned char small[3];
  MemoryStream full;
  full.init(IStorage::eReadWrite, small, sizeof small);
  EXPECT_FALSE(full.writeU32(1));
}

TEST(FileStream, ClosesItsFileWhenDestroyed) {
  QZTest::TempDir dir;
  {
    FileStream s;
    ASSERT_TRUE(s.open(dir / "f", IStorage::eWrite, IStorage::eTryLock));
    s.setByteOrder(Endian::eBigEndian);
    EXPECT_TRUE(s.writeU32(0x01020304));
  }
  EXPECT_EQ(QZTest::readFile(dir / "f"), std::string("\x01\x02\x03\x04"));
  // A separate open of the file, so a lock still held by the stream would refuse this one.
  int fd = ::open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_TRUE(qz::filesystem::try_lock_file(qz::filesystem::file_handle(fd))) << "lock outlived the stream";
  ::close(fd);

  FileStream r;
  ASSERT_TRUE(r.open(dir / "f", IStorage::eRead));
  // The stream has its default order here, which is little-endian: the bytes 01 02 give 0x0201.
  EXPECT_EQ(r.readU16(), 0x0201);
  r.close();
  EXPECT_FALSE(r.isOpen());
}
