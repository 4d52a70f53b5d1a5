#include "gp/GetText.h"

#include "gp/Stream.h"

#include <cstring>
#include <strings.h>

namespace QZ::GP {

char GetTextLoader::s_Locale[16] = {};

// Random access to the bytes of one catalogue.
struct GetTextLoader::Source {
  virtual ~Source() = default;
  virtual std::uint64_t size() = 0;
  // Reads exactly n bytes at offset; false when they are not all there.
  virtual bool read(std::uint64_t offset, void* dst, std::size_t n) = 0;
};

namespace {

struct BufferSource final : GetTextLoader::Source {
  BufferSource(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
  std::uint64_t size() override { return m_size; }
  bool read(std::uint64_t offset, void* dst, std::size_t n) override {
    if (!m_data || offset > m_size || m_size - offset < n) return false;
    std::memcpy(dst, m_data + offset, n);
    return true;
  }
  const std::uint8_t* m_data;
  std::size_t m_size;
};

// Reads through the stream's storage by absolute positions.
struct StreamSource final : GetTextLoader::Source {
  explicit StreamSource(Stream& stream) : m_storage(stream.getStorage()) {
    if (m_storage && m_storage->isOpen() && m_storage->seek64(0, IStorage::eSeekEnd)) {
      long long end = m_storage->getPos64();
      m_size = end > 0 ? static_cast<std::uint64_t>(end) : 0;
    }
  }
  std::uint64_t size() override { return m_size; }
  bool read(std::uint64_t offset, void* dst, std::size_t n) override {
    if (!m_storage || offset > m_size || m_size - offset < n) return false;
    if (!m_storage->seek64(static_cast<long long>(offset), IStorage::eSeekSet)) return false;
    return m_storage->read(dst, n) == n;
  }
  IStorage* m_storage;
  std::uint64_t m_size = 0;
};

constexpr std::uint32_t kMagic = 0x950412DE;
constexpr std::uint32_t kMagicSwapped = 0xDE120495;

} // namespace

const char* GetTextLoader::getLocaleIdentifier(const char* name) {
  struct Prefix {
    const char* letters;
    const char* code;
  };
  static const Prefix kPrefixes[] = {{"ja", "JPN"}, {"jp", "JPN"}, {"fr", "FRA"}, {"de", "DEU"},
                                     {"it", "ITA"}, {"es", "SPA"}, {"sp", "SPA"}};
  if (name && name[0] && name[1]) {
    for (const Prefix& p : kPrefixes)
      if (::strncasecmp(name, p.letters, 2) == 0) return p.code;
  }
  return "ENG";
}

std::pair<const char*, std::size_t> GetTextLoader::getLoadedText(const char* text) const {
  if (!text) return {"", 0};
  auto it = m_texts.find(text);
  if (it != m_texts.end()) return {it->second.c_str(), it->second.size()};
  return {text, std::strlen(text)};
}

bool GetTextLoader::loadDomain(const std::uint8_t* data, std::size_t size) {
  BufferSource source(data, size);
  return loadDomain(source);
}

bool GetTextLoader::loadDomain(Stream& stream) {
  StreamSource source(stream);
  stream.setByteOrder(Endian::eLittleEndian);
  std::uint8_t m[4];
  if (source.read(0, m, 4) &&
      (std::uint32_t(m[3]) << 24 | std::uint32_t(m[2]) << 16 | std::uint32_t(m[1]) << 8 | m[0]) == kMagicSwapped)
    stream.setByteOrder(Endian::eBigEndian);
  return loadDomain(source);
}

bool GetTextLoader::loadDomain(Source& src) {
  const std::uint64_t size = src.size();
  bool bigEndian = false;
  auto u32 = [&](std::uint64_t offset, std::uint32_t& value) {
    std::uint8_t b[4];
    if (!src.read(offset, b, 4)) return false;
    value = bigEndian ? (std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3])
                      : (std::uint32_t(b[3]) << 24 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[1]) << 8 | b[0]);
    return true;
  };
  // One string of the catalogue, up to its first zero byte.
  auto text = [&](std::uint64_t tableEntry, std::string& out) {
    std::uint32_t length = 0, offset = 0;
    if (!u32(tableEntry, length) || !u32(tableEntry + 4, offset)) return false;
    if (std::uint64_t(offset) + length > size) return false;
    std::string bytes(length, '\0');
    if (length && !src.read(offset, bytes.data(), length)) return false;
    bytes.resize(std::strlen(bytes.c_str()));
    out = std::move(bytes);
    return true;
  };

  std::uint32_t magic = 0, revision = 0, count = 0, keys = 0, values = 0;
  if (!u32(0, magic)) return false;
  if (magic == kMagicSwapped) bigEndian = true;
  else if (magic != kMagic) return false;
  if (!u32(4, revision) || revision != 0) return false;
  if (!u32(8, count) || !u32(12, keys) || !u32(16, values) || count == 0) return false;

  // A catalogue stores each string once, so the texts taken from it never
  // exceed its size; a crafted one whose entries share bytes could make the
  // map grow with the square of its size. Stop at twice the size.
  std::uint64_t budget = 2 * size;
  bool loaded = false;
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint32_t keyLength = 0, valueLength = 0;
    if (!u32(keys + 8 * i, keyLength)) break;
    if (keyLength == 0) continue; // the catalogue's header entry
    // Charged by the lengths the table gives, before anything is read, so
    // that both the memory and the reading stay bounded.
    if (!u32(values + 8 * i, valueLength)) break;
    std::uint64_t cost = std::uint64_t(keyLength) + valueLength;
    if (cost > budget) break;
    budget -= cost;
    std::string key, value;
    if (!text(keys + 8 * i, key) || !text(values + 8 * i, value)) break;
    m_texts[std::move(key)] = std::move(value);
    loaded = true;
  }
  return loaded;
}

const std::string& GetTextDomain<const char*, std::string>::get(const char* const& text) {
  auto it = m_cache.find(text);
  if (it != m_cache.end()) return it->second;
  auto [p, n] = m_loader.getLoadedText(text);
  return m_cache.emplace(text, std::string(p, n)).first->second;
}

} // namespace QZ::GP
