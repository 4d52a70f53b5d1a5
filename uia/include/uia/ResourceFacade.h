#pragma once
// The program's resources as streams: an in-memory table first, then the
// resources linked into the application bundle (or compiled into the program).

#include <gp/Stream.h>

#include <cstddef>
#include <map>

namespace QZ::UIA {

// Resources by four-character type code (first character in the top byte)
// and id. One process-wide table; used on the main thread only.
class ResourceMap {
public:
  struct Entry {
    const void* data;
    std::size_t size;
  };

  static ResourceMap& get();
  static unsigned typeCode(const char* type);

  // The bytes are not copied: they must stay while the entry exists.
  void add(const char* type, unsigned id, const void* data, std::size_t size);
  const Entry* find(unsigned typeCode, unsigned id) const;
  void clear() { m_types.clear(); }

private:
  std::map<unsigned, std::map<unsigned, Entry>> m_types;
};

class ResourceFacade {
public:
  // A new stream (owned by the caller) over resource (id, type), or null.
  static GP::Stream* getResource(unsigned id, const char* type, GP::Endian::eByteOrder byteOrder);
  // Empties the in-memory table.
  static void clearResourceMap();
};

} // namespace QZ::UIA
