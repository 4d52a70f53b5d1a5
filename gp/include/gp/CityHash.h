#pragma once
// CityHash64 of CityHash version 1.1 (no seed), the hash of interned symbols.

#include <cstddef>
#include <cstdint>

namespace qz::DETAIL {

std::uint64_t cityHash64(const char* data, std::size_t length);

} // namespace qz::DETAIL
