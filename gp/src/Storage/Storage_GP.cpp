/*
 * Implements one storage interface over a stdio file, a memory buffer and a mapped range of a
 * file. Opening or initializing first closes what was held before. After that m_state steers
 * everything: reads and writes run only in eOpen or eAtEnd, a transfer that cannot be done in full
 * leaves eError, and a successful seek64 makes the storage usable again. The two memory-based
 * kinds keep m_pos at or below m_size, and their size arithmetic relies on it.
 */
#include "gp/Storage.h"

#include "gp/FileSystem.h"

#include <boost/filesystem/operations.hpp>

#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace QZ::GP {

namespace {

// position + offset as a signed 64-bit target; false on overflow.
bool addTarget(unsigned long long base, long long offset, long long& target) {
  // A larger base would turn negative in the cast below. On false the target must not be used, so
  // callers test the result first.
  if (base > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) return false;
  return !__builtin_add_overflow(static_cast<long long>(base), offset, &target);
}

// eAtEnd counts as usable, so a write there can still extend a file or a growable buffer, while a
// non-empty read there ends in eError.
bool inReadableState(std::int32_t state) {
  return state == IStorage::eOpen || state == IStorage::eAtEnd;
}

// The bytes of a transfer of size bytes at pos that a mapping of total
// bytes, of which the file backs the first backed, can take; passes: the
// transfer asks for more than that.
std::size_t mappedTransfer(std::size_t size, unsigned long long pos, unsigned long long total,
                           unsigned long long backed, bool& passes) {
  // Needs pos <= total, or total - pos would wrap. With total 100, backed 95 and pos 90, a request
  // for 8 passes the end and is cut to 5; a request for 4 goes through whole.
  unsigned long long avail = pos < backed ? backed - pos : 0;
  passes = size > total - pos || size > avail;
  return passes ? static_cast<std::size_t>(avail) : size;
}

} // namespace

// ---------------------------------------------------------------- FileStorage

FileStorage::~FileStorage() { close(); }

bool FileStorage::isOpen() const { return m_file != nullptr || m_pMapped != nullptr; }

bool FileStorage::open(const boost::filesystem::path& path, eAccessMode mode, eLockingMode locking) {
  // The state is tested too because a failed open leaves eError without a file.
  if (isOpen() || m_state != eClosed) close();

  boost::system::error_code ec;
  boost::filesystem::file_status status = boost::filesystem::status(path, ec);
  // A missing file is no failure yet: the writing modes create it, and eRead fails later at
  // ::open.
  if (ec && status.type() != boost::filesystem::file_not_found) return false;
  bool exists = boost::filesystem::exists(status);
  if (exists && !boost::filesystem::is_regular_file(status)) return false;

  // The descriptor is opened first and a file opened for writing is emptied
  // only once its lock is held, so a refused lock leaves the holder's data alone.
  const char* stdioMode;
  int flags;
  switch (mode) {
  case eReadWrite:
    stdioMode = exists ? "r+b" : "w+b";
    flags = exists ? O_RDWR : O_RDWR | O_CREAT | O_TRUNC;
    break;
  // No O_TRUNC here, and fdopen with "wb" does not truncate either; the ftruncate below does it.
  case eWrite: stdioMode = "wb"; flags = O_WRONLY | O_CREAT; break;
  case eRead: stdioMode = "rb"; flags = O_RDONLY; break;
  default: return false;
  }

  int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  std::FILE* file = fd >= 0 ? ::fdopen(fd, stdioMode) : nullptr;
  if (!file) {
    // Until fdopen succeeds the descriptor has no other owner. Afterwards fclose closes it along
    // with the stream.
    if (fd >= 0) ::close(fd);
    m_state = eError;
    return false;
  }

  bool locked = false;
  // Other locking values open the file without a lock, and m_locked then stays false.
  if (locking == eTryLock || locking == eWaitLock) {
    qz::filesystem::file_handle handle(file);
    locked = locking == eTryLock ? qz::filesystem::try_lock_file(handle) : qz::filesystem::lock_file(handle);
    if (!locked) {
      std::fclose(file);
      m_state = eError;
      return false;
    }
  }
  if (mode == eWrite && ::ftruncate(fd, 0) != 0) {
    if (locked) qz::filesystem::unlock_file(qz::filesystem::file_handle(file));
    std::fclose(file);
    m_state = eError;
    return false;
  }

  struct stat info{};
  // Taken after the truncation, so a file opened with eWrite starts with size 0.
  m_size = ::fstat(::fileno(file), &info) == 0 ? static_cast<long long>(info.st_size) : 0;
  m_file = file;
  m_accessMode = mode;
  m_state = eOpen;
  m_path = path;
  m_locked = locked;
  m_lastWasWrite = false;
  return true;
}

void FileStorage::close() {
  if (m_pMapped) {
    m_pMapped->sync();
    delete m_pMapped;
    m_pMapped = nullptr;
  }
  if (m_file) {
    if (m_locked) {
      // Buffered bytes have to reach the file while the lock is still held; fclose alone would
      // write them after the unlock.
      std::fflush(m_file);
      qz::filesystem::unlock_file(qz::filesystem::file_handle(m_file));
    }
    std::fclose(m_file);
    m_file = nullptr;
  }
  m_accessMode = eNoAccess;
  m_state = eClosed;
  m_path.clear();
  m_size = 0;
  m_locked = false;
  m_lastWasWrite = false;
}

std::size_t FileStorage::read(void* buffer, std::size_t size) {
  if (!m_file || !inReadableState(m_state)) return 0;
  // A stdio update stream needs a positioning call between a write and a read.
  if (m_lastWasWrite) std::fseek(m_file, 0, SEEK_CUR);
  m_lastWasWrite = false;
  std::size_t got = size ? std::fread(buffer, 1, size, m_file) : 0;
  // A short read is eError even though the bytes it got are in the buffer and counted in the
  // result.
  if (got == size)
    m_state = std::feof(m_file) ? eAtEnd : eOpen;
  else
    m_state = eError;
  return got;
}

std::size_t FileStorage::write(const void* buffer, std::size_t size) {
  if (!m_file || !inReadableState(m_state)) return 0;
  // The switch from reading to writing needs a positioning call as well.
  if (!m_lastWasWrite) std::fseek(m_file, 0, SEEK_CUR);
  m_lastWasWrite = true;
  std::size_t put = size ? std::fwrite(buffer, 1, size, m_file) : 0;
  if (put == size) {
    m_state = eOpen;
    return size;
  }
  // A short write reports 0, although part of the data may already be in the file.
  m_state = eError;
  return 0;
}

long long FileStorage::getPos64() const {
  if (!m_file) return -1;
  off_t pos = ::ftello(m_file);
  if (pos < 0) m_state = eError;
  return static_cast<long long>(pos);
}

bool FileStorage::seek64(long long offset, eSeekMode mode) {
  if (!m_file) return false;
  int whence;
  switch (mode) {
  case eSeekSet: whence = SEEK_SET; break;
  case eSeekCurrent:
    // From eError only a seek from the start or the end is accepted, so recovery starts at a known
    // origin.
    if (!inReadableState(m_state)) return false;
    whence = SEEK_CUR;
    break;
  case eSeekEnd: whence = SEEK_END; break; // measured now: the file may have changed
  default: return false;
  }
  // Dropping the stdio buffer first makes the next read see the file as it
  // is now (another writer may have cut or replaced it), not stale buffered bytes.
  std::fflush(m_file);
  // stdio accepts a target past the end of the file, unlike the memory-based storages, which
  // refuse it.
  if (::fseeko(m_file, static_cast<off_t>(offset), whence) != 0) {
    m_state = eError;
    return false;
  }
  // The seek itself is the positioning call that a following read would need.
  m_lastWasWrite = false;
  if (m_state == eError) m_state = eOpen;
  return true;
}

// -------------------------------------------------------------- MemoryStorage

MemoryStorage::~MemoryStorage() { close(); }

// The buffer is borrowed: close() has cleared m_ownsBuffer, so it is not deleted here and must
// outlive its use. Null data counts as an empty buffer.
bool MemoryStorage::init(eAccessMode mode, void* data, std::size_t size) {
  close();
  m_accessMode = mode;
  m_pData = static_cast<unsigned char*>(data);
  m_size = data ? size : 0;
  m_state = eOpen;
  return true;
}

// Starts without a buffer; the first non-empty write allocates one through grow. A step takes
// precedence over the factor, and with both zero such writes fail.
bool MemoryStorage::initGrowable(unsigned long long growStep, float growFactor) {
  close();
  m_accessMode = eReadWrite;
  m_ownsBuffer = true;
  m_growStep = growStep;
  m_growFactor = growFactor > 0.0f ? growFactor : 0.0f;
  m_state = eOpen;
  return true;
}

void MemoryStorage::close() {
  if (m_ownsBuffer) delete[] m_pData;
  m_ownsBuffer = false;
  m_fixedSize = false;
  m_pData = nullptr;
  m_size = 0;
  m_growStep = 0;
  m_growFactor = 0.0f;
  m_pos = 0;
  m_accessMode = eNoAccess;
  m_state = eClosed;
}

std::size_t MemoryStorage::read(void* buffer, std::size_t size) {
  if (!inReadableState(m_state)) return 0;
  unsigned long long avail = m_size - m_pos;
  std::size_t n = size;
  if (size > avail) {
    // Past the end the remaining bytes are still delivered: at position 7 of 10, a read of 5
    // returns 3 and leaves eError.
    m_state = eError;
    n = static_cast<std::size_t>(avail);
  }
  if (n) std::memcpy(buffer, m_pData + m_pos, n);
  m_pos += n;
  // The state test keeps an eError set above from being replaced by eAtEnd.
  if (m_pos == m_size && inReadableState(m_state)) m_state = eAtEnd;
  return n;
}

// Makes m_size at least end, or returns false with the old buffer untouched. A step of 64 takes
// end 130 to (130 + 63) / 64 * 64 = 192. A factor of 0.5 takes size 100 and end 180 through 150 to
// 225.
bool MemoryStorage::grow(unsigned long long end) {
  if (!m_ownsBuffer || m_fixedSize) return false;
  unsigned long long newSize;
  if (m_growStep > 0) {
    if (__builtin_add_overflow(end, m_growStep - 1, &newSize)) return false;
    newSize = newSize / m_growStep * m_growStep;
  } else if (m_growFactor > 0.0f) {
    // Repeated multiplication cannot leave an empty buffer: start at the end needed.
    newSize = m_size ? m_size : end;
    while (newSize < end) {
      auto step = static_cast<unsigned long long>(static_cast<double>(newSize) * m_growFactor);
      // A small size can truncate to a step of 0 (1 * 0.5), which would loop forever; the exact
      // end is used then, as it is on overflow.
      if (step == 0 || __builtin_add_overflow(newSize, step, &newSize)) {
        newSize = end;
        break;
      }
    }
  } else {
    return false;
  }
  // Zero-filled because m_size becomes the whole allocation, so the bytes beyond the written data
  // can be read too.
  auto* data = new (std::nothrow) unsigned char[newSize]();
  if (!data) return false;
  // Bytes from m_pos on are not copied: write calls grow only when its data covers all of the old
  // remainder.
  if (m_pData && m_pos) std::memcpy(data, m_pData, static_cast<std::size_t>(std::min(m_pos, m_size)));
  delete[] m_pData;
  m_pData = data;
  m_size = newSize;
  m_state = eOpen;
  return true;
}

std::size_t MemoryStorage::write(const void* buffer, std::size_t size) {
  if (!inReadableState(m_state)) return 0;
  if (!(m_accessMode & eWrite)) { // the caller's buffer may well be constant
    m_state = eError;
    return 0;
  }
  std::size_t n = size;
  if (size > m_size - m_pos) {
    unsigned long long end;
    // When the buffer cannot grow, the part that fits is still written: at position 8 of 10, a
    // write of 5 stores 2 and leaves eError.
    if (__builtin_add_overflow(m_pos, static_cast<unsigned long long>(size), &end) || !grow(end)) {
      m_state = eError;
      n = static_cast<std::size_t>(m_size - m_pos);
    }
  }
  if (n) std::memcpy(m_pData + m_pos, buffer, n);
  m_pos += n;
  if (m_pos == m_size && inReadableState(m_state)) m_state = eAtEnd;
  return n;
}

long long MemoryStorage::getPos64() const {
  return m_state == eClosed ? -1 : static_cast<long long>(m_pos);
}

bool MemoryStorage::seek64(long long offset, eSeekMode mode) {
  if (m_state == eClosed) return false;
  long long target;
  bool valid;
  switch (mode) {
  case eSeekSet: target = offset; valid = true; break;
  case eSeekCurrent:
    if (!inReadableState(m_state)) return false;
    valid = addTarget(m_pos, offset, target);
    break;
  case eSeekEnd: valid = addTarget(m_size, offset, target); break;
  // An unknown mode acts as a seek to the current position.
  default: target = static_cast<long long>(m_pos); valid = true; break;
  }
  // The sign is tested before the cast, which would make a negative target huge. A refused seek
  // leaves m_pos where it was.
  if (!valid || target < 0 || static_cast<unsigned long long>(target) > m_size) {
    m_state = eError;
    return false;
  }
  m_pos = static_cast<unsigned long long>(target);
  m_state = m_pos == m_size ? eAtEnd : eOpen;
  return true;
}

// -------------------------------------------------------- MemoryMappedStorage

MemoryMappedStorage::~MemoryMappedStorage() { close(); }

// Maps length bytes from offset of an existing file; a length of 0 means up to the end of the
// file. An empty range is refused.
bool MemoryMappedStorage::open(const boost::filesystem::path& path, eAccessMode mode,
                               unsigned long long offset, unsigned long long length) {
  close();
  if (mode != eRead && mode != eWrite && mode != eReadWrite) return false;
  bool writable = (mode & eWrite) != 0;
  // eWrite also opens for reading, since mmap needs a readable descriptor whatever the protection.
  int fd = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  struct stat info{};
  if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    if (fd >= 0) ::close(fd);
    m_state = eError;
    return false;
  }
  auto fileSize = static_cast<unsigned long long>(info.st_size);
  // Length 0 makes the check below fail at its first test, before fileSize - offset could matter
  // as a wrapped value.
  if (offset > fileSize) length = 0;
  else if (length == 0) length = fileSize - offset;
  unsigned long long page = static_cast<unsigned long long>(::sysconf(_SC_PAGESIZE));
  // mmap takes only page-aligned offsets, so the mapping starts earlier. With 4096-byte pages,
  // offset 5000 and length 100 map 1004 bytes from 4096, and the data begins 904 bytes in.
  unsigned long long inPage = offset % page;
  if (length == 0 || length > fileSize - offset ||
      length + inPage > std::numeric_limits<std::size_t>::max()) {
    ::close(fd);
    m_state = eError;
    return false;
  }
  auto mapLength = static_cast<std::size_t>(length + inPage);
  void* mapping = ::mmap(nullptr, mapLength, writable ? PROT_READ | PROT_WRITE : PROT_READ,
                         writable ? MAP_SHARED : MAP_PRIVATE, fd, static_cast<off_t>(offset - inPage));
  if (mapping == MAP_FAILED) {
    ::close(fd);
    m_state = eError;
    return false;
  }
  m_pMapping = mapping;
  m_mappingLength = mapLength;
  m_offset = inPage;
  m_fileOffset = offset - inPage;
  m_size = length;
  m_pos = 0;
  m_writable = writable;
  m_open = true;
  // The mapping would survive without the descriptor, but bytesBacked needs it to ask for the
  // current file size.
  m_fd = fd;
  m_accessMode = mode;
  m_state = eOpen;
  return true;
}

void MemoryMappedStorage::sync() {
  // MS_ASYNC does not wait for the data to reach the disk.
  if (m_pMapping && m_writable) ::msync(m_pMapping, m_mappingLength, MS_ASYNC | MS_INVALIDATE);
}

void MemoryMappedStorage::close() {
  if (m_pMapping) ::munmap(m_pMapping, m_mappingLength);
  if (m_fd >= 0) ::close(m_fd);
  m_pMapping = nullptr;
  m_mappingLength = 0;
  m_offset = 0;
  m_fileOffset = 0;
  m_size = 0;
  m_pos = 0;
  m_writable = false;
  m_open = false;
  m_fd = -1;
  m_accessMode = eNoAccess;
  m_state = eClosed;
}

// Touching a mapped page past the end of a file that shrank after it was
// mapped raises SIGBUS: transfers stop at the file's current end.
unsigned long long MemoryMappedStorage::bytesBacked() const {
  struct stat info{};
  if (::fstat(m_fd, &info) != 0) return 0;
  auto fileSize = static_cast<unsigned long long>(info.st_size);
  // The file offset of position 0. For 100 bytes mapped from 5000, a file cut to 5040 leaves 40
  // backed.
  unsigned long long start = m_fileOffset + m_offset;
  if (fileSize <= start) return 0;
  return std::min(m_size, fileSize - start);
}

std::size_t MemoryMappedStorage::read(void* buffer, std::size_t size) {
  if (!m_open || !inReadableState(m_state)) return 0;
  bool passes = false;
  std::size_t n = mappedTransfer(size, m_pos, m_size, bytesBacked(), passes);
  if (n) std::memcpy(buffer, static_cast<const unsigned char*>(m_pMapping) + m_offset + m_pos, n);
  m_pos += n;
  // The bytes before the limit have been copied and counted, as in MemoryStorage::read.
  if (passes) m_state = eError;
  else if (m_pos == m_size) m_state = eAtEnd;
  return n;
}

std::size_t MemoryMappedStorage::write(const void* buffer, std::size_t size) {
  if (!m_open || !inReadableState(m_state)) return 0;
  if (!m_writable) {
    m_state = eError;
    return 0;
  }
  bool passes = false;
  std::size_t n = mappedTransfer(size, m_pos, m_size, bytesBacked(), passes);
  if (n) std::memcpy(static_cast<unsigned char*>(m_pMapping) + m_offset + m_pos, buffer, n);
  m_pos += n;
  // Unlike read, this returns 0 although the part that fits has been stored and m_pos has moved
  // past it.
  if (passes) {
    m_state = eError;
    return 0;
  }
  if (m_pos == m_size) m_state = eAtEnd;
  return n;
}

long long MemoryMappedStorage::getPos64() const {
  return m_pMapping ? static_cast<long long>(m_pos) : -1;
}

// Offsets follow the rest of the family: from the end the offset is added to
// the size, and the end itself is a valid position.
bool MemoryMappedStorage::seek64(long long offset, eSeekMode mode) {
  if (!m_pMapping) {
    if (m_state != eClosed) m_state = eError;
    return false;
  }
  long long target;
  bool valid;
  switch (mode) {
  case eSeekSet: target = offset; valid = true; break;
  // Also allowed in eError, where m_pos still tells exactly how far the last transfer got.
  case eSeekCurrent: valid = addTarget(m_pos, offset, target); break;
  case eSeekEnd: valid = addTarget(m_size, offset, target); break;
  default: return false;
  }
  if (!valid || target < 0 || static_cast<unsigned long long>(target) > m_size) {
    m_state = eError;
    return false;
  }
  m_pos = static_cast<unsigned long long>(target);
  // With size 100, target 100 gives eAtEnd and 101 is refused above.
  m_state = m_pos == m_size ? eAtEnd : eOpen;
  return true;
}

} // namespace QZ::GP
