/*
 * Fills a UUID from the system's random source and writes it as 36 characters of lowercase hex and
 * hyphens.
 */
#include "gp/UUID.h"

#include "gp/StringUtil.h"

#include <cerrno>

#include <sys/random.h>

namespace QZ::GP {

bool UUID::generateRandom() {
  std::array<std::uint8_t, 16> bytes{};
  size_t got = 0;
  while (got < bytes.size()) {
    // The call may deliver fewer bytes than asked for or be interrupted by a signal, so the loop
    // asks for the rest.
    ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      m_bytes = {};
      return false;
    }
    got += static_cast<size_t>(n);
  }
  // Marks version 4 and the RFC variant: 0xAB in byte 6 becomes 0x4B, 0xFF in byte 8 becomes 0xBF.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  m_bytes = bytes;
  return true;
}

std::string UUID::toString() const {
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  s.reserve(36);
  for (size_t i = 0; i < m_bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
    s.push_back(kHex[m_bytes[i] >> 4]);
    s.push_back(kHex[m_bytes[i] & 0x0F]);
  }
  return StringUtil::fromAscii(s);
}

} // namespace QZ::GP
