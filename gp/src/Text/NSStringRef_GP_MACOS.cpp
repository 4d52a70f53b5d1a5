/*
 * Builds NSString objects from UTF-8 text and keeps one in a holder that releases it when it is
 * replaced or destroyed. Both str2NSString forms return a new object that the caller owns.
 * createWith stores such an object, while assign takes one that already exists.
 */
#include "gp/NSStringRef.h"

#include "gp/StringUtil.h"

#include <cstring>

namespace QZ::GP {

namespace {

foundation::NSString* makeString(const char* text, std::size_t length, bool emptyString) {
  if (!text || length == 0) return emptyString ? (new foundation::NSString())->init() : nullptr;
  // The length handed on is in UTF-16 units, not bytes: "é" is 2 bytes here but 1 unit.
  const std::u16string units = details::utf_to_utf<char16_t, char, true>::apply(text, length);
  return (new foundation::NSString())->initWithCharacters_length(units.data(), units.size());
}

} // namespace

NSStringRef::~NSStringRef() { foundation::objc_release(m_pString); }

foundation::NSString* NSStringRef::str2NSString(const char* text, bool emptyString) {
  return makeString(text, text ? std::strlen(text) : 0, emptyString);
}

foundation::NSString* NSStringRef::str2NSString(const std::string& text, bool emptyString) {
  return makeString(text.data(), text.size(), emptyString);
}

void NSStringRef::createWith(const char* text, bool emptyString) {
  foundation::objc_release(m_pString);
  // Cleared before the conversion, which can throw; otherwise the destructor would release the old
  // object a second time.
  m_pString = nullptr;
  m_pString = str2NSString(text, emptyString);
}

void NSStringRef::createWith(const std::string& text, bool emptyString) {
  foundation::objc_release(m_pString);
  m_pString = nullptr;
  m_pString = str2NSString(text, emptyString);
}

// Without retain the holder takes over the caller's reference and later releases it.
void NSStringRef::assign(foundation::NSString* str, bool retain) {
  if (str == m_pString) return;
  foundation::objc_release(m_pString);
  m_pString = str;
  if (retain && str) str->retain();
}

} // namespace QZ::GP
