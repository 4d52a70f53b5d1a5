#pragma once
// 128-bit identifiers in the byte order of RFC 4122 (time-low first).

#include <array>
#include <cstdint>
#include <string>

namespace QZ::GP {

class UUID {
public:
  // The nil UUID (all zero).
  UUID() = default;

  // Fills the bytes from the system's random source and marks the value as
  // version 4, variant RFC 4122. Returns false (and leaves the nil UUID) when
  // the random source fails.
  bool generateRandom();

  // 36 characters: lower-case hexadecimal in groups of 8-4-4-4-12.
  std::string toString() const;

  const std::array<std::uint8_t, 16>& bytes() const { return m_bytes; }
  bool operator==(const UUID&) const = default;

private:
  std::array<std::uint8_t, 16> m_bytes{};
};

} // namespace QZ::GP
