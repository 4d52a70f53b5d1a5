#pragma once
// Resources compiled into the program, looked up by name or by type and
// number. The registry is made on first use and answers lookups only.

#include "gp/Symbol.h"

#include <cstddef>

namespace qz {

// A view of `size` elements at `data`, owned elsewhere.
template <class T> class array_ref {
public:
  array_ref() = default;
  array_ref(T* data, std::size_t size) : m_pData(data), m_size(size) {}

  T* data() const { return m_pData; }
  std::size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }
  T* begin() const { return m_pData; }
  T* end() const { return m_pData + m_size; }

private:
  T* m_pData = nullptr;
  std::size_t m_size = 0;
};

namespace compiled_resources {

// The bytes of the resource; throws std::runtime_error "resource not found".
array_ref<unsigned char const> resolve_resource_data(symbol name);
array_ref<unsigned char const> resolve_resource_data(symbol type, unsigned id);

} // namespace compiled_resources

} // namespace qz
