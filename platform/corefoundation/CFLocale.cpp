/*
 * Derives the user's languages and current locale from the POSIX environment variables. Both
 * public functions read settings through firstSet and take them apart with split, then build CF
 * strings from the pieces. Language identifiers join language and territory with a hyphen, locale
 * identifiers with an underscore. The environment is read again on each call, so nothing is
 * cached.
 */
#include "corefoundation/CFLocale.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace corefoundation {

namespace {

// The value of the first variable of `names` that is set and not empty.
std::string firstSet(std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (const char* v = std::getenv(name); v && *v) return v;
  return {};
}

// The prefix test also covers forms with a codeset, such as C.UTF-8.
bool namesNoLanguage(const std::string& setting) {
  return setting.empty() || setting == "C" || setting == "POSIX" || setting.compare(0, 2, "C.") == 0;
}

// "de_DE.UTF-8@euro" gives "de" and "DE"; false when the setting names no
// language or is not of the form language[_territory][.codeset][@modifier].
bool split(const std::string& setting, std::string& language, std::string& territory) {
  if (namesNoLanguage(setting)) return false;
  std::string s = setting.substr(0, setting.find_first_of(".@"));
  std::size_t sep = s.find_first_of("_-");
  language = s.substr(0, sep);
  territory = sep == std::string::npos ? std::string() : s.substr(sep + 1);
  auto letters = [](const std::string& t) {
    return std::all_of(t.begin(), t.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
  };
  // An empty territory passes, so "fr" is accepted. A digit or a second separator makes the
  // setting fail, and the outputs may then already be written, so callers must use them only on
  // true.
  return !language.empty() && letters(language) && letters(territory);
}

CFStringRef makeString(const std::string& s) { return CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8); }

} // namespace

__CFLocale::__CFLocale(CFStringRef identifier) : m_identifier(identifier) {
  CFRetain(m_identifier);
  DETAIL::countObject(1);
}

__CFLocale::~__CFLocale() {
  CFRelease(m_identifier);
  DETAIL::countObject(-1);
}

CFTypeID __CFLocale::staticTypeID() {
  static const CFTypeID id = CFRegisterTypeID();
  return id;
}

CFTypeID CFLocaleGetTypeID() { return __CFLocale::staticTypeID(); }

CFArrayRef CFLocaleCopyPreferredLanguages() {
  std::vector<std::string> settings;
  const std::string list = firstSet({"LANGUAGE"});
  // For "fr_CA:en" the first round takes fr_CA and moves start to 6; the second finds no colon,
  // takes en up to the end at 8 and sets start to 9, which ends the loop. Empty items between
  // colons are dropped later by split.
  for (std::size_t start = 0; !list.empty() && start <= list.size();) {
    std::size_t end = std::min(list.find(':', start), list.size());
    settings.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  // The locale setting comes after the LANGUAGE list and so ranks last. Just the first non-empty
  // variable of the three counts.
  settings.push_back(firstSet({"LC_ALL", "LC_MESSAGES", "LANG"}));

  std::vector<std::string> ids;
  for (const std::string& setting : settings) {
    std::string language, territory;
    if (!split(setting, language, territory)) continue;
    std::string id = language + (territory.empty() ? "" : "-" + territory);
    // Duplicates are judged on the finished identifier, so de_DE.UTF-8 and de_DE yield one de-DE,
    // at the earlier position.
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
  CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
  for (const std::string& id : ids)
    if (CFStringRef s = makeString(id)) {
      CFArrayAppendValue(array, s);
      CFRelease(s);
    }
  return array;
}

// Without a usable setting the locale still exists, with an empty identifier. The caller owns the
// result.
CFLocaleRef CFLocaleCopyCurrent() {
  std::string language, territory, id;
  if (split(firstSet({"LC_ALL", "LC_CTYPE", "LANG"}), language, territory))
    id = language + (territory.empty() ? "" : "_" + territory);
  CFStringRef s = makeString(id);
  auto* locale = new __CFLocale(s);
  // The locale has retained the string in its constructor, so the creation reference is given up
  // here.
  CFRelease(s);
  return locale;
}

CFStringRef CFLocaleGetIdentifier(CFLocaleRef locale) { return locale ? locale->identifier() : nullptr; }

} // namespace corefoundation
