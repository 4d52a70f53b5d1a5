/*
 * Reads and writes integers of at most eight bytes through the attached storage, placing each byte
 * by the stream's byte order, so the result does not depend on the host's.
 */
#include "gp/Stream.h"

namespace QZ::GP {

std::uint64_t Stream::readValue(unsigned bytes) {
  unsigned char buf[8] = {};
  if (m_pStorage) m_pStorage->read(buf, bytes); // a short read leaves zeros and the error state
  std::uint64_t value = 0;
  for (unsigned i = 0; i < bytes; ++i) {
    unsigned index = m_byteOrder == Endian::eLittleEndian ? bytes - 1 - i : i;
    value = (value << 8) | buf[index];
  }
  return value;
}

bool Stream::writeValue(std::uint64_t value, unsigned bytes) {
  if (!m_pStorage) return false;
  unsigned char buf[8];
  for (unsigned i = 0; i < bytes; ++i) {
    // Little-endian, two bytes: 0x1234 is stored as 34 12; otherwise as 12 34.
    unsigned shift = 8 * (m_byteOrder == Endian::eLittleEndian ? i : bytes - 1 - i);
    buf[i] = static_cast<unsigned char>(value >> shift);
  }
  return m_pStorage->write(buf, bytes) == bytes;
}

} // namespace QZ::GP
