/*
 * Opens application bundles from a folder and answers questions about their properties, resources
 * and localisations. Creating a bundle checks the folder and parses Contents/Info.plist once into
 * strings the bundle owns; later property lookups use that map, while resource and localisation
 * calls look at the file system each time. Localisations are matched with the user's languages by
 * reducing both to language codes. Copy calls give the caller a reference to release, Get calls
 * lend one.
 */
#include "corefoundation/CFBundle.h"

#include "corefoundation/CFLocale.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <vector>

namespace corefoundation {

namespace {

// ------------------------------------------------------------ Info.plist

// Reads the XML form of a property list whose top level is a dictionary and
// keeps its string values; other values (numbers, arrays, dictionaries, ...)
// are passed over. Anything malformed gives no values at all.
class PlistReader {
public:
  // Keeps a reference to the text, which must outlive the reader.
  explicit PlistReader(const std::string& text) : m_s(text) {}

  // Accepts one plist element around one dict and nothing but skippable matter after it. On
  // failure out may already hold some values, so the caller must discard it.
  bool read(std::map<std::string, std::string>& out) {
    Tag tag;
    skipMisc();
    if (!readTag(tag) || tag.kind != Tag::eStart || tag.name != "plist") return false;
    skipMisc();
    if (!readTag(tag) || tag.name != "dict") return false;
    // A self-closed dict has no content to read and counts as an empty dictionary.
    if (tag.kind == Tag::eStart && !readDict(&out, 0)) return false;
    if (tag.kind == Tag::eEnd) return false;
    skipMisc();
    if (!readTag(tag) || tag.kind != Tag::eEnd || tag.name != "plist") return false;
    skipMisc();
    return m_i == m_s.size();
  }

private:
  struct Tag {
    enum Kind { eStart, eEnd, eEmpty } kind = eStart;
    std::string name;
  };

  // Limits the recursion between readDict and skipValue: 64 containers nested below the top
  // dictionary are accepted, a 65th makes the file malformed.
  static constexpr int kMaxDepth = 64;

  static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

  // Whitespace, the XML declaration, processing instructions, comments and
  // the document type.
  void skipMisc() {
    for (;;) {
      while (m_i < m_s.size() && isSpace(m_s[m_i])) ++m_i;
      if (m_s.compare(m_i, 2, "<?") == 0) skipPast("?>");
      else if (m_s.compare(m_i, 4, "<!--") == 0) skipPast("-->");
      else if (m_s.compare(m_i, 9, "<!DOCTYPE") == 0) skipPast(">");
      else return;
    }
  }

  void skipPast(const char* end) {
    std::size_t at = m_s.find(end, m_i);
    // Without the end mark the position moves to the end of the text, where the next readTag
    // fails.
    m_i = at == std::string::npos ? m_s.size() : at + std::strlen(end);
  }

  // Reads one tag at the current position and leaves the position just behind it. Attributes are
  // passed over, so a plist tag with a version attribute yields the name plist.
  bool readTag(Tag& tag) {
    if (m_i >= m_s.size() || m_s[m_i] != '<') return false;
    ++m_i;
    tag.kind = Tag::eStart;
    if (m_i < m_s.size() && m_s[m_i] == '/') {
      tag.kind = Tag::eEnd;
      ++m_i;
    }
    std::size_t start = m_i;
    while (m_i < m_s.size() && !isSpace(m_s[m_i]) && m_s[m_i] != '/' && m_s[m_i] != '>') ++m_i;
    tag.name = m_s.substr(start, m_i - start);
    if (tag.name.empty()) return false;
    // Inside a quoted attribute value a '>' does not end the tag.
    char quote = 0;
    for (; m_i < m_s.size(); ++m_i) {
      char c = m_s[m_i];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        // A slash right before the '>' marks a self-closed element. An end tag written that way is
        // malformed.
        if (m_s[m_i - 1] == '/') {
          if (tag.kind == Tag::eEnd) return false;
          tag.kind = Tag::eEmpty;
        }
        ++m_i;
        return true;
      }
    }
    return false;
  }

  // Character data up to the end tag `name`, with entities replaced.
  bool readText(const std::string& name, std::string& out) {
    out.clear();
    while (m_i < m_s.size() && m_s[m_i] != '<') {
      char c = m_s[m_i];
      if (c != '&') {
        out.push_back(c);
        ++m_i;
        continue;
      }
      std::size_t semi = m_s.find(';', m_i);
      // At most 11 characters may stand between '&' and ';'. A bare ampersand in the text is
      // therefore refused and does not swallow what follows up to some distant semicolon.
      if (semi == std::string::npos || semi - m_i > 12) return false;
      std::string entity = m_s.substr(m_i + 1, semi - m_i - 1);
      m_i = semi + 1;
      if (entity == "lt") out.push_back('<');
      else if (entity == "gt") out.push_back('>');
      else if (entity == "amp") out.push_back('&');
      else if (entity == "quot") out.push_back('"');
      else if (entity == "apos") out.push_back('\'');
      else if (entity.size() > 1 && entity[0] == '#') {
        // For #x41 the digits are 41 in base 16, and for #65 they are 65 in base 10; both give
        // 'A'.
        bool hex = entity[1] == 'x';
        std::string digits = entity.substr(hex ? 2 : 1);
        if (digits.empty() || digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") !=
                                  std::string::npos)
          return false;
        unsigned long cp = std::strtoul(digits.c_str(), nullptr, hex ? 16 : 10);
        // Surrogates and values above 0x10FFFF are not characters. A zero would cut the value
        // short later, where it is passed on as a C string.
        if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        DETAIL::appendUtf8(out, static_cast<char32_t>(cp));
      } else {
        return false;
      }
    }
    Tag end;
    // The text must run straight into its own end tag; a nested element or a comment inside it
    // counts as malformed.
    return readTag(end) && end.kind == Tag::eEnd && end.name == name;
  }

  // Reads pairs of key and value up to the end tag; the start tag has been consumed already. With
  // a null out the same checks run but nothing is stored, which is how nested dictionaries are
  // passed over.
  bool readDict(std::map<std::string, std::string>* out, int depth) {
    if (depth > kMaxDepth) return false;
    for (;;) {
      skipMisc();
      Tag tag;
      if (!readTag(tag)) return false;
      if (tag.kind == Tag::eEnd) return tag.name == "dict";
      if (tag.name != "key") return false;
      std::string key;
      if (tag.kind == Tag::eStart && !readText("key", key)) return false;
      skipMisc();
      Tag value;
      // An end tag here means a key without a value.
      if (!readTag(value) || value.kind == Tag::eEnd) return false;
      if (value.name == "string") {
        std::string text;
        if (value.kind == Tag::eStart && !readText("string", text)) return false;
        // When a key is repeated, the last value wins.
        if (out) (*out)[key] = text;
      } else if (!skipValue(value, depth)) {
        return false;
      }
    }
  }

  // Passes over a value whose start tag has been read, leaving the position behind its end tag.
  // Containers recurse one level deeper.
  bool skipValue(const Tag& tag, int depth) {
    if (tag.kind == Tag::eEmpty) return true;
    if (tag.name == "dict") return readDict(nullptr, depth + 1);
    if (tag.name == "array") {
      if (depth + 1 > kMaxDepth) return false;
      for (;;) {
        skipMisc();
        Tag item;
        if (!readTag(item)) return false;
        if (item.kind == Tag::eEnd) return item.name == "array";
        if (!skipValue(item, depth + 1)) return false;
      }
    }
    // Other elements, such as numbers and dates, are read as plain text, so bad entities or a
    // wrong end tag still fail the whole file.
    std::string ignored;
    return readText(tag.name, ignored);
  }

  const std::string& m_s;
  // Stays at or below the text's length; compare in skipMisc throws for a position beyond it.
  std::size_t m_i = 0;
};

bool isDirectory(const std::string& path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool exists(const std::string& path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0;
}

// The strings come with one reference each, which passes to the bundle. A missing or malformed
// file gives an empty map, and the bundle is created all the same.
std::map<std::string, CFStringRef> readInfo(const std::string& bundlePath) {
  std::map<std::string, CFStringRef> info;
  std::ifstream in(bundlePath + "/Contents/Info.plist", std::ios::binary);
  if (!in) return info;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::map<std::string, std::string> values;
  if (!PlistReader(text).read(values)) return info;
  for (const auto& [key, value] : values) {
    CFStringRef s = CFStringCreateWithCString(nullptr, value.c_str(), kCFStringEncodingUTF8);
    if (!s) { // not UTF-8: the file is not a property list after all
      // Strings made before the bad one have no owner yet and must be released here.
      for (auto& [k, v] : info) CFRelease(v);
      info.clear();
      return info;
    }
    info.emplace(key, s);
  }
  return info;
}

CFStringRef makeString(const std::string& utf8) {
  return CFStringCreateWithCString(nullptr, utf8.c_str(), kCFStringEncodingUTF8);
}

// ------------------------------------------------------------ languages

std::string lower(std::string s) {
  // ASCII letters alone are changed, independent of the C locale, so the bytes of other UTF-8
  // characters stay intact.
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The two-letter language code of a localisation or locale name.
std::string languageOf(const std::string& name) {
  struct Alias {
    const char* name;
    const char* code;
  };
  static const Alias aliases[] = {
      {"english", "en"},  {"eng", "en"},      {"japanese", "ja"}, {"jpn", "ja"}, {"french", "fr"},
      {"fra", "fr"},      {"fre", "fr"},      {"german", "de"},   {"deu", "de"}, {"ger", "de"},
      {"italian", "it"},  {"ita", "it"},      {"spanish", "es"},  {"spa", "es"}, {"dutch", "nl"},
      {"nld", "nl"},      {"portuguese", "pt"}, {"por", "pt"},    {"chinese", "zh"}, {"zho", "zh"},
      {"korean", "ko"},   {"kor", "ko"},
  };
  std::string s = lower(name);
  // Cuts region and encoding: pt-BR becomes pt, en_US.UTF-8 becomes en.
  std::size_t cut = s.find_first_of("_-.@");
  if (cut != std::string::npos) s.erase(cut);
  for (const Alias& a : aliases)
    if (s == a.name) return a.code;
  // Names outside the table come back in lower case and uncut in length, so sv stays sv and
  // Swedish becomes swedish.
  return s;
}

// The user's preferred languages as two-letter codes, most preferred first.
std::vector<std::string> userLanguages() {
  std::vector<std::string> langs;
  // The array owns its strings, so their text is copied out before the release below.
  CFArrayRef preferred = CFLocaleCopyPreferredLanguages();
  for (CFIndex i = 0; i < CFArrayGetCount(preferred); ++i)
    if (CFStringRef s = CFCastTo<__CFString>(CFArrayGetValueAtIndex(preferred, i))) langs.push_back(languageOf(s->utf8()));
  CFRelease(preferred);
  return langs;
}

} // namespace

// Takes a reference of its own on url, but takes over the references already held by the strings
// in info. The destructor gives back both.
__CFBundle::__CFBundle(CFURLRef url, std::string path, std::map<std::string, CFStringRef> info)
    : m_url(url), m_path(std::move(path)), m_info(std::move(info)) {
  CFRetain(m_url);
  DETAIL::countObject(1);
}

__CFBundle::~__CFBundle() {
  for (auto& [key, value] : m_info) CFRelease(value);
  CFRelease(m_url);
  DETAIL::countObject(-1);
}

CFTypeID __CFBundle::staticTypeID() {
  // The id is drawn once, on first use; initialising a local static is thread-safe.
  static const CFTypeID id = CFRegisterTypeID();
  return id;
}

CFStringRef __CFBundle::infoValue(const std::string& key) const {
  auto it = m_info.find(key);
  return it == m_info.end() ? nullptr : it->second;
}

CFTypeID CFBundleGetTypeID() { return __CFBundle::staticTypeID(); }

CFBundleRef CFBundleCreate(CFAllocatorRef, CFURLRef bundleURL) {
  std::string path;
  if (!bundleURL || !bundleURL->filePath(true, path) || path.empty() || path[0] != '/' || !isDirectory(path))
    return nullptr;
  // Builds a new URL marked as a directory, whatever form the caller's had. Contents/Resources/ is
  // later resolved against it, and standard URL resolution replaces a last segment that has no
  // trailing slash.
  CFURLRef url = CFURLCreateFromFileSystemRepresentation(
      nullptr, reinterpret_cast<const UInt8*>(path.data()), static_cast<CFIndex>(path.size()), true);
  if (!url) return nullptr;
  // Later paths are formed by appending "/Contents/...", so the slash goes. The root folder keeps
  // its single one.
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  auto* bundle = new __CFBundle(url, path, readInfo(path));
  // The bundle has retained the URL by now, so this drops the local reference.
  CFRelease(url);
  return bundle;
}

CFURLRef CFBundleCopyBundleURL(CFBundleRef bundle) {
  if (!bundle) return nullptr;
  CFRetain(bundle->url());
  return bundle->url();
}

CFURLRef CFBundleCopyResourcesDirectoryURL(CFBundleRef bundle) {
  if (!bundle) return nullptr;
  // The result is relative to the bundle URL and is given without checking that the folder exists;
  // callers that need a path resolve it first.
  return new __CFURL("Contents/Resources/", bundle->url());
}

CFURLRef CFBundleCopyResourceURL(CFBundleRef bundle, CFStringRef resourceName, CFStringRef resourceType,
                                 CFStringRef subDirName) {
  if (!bundle || !resourceName || CFStringGetLength(resourceName) == 0) return nullptr;
  // Name logo, type png and sub-folder img give Contents/Resources/img/logo.png below the bundle.
  // An empty type or sub-folder counts as absent.
  std::string path = bundle->path() + "/Contents/Resources/";
  if (subDirName && CFStringGetLength(subDirName) > 0) path += subDirName->utf8() + "/";
  path += resourceName->utf8();
  if (resourceType && CFStringGetLength(resourceType) > 0) path += "." + resourceType->utf8();
  if (!exists(path)) return nullptr;
  return CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(path.data()),
                                                 static_cast<CFIndex>(path.size()), isDirectory(path));
}

CFArrayRef CFBundleCopyBundleLocalizations(CFBundleRef bundle) {
  if (!bundle) return nullptr;
  std::vector<std::string> names;
  std::string resources = bundle->path() + "/Contents/Resources";
  if (DIR* dir = ::opendir(resources.c_str())) {
    const std::string suffix = ".lproj";
    while (dirent* entry = ::readdir(dir)) {
      // en.lproj yields en. A folder named just .lproj is left out, since nothing would remain of
      // its name.
      std::string name = entry->d_name;
      if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
          isDirectory(resources + "/" + name))
        names.push_back(name.substr(0, name.size() - suffix.size()));
    }
    ::closedir(dir);
  }
  // readdir gives no particular order. Sorting makes the result stable, which matters when the
  // first entry serves as the fallback language.
  std::sort(names.begin(), names.end());
  CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
  for (const std::string& name : names) {
    if (CFStringRef s = makeString(name)) {
      CFArrayAppendValue(array, s);
      // The array holds its own reference through the call-backs.
      CFRelease(s);
    }
  }
  return array;
}

// Returns at most one entry, spelled as in locArray. With preferred languages fr, de and an array
// of German, en, French the result is French, because the user's order counts before the array's.
// Without a match English is tried, then the first entry; an empty array gives an empty result.
CFArrayRef CFBundleCopyPreferredLocalizationsFromArray(CFArrayRef locArray) {
  CFMutableArrayRef result = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
  CFIndex count = CFArrayGetCount(locArray);
  auto languageAt = [&](CFIndex i) {
    CFStringRef s = CFCastTo<__CFString>(CFArrayGetValueAtIndex(locArray, i));
    // Elements that are not strings become an empty code, which pick does not match.
    return s ? languageOf(s->utf8()) : std::string();
  };
  auto pick = [&](const std::string& lang) {
    for (CFIndex i = 0; i < count; ++i)
      if (!lang.empty() && languageAt(i) == lang) {
        CFArrayAppendValue(result, CFArrayGetValueAtIndex(locArray, i));
        return true;
      }
    return false;
  };
  bool found = false;
  for (const std::string& lang : userLanguages())
    if ((found = pick(lang))) break;
  if (!found && !pick("en") && count > 0) CFArrayAppendValue(result, CFArrayGetValueAtIndex(locArray, 0));
  return result;
}

CFTypeRef CFBundleGetValueForInfoDictionaryKey(CFBundleRef bundle, CFStringRef key) {
  if (!bundle || !key) return nullptr;
  // The value is borrowed and lives as long as the bundle. Since the reader keeps strings alone, a
  // key with a number or array value gives null here.
  return bundle->infoValue(key->utf8());
}

CFStringRef CFBundleGetIdentifier(CFBundleRef bundle) {
  return bundle ? bundle->infoValue("CFBundleIdentifier") : nullptr;
}

} // namespace corefoundation
