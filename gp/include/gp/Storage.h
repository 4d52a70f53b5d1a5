#pragma once
// Byte storages: one interface over a file, a block of memory, a mapped file
// and a resource of the application. Failures are reported through the
// storage's state and zero or false results; nothing throws.

#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace QZ::GP {

class IStorage {
public:
  enum eAccessMode : std::int32_t { eNoAccess = 0, eRead = 1, eWrite = 2, eReadWrite = 3 };
  enum eSeekMode : std::int32_t { eSeekSet = 0, eSeekCurrent = 1, eSeekEnd = 2 };
  enum eLockingMode : std::int32_t { eNoLock = 0, eTryLock = 1, eWaitLock = 2 };
  // State: closed, open, open at the end of the data, open but the last
  // operation failed (blocks reads, writes and relative seeks until an
  // absolute seek succeeds).
  enum eState : std::int32_t { eClosed = 0, eOpen = 1, eAtEnd = 2, eError = 3 };

  virtual ~IStorage() = default;

  virtual bool isOpen() const { return m_state != eClosed; }
  // Bytes transferred.
  virtual std::size_t read(void* buffer, std::size_t size) = 0;
  virtual std::size_t write(const void* buffer, std::size_t size) = 0;
  // The position, or a negative value when there is none.
  virtual long getPos() const { return static_cast<long>(getPos64()); }
  virtual long long getPos64() const = 0;
  // True when the position was set.
  virtual bool seek(std::int32_t offset, eSeekMode mode) { return seek64(offset, mode); }
  virtual bool seek64(long long offset, eSeekMode mode) = 0;

  eAccessMode getAccessMode() const { return m_accessMode; }
  std::int32_t getState() const { return m_state; }

protected:
  IStorage() = default;
  IStorage(const IStorage&) = delete;
  IStorage& operator=(const IStorage&) = delete;

  eAccessMode m_accessMode = eNoAccess;
  mutable std::int32_t m_state = eClosed;
};

class MemoryMappedStorage;

// A file through stdio, with 64-bit positions.
class FileStorage : public IStorage {
public:
  FileStorage() = default;
  ~FileStorage() override;

  bool open(const boost::filesystem::path& path, eAccessMode mode, eLockingMode locking = eNoLock);
  void close();

  // A failed open leaves the error state but no file: not open.
  bool isOpen() const override;

  std::size_t read(void* buffer, std::size_t size) override;
  std::size_t write(const void* buffer, std::size_t size) override;
  long long getPos64() const override;
  bool seek64(long long offset, eSeekMode mode) override;

  const boost::filesystem::path& getPath() const { return m_path; }
  // The size when the file was opened (a seek from the end sees the current size).
  long long getSize() const { return m_size; }
  bool isLocked() const { return m_locked; }

private:
  boost::filesystem::path m_path;
  std::FILE* m_file = nullptr;
  MemoryMappedStorage* m_pMapped = nullptr;
  long long m_size = 0;
  bool m_locked = false;
  bool m_lastWasWrite = false;
};

// A block of memory: the caller's (never grown) or one of its own.
class MemoryStorage : public IStorage {
public:
  MemoryStorage() = default;
  ~MemoryStorage() override;

  // Uses the caller's buffer without owning it; the storage cannot grow.
  // A storage without write access refuses writes (the buffer may be constant).
  bool init(eAccessMode mode, void* data, std::size_t size);
  // An empty buffer of its own, read and write, growing by `growStep` bytes
  // (rounded up) or by `growFactor` times its size; with neither it cannot grow.
  bool initGrowable(unsigned long long growStep, float growFactor);
  void close();

  std::size_t read(void* buffer, std::size_t size) override;
  std::size_t write(const void* buffer, std::size_t size) override;
  long long getPos64() const override;
  bool seek64(long long offset, eSeekMode mode) override;

  const unsigned char* getData() const { return m_pData; }
  unsigned long long getSize() const { return m_size; }

private:
  bool grow(unsigned long long end);

  bool m_ownsBuffer = false;
  bool m_fixedSize = false;
  unsigned char* m_pData = nullptr;
  unsigned long long m_size = 0;
  unsigned long long m_growStep = 0;
  float m_growFactor = 0.0f;
  unsigned long long m_pos = 0;
};

// A file (or a range of it) mapped into memory.
class MemoryMappedStorage : public IStorage {
public:
  MemoryMappedStorage() = default;
  ~MemoryMappedStorage() override;

  // Maps `length` bytes from `offset` (0: up to the end of the file). Read
  // access maps privately, write access shares the changes with the file.
  bool open(const boost::filesystem::path& path, eAccessMode mode, unsigned long long offset = 0,
            unsigned long long length = 0);
  // Writes changed pages back (asynchronously, invalidating other mappings).
  void sync();
  void close();

  std::size_t read(void* buffer, std::size_t size) override;
  std::size_t write(const void* buffer, std::size_t size) override;
  long long getPos64() const override;
  bool seek64(long long offset, eSeekMode mode) override;

  unsigned long long getSize() const { return m_size; }

private:
  // The bytes of the data that still lie inside the file.
  unsigned long long bytesBacked() const;

  void* m_pMapping = nullptr;
  std::size_t m_mappingLength = 0;
  unsigned long long m_offset = 0;
  unsigned long long m_fileOffset = 0;
  unsigned long long m_size = 0;
  unsigned long long m_pos = 0;
  bool m_writable = false;
  bool m_open = false;
  int m_fd = -1;
};

// A resource of the application, linked into its bundle or compiled into the
// program, read through a memory storage over its bytes.
class ResourceStorage : public IStorage {
public:
  ResourceStorage() = default;
  ~ResourceStorage() override;

  // The resource of four-character type `type` and number `id` in the bundle
  // (a CFBundleRef, or null for the resources already open), else the
  // compiled-in resource (type, id).
  bool init(void* bundle, unsigned id, const char* type);
  // The same by name, falling back to the compiled-in resource of that name.
  bool init(void* bundle, const char* name, const char* type);
  bool initWithCompiledResource(const char* name);
  bool initWithCompiledResource(unsigned id, const char* type);

  bool isOpen() const override;
  std::size_t read(void* buffer, std::size_t size) override;
  std::size_t write(const void* buffer, std::size_t size) override;
  long long getPos64() const override;
  bool seek64(long long offset, eSeekMode mode) override;

private:
  void reset();
  bool openOver(const void* data, std::size_t size);
  bool openHandle(char** handle);
  void syncState() const;

  MemoryStorage* m_pStorage = nullptr;
  char** m_hResource = nullptr;
};

} // namespace QZ::GP
