/*
 * Interns text: equal byte sequences share one table entry, and a symbol holds just a pointer to
 * it. Construction goes through intern, which hashes the text, searches one bucket's chain and
 * adds an entry if none matches. Entries stay until the table is destroyed at process exit, so the
 * pointers need no reference counts.
 */
#include "gp/Symbol.h"

#include "gp/CityHash.h"

#include <cstring>
#include <mutex>
#include <ostream>

namespace qz {

namespace DETAIL {

// The hash is computed from m_text, not from the moved-from parameter, so the class must declare
// m_text before m_hash.
symbol_entry::symbol_entry(symbol_entry* next, std::string text)
    : m_pNext(next), m_text(std::move(text)), m_hash(cityHash64(m_text.data(), m_text.size())) {}

namespace {

// The process-wide table: a fixed number of buckets, chosen by the low bits
// of the hash, each a singly linked chain; one mutex guards all of it.
class symbol_table {
public:
  static constexpr std::size_t kBuckets = 4096;

  symbol_table() {
    for (auto& head : m_buckets) head = nullptr;
  }
  ~symbol_table() {
    for (auto& head : m_buckets) {
      while (head) {
        symbol_entry* next = head->m_pNext;
        delete head;
        head = next;
      }
    }
  }
  symbol_table(const symbol_table&) = delete;
  symbol_table& operator=(const symbol_table&) = delete;

  const symbol_entry* intern(const char* text, std::size_t length) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::uint64_t hash = cityHash64(text, length);
    // The mask works because kBuckets is a power of two: hash 0x12345 goes to bucket 0x345. The
    // reference lets the insertion below replace the bucket's head.
    symbol_entry*& head = m_buckets[hash & (kBuckets - 1)];
    for (const symbol_entry* e = head; e; e = e->m_pNext)
      if (e->m_hash == hash && e->m_text.size() == length &&
          (length == 0 || std::memcmp(e->m_text.data(), text, length) == 0))
        return e;
    // An allocation failure leaves the table as it was.
    head = new symbol_entry(head, std::string(text, length));
    return head;
  }

private:
  std::mutex m_mutex;
  symbol_entry* m_buckets[kBuckets];
};

symbol_table& get_symbol_table() {
  static symbol_table s_symboltable;
  return s_symboltable;
}

const symbol& get_empty_symbol() {
  static const symbol s_empty_symbol("", 0);
  return s_empty_symbol;
}

} // namespace

} // namespace DETAIL

// Copies the shared empty symbol, so after its first use no hashing or locking is needed here.
symbol::symbol() : symbol(DETAIL::get_empty_symbol()) {}

// A null pointer is accepted with length 0.
symbol::symbol(const char* text, std::size_t length)
    : m_pEntry(DETAIL::get_symbol_table().intern(length ? text : "", length)) {}

symbol::symbol(const std::string& text) : symbol(text.data(), text.size()) {}

// Compares up to the first zero byte, unlike intern, which compares by length.
bool symbol::operator==(const char* text) const {
  return text && std::strcmp(m_pEntry->m_text.c_str(), text) == 0;
}

std::ostream& operator<<(std::ostream& os, const symbol& s) {
  return os.write(s.string().data(), static_cast<std::streamsize>(s.string().size()));
}

} // namespace qz
