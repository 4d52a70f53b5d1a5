/*
 * Finds resource bytes by name or by type and number. The tables hold no entries, so both lookups
 * end in std::runtime_error, and a caller needs a handler to fall back or report failure.
 */
#include "gp/CompiledResources.h"

#include <stdexcept>
#include <unordered_map>
#include <utility>

namespace qz::compiled_resources {

namespace {

using Bytes = array_ref<unsigned char const>;
using TypedKey = std::pair<symbol, unsigned>;

struct TypedKeyHash {
  std::size_t operator()(const TypedKey& key) const noexcept {
    // The multiplication spreads small consecutive numbers over the high bits too, before they are
    // mixed with the symbol's hash.
    return static_cast<std::size_t>(key.first.hash() ^ (static_cast<std::uint64_t>(key.second) * 0x9E3779B97F4A7C15ull));
  }
};

// Nothing in this program compiles resources in: both maps stay empty.
const std::unordered_map<symbol, Bytes>& byName() {
  // Built on the first call, so lookups during static initialization work as well.
  static const std::unordered_map<symbol, Bytes> s_byName;
  return s_byName;
}

const std::unordered_map<TypedKey, Bytes, TypedKeyHash>& byType() {
  static const std::unordered_map<TypedKey, Bytes, TypedKeyHash> s_byType;
  return s_byType;
}

} // namespace

Bytes resolve_resource_data(symbol name) {
  auto it = byName().find(name);
  if (it == byName().end()) throw std::runtime_error("resource not found");
  return it->second;
}

Bytes resolve_resource_data(symbol type, unsigned id) {
  auto it = byType().find(TypedKey(type, id));
  if (it == byType().end()) throw std::runtime_error("resource not found");
  return it->second;
}

} // namespace qz::compiled_resources
