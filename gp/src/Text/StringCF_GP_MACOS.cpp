/*
 * Carries text between the UTF-16 of CFString and the program's UTF-8 strings. StringCF copies out
 * of an existing string and leaves it to its owner, CFString creates a string and owns it until
 * destruction, and utf8String returns a std::string, empty for null or a failed conversion.
 */
#include "gp/StringCF.h"

#include "gp/StringUtil.h"

#include <memory>
#include <vector>

namespace cf = ::corefoundation;

namespace QZ::GP {

namespace {
// Counted in UTF-16 units, so the stack buffer takes 128 KiB; longer text goes to the heap.
constexpr cf::CFIndex kStackUnits = 65536;
}

StringCF::StringCF(cf::CFStringRef str) {
  if (!str) return;
  const cf::CFIndex length = cf::CFStringGetLength(str);
  if (length <= 0) return;
  const std::size_t count = static_cast<std::size_t>(length);
  // Null here only means that the string exposes no UTF-16 storage, so the characters have to be
  // copied out instead.
  if (const cf::UniChar* units = cf::CFStringGetCharactersPtr(str)) {
    assign(StringUtil::fromUTF(units, count));
  } else if (length <= kStackUnits) {
    cf::UniChar buffer[kStackUnits];
    cf::CFStringGetCharacters(str, cf::CFRangeMake(0, length), buffer);
    assign(StringUtil::fromUTF(buffer, count));
  } else {
    std::unique_ptr<cf::UniChar[]> buffer(new cf::UniChar[count]);
    cf::CFStringGetCharacters(str, cf::CFRangeMake(0, length), buffer.get());
    assign(StringUtil::fromUTF(buffer.get(), count));
  }
}

CFString::CFString(const CharSequence<char>& text, bool)
    : m_ref(nullptr) {
  const std::basic_string<cf::UniChar> units =
      details::utf_to_utf<cf::UniChar, char, true>::apply(text.data(), static_cast<std::size_t>(text.length()));
  m_ref = cf::CFStringCreateWithCharacters(cf::kCFAllocatorDefault, units.data(),
                                           static_cast<cf::CFIndex>(units.size()));
}

CFString::~CFString() {
  if (m_ref) cf::CFRelease(m_ref);
}

} // namespace QZ::GP

namespace qz::corefoundation {

std::string utf8String(cf::CFStringRef str) {
  if (!str) return std::string();
  if (const char* direct = cf::CFStringGetCStringPtr(str, cf::kCFStringEncodingUTF8)) return std::string(direct);
  // A UTF-16 unit takes at most 3 bytes in UTF-8 (a surrogate pair 4 for 2).
  const cf::CFIndex size = 4 * cf::CFStringGetLength(str) + 1;
  // Three units give 4 * 3 + 1 = 13 bytes, enough for their 9 bytes at worst and the terminator.
  std::vector<char> buffer(static_cast<std::size_t>(size));
  if (!cf::CFStringGetCString(str, buffer.data(), size, cf::kCFStringEncodingUTF8)) return std::string();
  return std::string(buffer.data());
}

} // namespace qz::corefoundation
