// The program's resources as streams.

#include <uia/ResourceFacade.h>

#include <gp/Bundle.h>

#include <memory>

namespace QZ::UIA {

ResourceMap& ResourceMap::get() {
  static ResourceMap s_map;
  return s_map;
}

// Packs up to four characters with the first in the highest byte and zeros after the end: "PNG"
// gives 0x504E4700, a null type gives 0, and a fifth character is ignored.
unsigned ResourceMap::typeCode(const char* type) {
  unsigned code = 0;
  bool ended = false;
  for (int i = 0; i < 4; ++i) {
    const unsigned char c = ended || !type ? 0 : static_cast<unsigned char>(type[i]);
    // Once the terminator is met, no later byte of the string is read.
    ended = ended || c == 0;
    code = code << 8 | c;
  }
  return code;
}

void ResourceMap::add(const char* type, unsigned id, const void* data, std::size_t size) {
  // A second add with the same type and id replaces the first. Only the pointer and size are
  // stored, so the data must outlive the entry.
  m_types[typeCode(type)][id] = Entry{data, size};
}

const ResourceMap::Entry* ResourceMap::find(unsigned code, unsigned id) const {
  auto t = m_types.find(code);
  if (t == m_types.end()) return nullptr;
  auto e = t->second.find(id);
  return e == t->second.end() ? nullptr : &e->second;
}

GP::Stream* ResourceFacade::getResource(unsigned id, const char* type, GP::Endian::eByteOrder byteOrder) {
  // A registered entry wins over a linked resource of the same type and id.
  if (const ResourceMap::Entry* e = ResourceMap::get().find(ResourceMap::typeCode(type), id)) {
    auto stream = std::make_unique<GP::MemoryStream>();
    // Read access only: the bytes may be constant.
    stream->init(GP::IStorage::eRead, const_cast<void*>(e->data), e->size);
    stream->setByteOrder(byteOrder);
    return stream.release();
  }
  // The resources linked into the current bundle (or compiled in).
  auto stream = std::make_unique<GP::ResourceStream>();
  // Null tells the caller that neither place has the resource; otherwise the caller owns the
  // returned stream.
  if (!stream->init(GP::getCurrentDSOHandle(), id, type)) return nullptr;
  stream->setByteOrder(byteOrder);
  return stream.release();
}

void ResourceFacade::clearResourceMap() { ResourceMap::get().clear(); }

} // namespace QZ::UIA
