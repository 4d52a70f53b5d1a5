#include "gp/Storage.h"

#include "gp/CompiledResources.h"

#include <carbon/Resources.h>
#include <libsystem/StandardLines.h>

#include <cstring>
#include <exception>
#include <iostream>
#include <limits>

namespace QZ::GP {

namespace {

// The four-character code of the first four bytes of `type`, first byte
// most significant; a shorter text ends in zero bytes (nothing past its
// terminator is read).
carbon::ResType typeCode(const char* type) {
  carbon::ResType code = 0;
  bool ended = !type;
  for (int i = 0; i < 4; ++i) {
    unsigned char c = ended ? 0 : static_cast<unsigned char>(type[i]);
    if (c == 0) ended = true;
    code = (code << 8) | c;
  }
  return code;
}

// The detached, locked resource found by `lookup` in the bundle's map (or in
// the current map without a bundle); null when there is none with data.
template <class Lookup> carbon::Handle takeResource(void* bundle, Lookup lookup) {
  auto* cfBundle = static_cast<::corefoundation::CFBundleRef>(bundle);
  carbon::ResFileRefNum refNum = cfBundle ? carbon::CFBundleOpenBundleResourceMap(cfBundle) : -1;
  carbon::Handle h = lookup();
  if (h && *h) {
    carbon::DetachResource(h);
    carbon::HLock(h);
  } else {
    h = nullptr;
  }
  if (refNum != -1) carbon::CFBundleCloseBundleResourceMap(cfBundle, refNum);
  return h;
}

} // namespace

ResourceStorage::~ResourceStorage() { reset(); }

void ResourceStorage::reset() {
  delete m_pStorage;
  m_pStorage = nullptr;
  if (m_hResource) {
    carbon::HUnlock(m_hResource);
    carbon::DisposeHandle(m_hResource);
    m_hResource = nullptr;
  }
  m_accessMode = eNoAccess;
  m_state = eClosed;
}

bool ResourceStorage::openOver(const void* data, std::size_t size) {
  m_pStorage = new MemoryStorage();
  // Read access only: the bytes may be constant data of the program.
  m_pStorage->init(eRead, const_cast<void*>(data), size);
  m_accessMode = eRead;
  m_state = eOpen;
  return true;
}

bool ResourceStorage::openHandle(char** handle) {
  m_hResource = handle;
  return openOver(*handle, static_cast<std::size_t>(carbon::GetHandleSize(handle)));
}

bool ResourceStorage::init(void* bundle, unsigned id, const char* type) {
  reset();
  carbon::Handle h = nullptr;
  // Resource numbers are 16-bit: a larger id would name another resource.
  if (id <= static_cast<unsigned>(std::numeric_limits<carbon::ResID>::max()))
    h = takeResource(bundle, [&] { return carbon::Get1Resource(typeCode(type), static_cast<carbon::ResID>(id)); });
  if (!h) return initWithCompiledResource(id, type);
  return openHandle(h);
}

bool ResourceStorage::init(void* bundle, const char* name, const char* type) {
  reset();
  carbon::Handle h = nullptr;
  std::size_t length = name ? std::strlen(name) : 0;
  // A resource name has at most 255 bytes: a longer one is not cut to another.
  if (name && length <= 255) {
    unsigned char pascal[256];
    pascal[0] = static_cast<unsigned char>(length);
    std::memcpy(pascal + 1, name, length);
    h = takeResource(bundle, [&] { return carbon::Get1NamedResource(typeCode(type), pascal); });
  }
  if (!h) return initWithCompiledResource(name);
  return openHandle(h);
}

bool ResourceStorage::initWithCompiledResource(const char* name) {
  reset();
  const char* text = name ? name : "";
  try {
    qz::array_ref<unsigned char const> bytes = qz::compiled_resources::resolve_resource_data(qz::symbol(text));
    return openOver(bytes.data(), bytes.size());
  } catch (const std::exception&) {
    libsystem::postErrorLine(std::string("cannot resolve resource: ") + text);
    return false;
  }
}

bool ResourceStorage::initWithCompiledResource(unsigned id, const char* type) {
  reset();
  const char* text = type ? type : "";
  try {
    qz::array_ref<unsigned char const> bytes = qz::compiled_resources::resolve_resource_data(qz::symbol(text), id);
    return openOver(bytes.data(), bytes.size());
  } catch (const std::exception&) {
    libsystem::postErrorLine(std::string("cannot resolve resource: ") + text + " " + std::to_string(id));
    return false;
  }
}

void ResourceStorage::syncState() const {
  if (m_pStorage) m_state = m_pStorage->getState();
}

bool ResourceStorage::isOpen() const { return m_pStorage && m_pStorage->isOpen(); }

std::size_t ResourceStorage::read(void* buffer, std::size_t size) {
  if (!m_pStorage) return 0;
  std::size_t n = m_pStorage->read(buffer, size);
  syncState();
  return n;
}

std::size_t ResourceStorage::write(const void* buffer, std::size_t size) {
  if (!m_pStorage) return 0;
  std::size_t n = m_pStorage->write(buffer, size);
  syncState();
  return n;
}

long long ResourceStorage::getPos64() const { return m_pStorage ? m_pStorage->getPos64() : -1; }

bool ResourceStorage::seek64(long long offset, eSeekMode mode) {
  if (!m_pStorage) return false;
  bool ok = m_pStorage->seek64(offset, mode);
  syncState();
  return ok;
}

} // namespace QZ::GP
