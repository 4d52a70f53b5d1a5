#pragma once
// UTF-8 text across the CoreFoundation boundary: StringCF reads a CF string
// into UTF-8, CFString makes and owns a CF string from UTF-8 text.

#include "gp/CharSequence.h"

#include <corefoundation/CFString.h>

#include <string>

namespace QZ::GP {

// The UTF-8 text of a CoreFoundation string; a plain string afterwards.
class StringCF : public std::string {
public:
  // A null reference or an empty string gives the empty text; ill-formed
  // UTF-16 is dropped.
  explicit StringCF(::corefoundation::CFStringRef str);
};

// Owns one CoreFoundation string made from UTF-8 text (invalid sequences are
// dropped) and releases it when destroyed.
class CFString {
public:
  // The flag is accepted for compatibility and has no effect.
  explicit CFString(const CharSequence<char>& text, bool unused = false);
  ~CFString();
  CFString(const CFString&) = delete;
  CFString& operator=(const CFString&) = delete;

  ::corefoundation::CFStringRef get() const { return m_ref; }
  operator ::corefoundation::CFStringRef() const { return m_ref; }

private:
  ::corefoundation::CFStringRef m_ref;
};

} // namespace QZ::GP

namespace qz::corefoundation {

// The UTF-8 text of str; empty for a null reference or when CoreFoundation
// cannot produce UTF-8.
std::string utf8String(::corefoundation::CFStringRef str);

} // namespace qz::corefoundation
