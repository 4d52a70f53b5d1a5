// The UTF-8 and UTF-16 helpers: conversions both ways (with the round trip
// checked), the code-point iterator in its three modes and the
// case-insensitive search. The first byte picks what the rest is read as.

#include <gp/CharSequence.h>
#include <gp/StringUtil.h>
#include <gp/Utf8Iterator.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void walk(const std::string& text, int mode) {
  qz::string::utf8_iterator it(text.c_str(), mode);
  it.import_next();
  const char* end = text.c_str() + text.size();
  for (std::size_t steps = 0; it.codepoint() != 0; ++steps) {
    if (it.position() < text.c_str() || it.position() > end || steps > text.size()) std::abort();
    it.import_next();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace QZ::GP;
  if (size < 1) return 0;
  const std::uint8_t selector = data[0];
  ++data, --size;
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  // UTF-8 in: the filtered text survives a trip through UTF-16 unchanged.
  const std::string filtered = StringUtil::fromUTF_filter<char>(bytes);
  const std::u16string wide = details::utf_to_utf<char16_t, char>::apply(bytes);
  if (details::utf_to_utf<char, char16_t>::apply(wide) != filtered) std::abort();
  if (details::utf_to_utf<char, char>::apply(filtered) != filtered) std::abort();
  (void)StringUtil::fromAscii(bytes);
  walk(bytes, selector % 3);

  // UTF-16 in (any units, lone surrogates included).
  std::u16string units(size / 2, u'\0');
  if (!units.empty()) std::memcpy(units.data(), data, units.size() * 2);
  const std::string narrow = StringUtil::fromUTF(units.data(), units.size());
  if (StringUtil::fromUTF_filter<char>(narrow) != narrow) std::abort(); // valid UTF-8 out
  (void)StringUtil::fromUTF_filter<char16_t>(units);

  // Search: the pattern is the part after the first zero byte.
  const std::size_t zero = bytes.find('\0');
  if (zero != std::string::npos) {
    const std::string text = bytes.substr(0, zero), pattern = bytes.substr(zero + 1);
    const std::string t = StringUtil::fromUTF_filter<char>(text), p = StringUtil::fromUTF_filter<char>(pattern);
    std::size_t start = selector % (t.size() + 1);
    while (start > 0 && (static_cast<unsigned char>(t[start]) & 0xC0) == 0x80) --start;
    const std::size_t pos = StringUtil::findPosOfSubStringNoCase(
        CharSequence<char>(t), CharSequence<char>(p),
        start);
    if (pos != std::string::npos && pos > t.size()) std::abort();
  }
  return 0;
}
