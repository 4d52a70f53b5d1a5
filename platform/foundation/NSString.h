#pragma once
// Foundation stand-in: immutable strings of UTF-16 units.

#include "foundation/NSObject.h"

#include <string>

namespace foundation {

using unichar = char16_t;

class NSString : public NSObject {
public:
  NSString() = default;

  // init and initWithCharacters:length: return the object itself.
  NSString* init() { return this; }
  NSString* initWithCharacters_length(const unichar* characters, NSUInteger length);
  // Invalid UTF-8 gives nil (the object is released).
  NSString* initWithUTF8String(const char* text);

  static NSString* stringWithUTF8String(const char* text); // autoreleased

  NSUInteger length() const { return m_units.size(); }
  unichar characterAtIndex(NSUInteger i) const { return i < m_units.size() ? m_units[i] : 0; }
  // Valid as long as the string lives.
  const char* UTF8String() const;
  const std::u16string& units() const { return m_units; }
  bool isEqualToString(const NSString* other) const { return other && other->m_units == m_units; }

private:
  std::u16string m_units;
  mutable std::string m_utf8;
  mutable bool m_haveUtf8 = false;
};

} // namespace foundation
