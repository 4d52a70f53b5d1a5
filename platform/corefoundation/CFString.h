#pragma once
// CoreFoundation stand-in: immutable strings of UTF-16 units.

#include "corefoundation/CFBase.h"

#include <optional>
#include <string>
#include <string_view>

namespace corefoundation {

using CFStringEncoding = std::uint32_t;
inline constexpr CFStringEncoding kCFStringEncodingUTF8 = 0x08000100;
inline constexpr CFStringEncoding kCFStringEncodingASCII = 0x0600;

class __CFString final : public __CFType {
public:
  explicit __CFString(std::u16string units);
  ~__CFString() override;
  static CFTypeID staticTypeID();
  CFTypeID typeID() const override { return staticTypeID(); }

  const std::u16string& units() const { return m_units; }
  // The UTF-8 form, made on first request; ill-formed UTF-16 is dropped.
  const std::string& utf8() const;

  // Whether CFStringGetCharactersPtr and CFStringGetCStringPtr lend the
  // internal buffers (true unless a test turns it off).
  bool lendsBuffers() const { return m_lendsBuffers.load(std::memory_order_relaxed); }
  void setLendsBuffers(bool lends) const { m_lendsBuffers.store(lends, std::memory_order_relaxed); }

private:
  std::u16string m_units;
  mutable std::string m_utf8;
  mutable std::atomic<bool> m_haveUtf8{false};
  mutable std::atomic<bool> m_lendsBuffers{true};
};

using CFStringRef = const __CFString*;
using CFMutableStringRef = __CFString*;

CFTypeID CFStringGetTypeID();

CFStringRef CFStringCreateWithCharacters(CFAllocatorRef alloc, const UniChar* chars, CFIndex numChars);
// Fails (null) on bytes that are not valid in the encoding.
CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char* cStr, CFStringEncoding encoding);
CFStringRef CFStringCreateCopy(CFAllocatorRef alloc, CFStringRef str);

CFIndex CFStringGetLength(CFStringRef str);
UniChar CFStringGetCharacterAtIndex(CFStringRef str, CFIndex idx);
// The internal buffer of UTF-16 units (may be null when the object has none to lend).
const UniChar* CFStringGetCharactersPtr(CFStringRef str);
void CFStringGetCharacters(CFStringRef str, CFRange range, UniChar* buffer);
// The internal zero-terminated buffer in the encoding, or null when there is none.
const char* CFStringGetCStringPtr(CFStringRef str, CFStringEncoding encoding);
// Copies into buffer with a terminator; false when it does not fit or cannot be encoded.
Boolean CFStringGetCString(CFStringRef str, char* buffer, CFIndex bufferSize, CFStringEncoding encoding);
Boolean CFStringHasPrefix(CFStringRef str, CFStringRef prefix);
Boolean CFStringHasSuffix(CFStringRef str, CFStringRef suffix);

using CFComparisonResult = CFIndex;
inline constexpr CFComparisonResult kCFCompareLessThan = -1;
inline constexpr CFComparisonResult kCFCompareEqualTo = 0;
inline constexpr CFComparisonResult kCFCompareGreaterThan = 1;
CFComparisonResult CFStringCompare(CFStringRef a, CFStringRef b, CFOptionFlags options);

namespace DETAIL {
// Makes a string keep its buffers to itself, as CoreFoundation strings held in
// another internal form do: CFStringGetCharactersPtr and CFStringGetCStringPtr
// then answer null, and callers must copy the text out. For tests.
void CFStringSetLendsBuffers(CFStringRef str, bool lends);

// Appends the UTF-8 encoding of one code point (no checks: callers pass
// scalar values).
void appendUtf8(std::string& out, char32_t cp);
// The well-formed code point that starts at s[i] (its length in bytes in
// `length`), nullopt for an ill-formed, overlong or cut sequence.
std::optional<char32_t> readUtf8(std::string_view s, std::size_t i, std::size_t& length);
// The code points of UTF-8 text, each ill-formed byte as U+FFFD (text to
// show, where nothing may be lost silently).
std::u32string decodeUtf8(std::string_view s);
} // namespace DETAIL

// Compile-time-like constant strings (CFSTR): interned for the life of the process.
CFStringRef CFSTR(const char* utf8);

} // namespace corefoundation
