#pragma once
// Typed streams over a byte storage, in a chosen byte order.

#include "gp/Storage.h"

#include <cstdint>

namespace QZ::GP {

struct Endian {
  enum eByteOrder : std::int32_t { eLittleEndian = 1, eBigEndian = 2 };
};

// Reads and writes values through a storage it does not own. A value read
// short (end of data, error, no storage) has its missing bytes as 0 and
// leaves the storage in its error state.
class Stream {
public:
  explicit Stream(IStorage* storage = nullptr) : m_pStorage(storage) {}
  virtual ~Stream() = default;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  IStorage* getStorage() const { return m_pStorage; }
  void setStorage(IStorage* storage) { m_pStorage = storage; }
  // Order 1 takes the least significant byte first, any other order the most significant.
  void setByteOrder(Endian::eByteOrder order) { m_byteOrder = order; }
  Endian::eByteOrder getByteOrder() const { return m_byteOrder; }

  std::uint8_t readU8() { return static_cast<std::uint8_t>(readValue(1)); }
  std::int8_t readS8() { return static_cast<std::int8_t>(readValue(1)); }
  std::uint16_t readU16() { return static_cast<std::uint16_t>(readValue(2)); }
  std::uint32_t readU32() { return static_cast<std::uint32_t>(readValue(4)); }
  std::int32_t readS32() { return static_cast<std::int32_t>(readValue(4)); }
  // One byte: true for anything but 0.
  bool readBoolean() { return readValue(1) != 0; }

  // True when the whole value was written.
  bool writeU32(std::uint32_t value) { return writeValue(value, 4); }
  bool writeS32(std::int32_t value) { return writeValue(static_cast<std::uint32_t>(value), 4); }
  bool writeBoolean(bool value) { return writeValue(value ? 1 : 0, 1); }

protected:
  IStorage* m_pStorage;
  Endian::eByteOrder m_byteOrder = Endian::eLittleEndian;

private:
  std::uint64_t readValue(unsigned bytes);
  bool writeValue(std::uint64_t value, unsigned bytes);
};

// A stream with its own file storage; the file is closed with the stream.
template <class TStream> class FileStreamBase : public TStream {
public:
  FileStreamBase() : TStream(&m_storage) {}

  bool open(const boost::filesystem::path& path, IStorage::eAccessMode mode,
            IStorage::eLockingMode locking = IStorage::eNoLock) {
    return m_storage.open(path, mode, locking);
  }
  void close() { m_storage.close(); }
  bool isOpen() const { return m_storage.isOpen(); }
  FileStorage& getFileStorage() { return m_storage; }

protected:
  FileStorage m_storage;
};

class FileStream : public FileStreamBase<Stream> {};

// A stream with its own memory storage, closed until `init`.
template <class TStream> class MemoryStreamBase : public TStream {
public:
  MemoryStreamBase() : TStream(&m_storage) {}

  bool init(IStorage::eAccessMode mode, void* data, std::size_t size) { return m_storage.init(mode, data, size); }
  bool initGrowable(unsigned long long growStep, float growFactor) {
    return m_storage.initGrowable(growStep, growFactor);
  }
  MemoryStorage& getMemoryStorage() { return m_storage; }

protected:
  MemoryStorage m_storage;
};

class MemoryStream : public MemoryStreamBase<Stream> {};

// A stream over a resource of the application (see ResourceStorage).
class ResourceStream : public Stream {
public:
  ResourceStream() : Stream(&m_storage) {}

  bool init(void* bundle, unsigned id, const char* type) { return m_storage.init(bundle, id, type); }
  bool init(void* bundle, const char* name, const char* type) { return m_storage.init(bundle, name, type); }
  bool initWithCompiledResource(const char* name) { return m_storage.initWithCompiledResource(name); }
  bool initWithCompiledResource(unsigned id, const char* type) { return m_storage.initWithCompiledResource(id, type); }
  ResourceStorage& getResourceStorage() { return m_storage; }

protected:
  ResourceStorage m_storage;
};

} // namespace QZ::GP
