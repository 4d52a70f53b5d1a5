/*
 * Holds text as UTF-16 units and turns it into UTF-8 on request. The units are the content; the
 * UTF-8 form is made from them at the first call of UTF8String and kept until an init method marks
 * it stale.
 */
#include "foundation/NSString.h"

#include "corefoundation/CFString.h"

#include <cstring>

namespace foundation {

NSString* NSString::initWithCharacters_length(const unichar* characters, NSUInteger length) {
  if (characters && length) m_units.assign(characters, length);
  m_haveUtf8 = false;
  return this;
}

NSString* NSString::initWithUTF8String(const char* text) {
  // Reuse the CoreFoundation decoder so both stand-ins agree on what is valid.
  corefoundation::CFStringRef s =
      corefoundation::CFStringCreateWithCString(nullptr, text, corefoundation::kCFStringEncodingUTF8);
  if (!s) {
    // A failed init gives up the object itself, so the caller has to go on with the returned
    // pointer, not the one it called this on.
    release();
    return nullptr;
  }
  m_units = s->units();
  corefoundation::CFRelease(s);
  m_haveUtf8 = false;
  return this;
}

NSString* NSString::stringWithUTF8String(const char* text) {
  NSString* s = (new NSString())->initWithUTF8String(text);
  if (s) s->autorelease();
  return s;
}

const char* NSString::UTF8String() const {
  if (!m_haveUtf8) {
    corefoundation::CFStringRef s = corefoundation::CFStringCreateWithCharacters(
        nullptr, reinterpret_cast<const corefoundation::UniChar*>(m_units.data()),
        static_cast<corefoundation::CFIndex>(m_units.size()));
    m_utf8 = s->utf8();
    corefoundation::CFRelease(s);
    // While this stays set, later calls return the same buffer without building it again.
    m_haveUtf8 = true;
  }
  return m_utf8.c_str();
}

} // namespace foundation
