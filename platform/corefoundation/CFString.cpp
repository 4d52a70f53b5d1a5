/*
 * Implements strings stored as UTF-16 code units, with conversion to and from UTF-8. The creation
 * functions validate their input and return null rather than a partial string, and the UTF-8 form
 * is built on first request and then cached in the object. Both UTF-8 decoders share readUtf8: one
 * fails on a bad sequence, the other puts in a replacement character. CFSTR keeps a table of
 * constants that live for the process.
 */
#include "corefoundation/CFString.h"

#include <cstring>
#include <map>
#include <mutex>

namespace corefoundation {

namespace {

// Strict UTF-8 decoding into UTF-16; returns false on any ill-formed sequence.
bool decodeUtf8(const unsigned char* s, std::size_t n, std::u16string& out) {
  const std::string_view text(reinterpret_cast<const char*>(s), n);
  std::size_t i = 0;
  while (i < n) {
    std::size_t len = 0;
    const std::optional<char32_t> read = DETAIL::readUtf8(text, i, len);
    if (!read) return false;
    char32_t cp = *read;
    if (cp >= 0x10000) {
      // Code points above 0xFFFF need a surrogate pair. For U+1F600 the remainder is 0xF600; its
      // upper bits, 0x3D, give 0xD83D and its lower ten, 0x200, give 0xDE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return true;
}

// Surrogates without a partner are dropped, as UTF-8 has no valid form for them, so the result can
// stand for fewer units than the input.
void encodeUtf8(const std::u16string& in, std::string& out) {
  for (std::size_t i = 0; i < in.size(); ++i) {
    char32_t cp = in[i];
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
        // The low surrogate has been used up with the high one, so it is skipped here.
        ++i;
      } else {
        continue; // lone high surrogate
      }
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      continue; // lone low surrogate
    }
    DETAIL::appendUtf8(out, cp);
  }
}

// One mutex serves all strings, and is taken only until a string's UTF-8 form exists.
std::mutex s_utf8Mutex;

} // namespace

__CFString::__CFString(std::u16string units) : m_units(std::move(units)) { DETAIL::countObject(1); }
__CFString::~__CFString() { DETAIL::countObject(-1); }

CFTypeID __CFString::staticTypeID() {
  static const CFTypeID id = CFRegisterTypeID();
  return id;
}

const std::string& __CFString::utf8() const {
  // Double-checked: the acquire load pairs with the release store, so a thread that sees true also
  // sees the finished m_utf8. The second test, under the mutex, catches a conversion that another
  // thread completed in between.
  if (!m_haveUtf8.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(s_utf8Mutex);
    if (!m_haveUtf8.load(std::memory_order_relaxed)) {
      encodeUtf8(m_units, m_utf8);
      m_haveUtf8.store(true, std::memory_order_release);
    }
  }
  return m_utf8;
}

CFTypeID CFStringGetTypeID() { return __CFString::staticTypeID(); }

CFStringRef CFStringCreateWithCharacters(CFAllocatorRef, const UniChar* chars, CFIndex numChars) {
  // Null characters are accepted only with a count of zero, which gives an empty string.
  if (numChars < 0 || (!chars && numChars > 0)) return nullptr;
  return new __CFString(std::u16string(reinterpret_cast<const char16_t*>(chars), static_cast<std::size_t>(numChars)));
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* cStr, CFStringEncoding encoding) {
  if (!cStr) return nullptr;
  std::size_t n = std::strlen(cStr);
  std::u16string units;
  if (encoding == kCFStringEncodingASCII) {
    for (std::size_t i = 0; i < n; ++i) {
      // One byte above 127 rejects the whole input.
      if (static_cast<unsigned char>(cStr[i]) > 127) return nullptr;
      units.push_back(static_cast<char16_t>(cStr[i]));
    }
  } else if (!decodeUtf8(reinterpret_cast<const unsigned char*>(cStr), n, units)) {
    return nullptr;
  }
  return new __CFString(std::move(units));
}

CFStringRef CFStringCreateCopy(CFAllocatorRef, CFStringRef str) {
  if (!str) return nullptr;
  // The copy is the same object with one more reference, which the caller owns and must release.
  CFRetain(str);
  return str;
}

CFIndex CFStringGetLength(CFStringRef str) { return str ? static_cast<CFIndex>(str->units().size()) : 0; }

UniChar CFStringGetCharacterAtIndex(CFStringRef str, CFIndex idx) {
  if (!str || idx < 0 || static_cast<std::size_t>(idx) >= str->units().size()) return 0;
  return str->units()[static_cast<std::size_t>(idx)];
}

const UniChar* CFStringGetCharactersPtr(CFStringRef str) {
  // Null does not mean failure alone: an empty string and one that does not lend its buffers
  // return it too, so callers need CFStringGetCharacters to fall back on.
  if (!str || str->units().empty() || !str->lendsBuffers()) return nullptr;
  return reinterpret_cast<const UniChar*>(str->units().data());
}

void CFStringGetCharacters(CFStringRef str, CFRange range, UniChar* buffer) {
  if (!str || !buffer || range.location < 0 || range.length <= 0) return;
  const auto& u = str->units();
  std::size_t from = static_cast<std::size_t>(range.location);
  if (from >= u.size()) return;
  // The length is cut to what remains: with 5 units, location 3 and length 10, 2 units are copied.
  // No terminator is written and the shorter count is not reported.
  std::size_t n = std::min(static_cast<std::size_t>(range.length), u.size() - from);
  std::memcpy(buffer, u.data() + from, n * sizeof(UniChar));
}

const char* CFStringGetCStringPtr(CFStringRef str, CFStringEncoding encoding) {
  if (!str || encoding != kCFStringEncodingUTF8 || !str->lendsBuffers()) return nullptr;
  // The pointer refers to the string's own cache, so it must not be used after the string is gone.
  return str->utf8().c_str();
}

Boolean CFStringGetCString(CFStringRef str, char* buffer, CFIndex bufferSize, CFStringEncoding encoding) {
  if (!str || !buffer || bufferSize <= 0) return false;
  const std::string& s = str->utf8();
  if (encoding == kCFStringEncodingASCII) {
    // A non-ASCII character has UTF-8 bytes above 127, so checking the bytes is enough.
    for (unsigned char c : s)
      if (c > 127) return false;
  } else if (encoding != kCFStringEncodingUTF8) {
    return false;
  }
  // The terminator needs room too: "abc" takes a buffer of 4. On failure the buffer is left
  // untouched.
  if (static_cast<CFIndex>(s.size()) + 1 > bufferSize) return false;
  std::memcpy(buffer, s.c_str(), s.size() + 1);
  return true;
}

Boolean CFStringHasPrefix(CFStringRef str, CFStringRef prefix) {
  if (!str || !prefix) return false;
  // compare stops at the end of the string, so a prefix longer than the string comes out unequal.
  return str->units().compare(0, prefix->units().size(), prefix->units()) == 0;
}

Boolean CFStringHasSuffix(CFStringRef str, CFStringRef suffix) {
  if (!str || !suffix) return false;
  const auto& a = str->units();
  const auto& b = suffix->units();
  // The size test comes first because the unsigned subtraction would wrap around for a longer
  // suffix.
  return a.size() >= b.size() && a.compare(a.size() - b.size(), b.size(), b) == 0;
}

CFComparisonResult CFStringCompare(CFStringRef a, CFStringRef b, CFOptionFlags) {
  const std::u16string empty;
  // A null string compares like an empty one. The order is by code unit, not code point, so
  // U+1F600, stored as 0xD83D 0xDE00, sorts before U+FF5E.
  int c = (a ? a->units() : empty).compare(b ? b->units() : empty);
  return c < 0 ? kCFCompareLessThan : (c > 0 ? kCFCompareGreaterThan : kCFCompareEqualTo);
}

namespace DETAIL {
std::optional<char32_t> readUtf8(std::string_view s, std::size_t i, std::size_t& len) {
  // The caller must keep i below s.size(). len may already be set when the result is empty, so it
  // means something only on success.
  const auto c = static_cast<unsigned char>(s[i]);
  char32_t cp;
  if (c < 0x80) { cp = c; len = 1; }
  else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; len = 2; }
  else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; len = 3; }
  else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; len = 4; }
  else return std::nullopt;
  if (i + len > s.size()) return std::nullopt;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  // Rejects values written with more bytes than needed, such as C0 80 for 0, along with surrogates
  // and values past 0x10FFFF.
  if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return std::nullopt;
  return cp;
}

std::u32string decodeUtf8(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 0;
    const std::optional<char32_t> cp = readUtf8(s, i, len);
    out.push_back(cp ? *cp : U'\uFFFD');
    // A bad byte costs one position, so decoding picks up again at the next byte. E2 82 41 gives
    // two replacement characters and then A.
    i += cp ? len : 1;
  }
  return out;
}

void appendUtf8(std::string& out, char32_t cp) {
  // Nothing is checked here: a surrogate would be written as three bytes, so encodeUtf8 filters
  // them out first.
  if (cp < 0x80) out.push_back(static_cast<char>(cp));
  else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    // Four bytes carry 3, 6, 6 and 6 bits: U+1F600 becomes F0 9F 98 80.
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void CFStringSetLendsBuffers(CFStringRef str, bool lends) {
  if (str) str->setLendsBuffers(lends);
}
} // namespace DETAIL

CFStringRef CFSTR(const char* utf8) {
  static std::mutex mutex;
  // Allocated and never freed, so constants stay usable while other statics are being destroyed.
  static std::map<std::string, CFStringRef>* table = new std::map<std::string, CFStringRef>();
  std::lock_guard<std::mutex> lock(mutex);
  auto it = table->find(utf8 ? utf8 : "");
  if (it != table->end()) return it->second;
  CFStringRef s = CFStringCreateWithCString(nullptr, utf8 ? utf8 : "", kCFStringEncodingUTF8);
  // Text that is not valid UTF-8 yields an empty constant, stored under the original bytes.
  if (!s) s = CFStringCreateWithCharacters(nullptr, nullptr, 0);
  DETAIL::countObject(-1); // constants live for the process and are not counted
  table->emplace(utf8 ? utf8 : "", s);
  // The table keeps the reference from creation, so callers get a pointer they do not own, and
  // equal text gives the same pointer.
  return s;
}

} // namespace corefoundation
