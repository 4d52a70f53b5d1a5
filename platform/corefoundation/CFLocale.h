#pragma once
// CoreFoundation stand-in: the user's preferred languages and the current
// locale, read from the POSIX locale settings.
//
// The preferred languages are the entries of LANGUAGE (a colon-separated
// list), then the language of the messages locale: the first of LC_ALL,
// LC_MESSAGES and LANG that is set, as POSIX orders them (a set LC_ALL wins
// even when it names the C locale). "C", "POSIX" and "C.<codeset>" name no
// language. The current locale is the first of LC_ALL, LC_CTYPE and LANG
// that is set; the C locale is the system locale, whose identifier is empty.

#include "corefoundation/CFArray.h"
#include "corefoundation/CFString.h"

namespace corefoundation {

class __CFLocale final : public __CFType {
public:
  explicit __CFLocale(CFStringRef identifier);
  ~__CFLocale() override;
  static CFTypeID staticTypeID();
  CFTypeID typeID() const override { return staticTypeID(); }
  CFStringRef identifier() const { return m_identifier; }

private:
  CFStringRef m_identifier;
};

using CFLocaleRef = const __CFLocale*;

CFTypeID CFLocaleGetTypeID();

// Language ids, most preferred first, without repeats: "de-DE" for the
// setting de_DE.UTF-8, "fr" for fr. Empty when the user named no language.
CFArrayRef CFLocaleCopyPreferredLanguages();
// The current locale; its identifier is "de_DE" for the setting
// de_DE.UTF-8@euro.
CFLocaleRef CFLocaleCopyCurrent();
// Owned by the locale.
CFStringRef CFLocaleGetIdentifier(CFLocaleRef locale);

} // namespace corefoundation
