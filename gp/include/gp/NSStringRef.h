#pragma once
// Owns (retains) one Foundation string, or nothing, and makes Foundation
// strings from UTF-8 text.

#include <foundation/NSString.h>

#include <string>

namespace QZ::GP {

class NSStringRef {
public:
  NSStringRef() = default;
  ~NSStringRef();
  NSStringRef(const NSStringRef&) = delete;
  NSStringRef& operator=(const NSStringRef&) = delete;

  // A new Foundation string (owned by the caller) with the UTF-16 form of
  // text (invalid sequences dropped). For a null or empty text: a new empty
  // string when emptyString is true, else nil.
  static foundation::NSString* str2NSString(const char* text, bool emptyString);
  static foundation::NSString* str2NSString(const std::string& text, bool emptyString);

  // Releases the held string, then holds str2NSString(text, emptyString).
  void createWith(const char* text, bool emptyString);
  void createWith(const std::string& text, bool emptyString);

  // Holds str instead of the current string (assigning the held string does
  // nothing). With retain true a non-nil str is retained; with retain false
  // the wrapper takes over a reference the caller owns.
  void assign(foundation::NSString* str, bool retain);

  foundation::NSString* get() const { return m_pString; }
  operator foundation::NSString*() const { return m_pString; }

private:
  foundation::NSString* m_pString = nullptr;
};

} // namespace QZ::GP
