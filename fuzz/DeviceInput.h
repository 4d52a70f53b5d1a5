#pragma once
// The fuzz input of the device targets, taken apart piece by piece: bytes,
// little-endian numbers and length-prefixed chunks; zeros once it runs out.
// And the simulated bus the targets plug their devices into.

#include <dvl2/Logging.h>
#include <iokit/SimBus.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace qzfuzz {

class DeviceInput {
public:
  DeviceInput(const std::uint8_t* data, std::size_t size) : m_p(data), m_end(data + size) {}

  bool empty() const { return m_p == m_end; }
  std::uint8_t byte() { return m_p == m_end ? 0 : *m_p++; }
  std::uint16_t u16() {
    const std::uint16_t lo = byte();
    return static_cast<std::uint16_t>(lo | byte() << 8);
  }
  std::vector<std::uint8_t> bytes(std::size_t n) {
    n = std::min<std::size_t>(n, static_cast<std::size_t>(m_end - m_p));
    std::vector<std::uint8_t> v(m_p, m_p + n);
    m_p += n;
    return v;
  }
  // A chunk with a one-byte (short) or two-byte length before it.
  std::vector<std::uint8_t> shortChunk() { return bytes(byte()); }
  std::vector<std::uint8_t> longChunk() { return bytes(u16()); }

private:
  const std::uint8_t* m_p;
  const std::uint8_t* m_end;
};

// The bus, installed on first use with the driver's logging silenced.
inline iokit::SimBus& bus() {
  static const std::shared_ptr<iokit::SimBus> s_bus = [] {
    QZ::DVL2::Logging::detail::__reportLevelAsUInt = 4; // silent
    return iokit::SimBus::install();
  }();
  return *s_bus;
}

} // namespace qzfuzz
