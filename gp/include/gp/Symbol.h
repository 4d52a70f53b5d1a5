#pragma once
// Interned strings. Every distinct text exists once in a process-wide table;
// a symbol refers to that one entry, so symbols compare, order and hash by
// the entry's identity in constant time. Entries live until the process ends.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

namespace qz {

namespace DETAIL {

// One interned text. Never changes once it is in the table.
struct symbol_entry {
  symbol_entry* m_pNext;     // next entry of the same bucket
  const std::string m_text;  // exactly the bytes interned
  const std::uint64_t m_hash; // CityHash64 of the text

  symbol_entry(symbol_entry* next, std::string text);
};

} // namespace DETAIL

class symbol {
public:
  // The empty symbol: every default-constructed symbol shares the entry of "".
  symbol();
  // Interns length bytes from text (any bytes, zero bytes included).
  symbol(const char* text, std::size_t length);
  symbol(const std::string& text);

  const std::string& string() const { return m_pEntry->m_text; }
  std::uint64_t hash() const { return m_pEntry->m_hash; }

  // Compares the zero-terminated text with the entry's text as
  // zero-terminated texts (so it stops at the first zero byte).
  bool operator==(const char* text) const;

  friend bool operator==(const symbol& a, const symbol& b) { return a.m_pEntry == b.m_pEntry; }
  // By entry address: arbitrary but stable within one run, never alphabetical.
  friend bool operator<(const symbol& a, const symbol& b) {
    return std::less<const DETAIL::symbol_entry*>()(a.m_pEntry, b.m_pEntry);
  }

private:
  const DETAIL::symbol_entry* m_pEntry;
};

std::ostream& operator<<(std::ostream& os, const symbol& s);

} // namespace qz

template <> struct std::hash<qz::symbol> {
  std::size_t operator()(const qz::symbol& s) const noexcept { return static_cast<std::size_t>(s.hash()); }
};
