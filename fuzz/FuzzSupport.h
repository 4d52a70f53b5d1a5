#pragma once
// Helpers of the fuzz targets: a read stream over the fuzzer's bytes.

#include <gp/Stream.h>

#include <cstddef>
#include <cstdint>

namespace qzfuzz {

// A read-only memory stream over the input (the bytes are not copied).
struct InputStream {
  InputStream(const std::uint8_t* data, std::size_t size,
              QZ::GP::Endian::eByteOrder order = QZ::GP::Endian::eLittleEndian) {
    stream.init(QZ::GP::IStorage::eRead, const_cast<std::uint8_t*>(data), size);
    stream.setByteOrder(order);
  }
  QZ::GP::MemoryStream stream;
};

} // namespace qzfuzz
