// The language and the catalogue files from the application bundle.

#include "gp/GetText.h"

#include "gp/Bundle.h"
#include "gp/StringCF.h"
#include "gp/Stream.h"

#include <corefoundation/CFArray.h>
#include <corefoundation/CFBundle.h>
#include <corefoundation/CFURL.h>

#include <cstring>
#include <string>

namespace QZ::GP {

using namespace ::corefoundation;

namespace {

// The code of the first of the bundle's localizations that the user's
// language settings prefer; "ENG" when there is none.
const char* preferredLocalization(CFBundleRef bundle, const char* (*codeOf)(const char*)) {
  const char* code = "ENG";
  CFArrayRef localizations = CFBundleCopyBundleLocalizations(bundle);
  if (!localizations) return code;
  // Both Copy calls hand over ownership, so each array is released below. The second one puts the
  // user's preferred localization first.
  CFArrayRef preferred = CFBundleCopyPreferredLocalizationsFromArray(localizations);
  if (preferred) {
    if (CFArrayGetCount(preferred) > 0) {
      // This element is borrowed from the array and must be used before the array is released.
      CFTypeRef first = CFArrayGetValueAtIndex(preferred, 0);
      if (CFGetTypeID(first) == CFStringGetTypeID()) {
        StringCF name(static_cast<CFStringRef>(first));
        // The code outlives name because getLocaleIdentifier() returns string literals.
        code = codeOf(name.c_str());
      }
    }
    CFRelease(preferred);
  }
  CFRelease(localizations);
  return code;
}

} // namespace

// Inside a bundle, a null or empty name means the user's preferred language. Without a bundle, a
// given name is still mapped, and an empty one becomes "ENG".
void GetTextLoader::initLocale(const char* name) {
  const char* code = nullptr;
  if (CFBundleRef bundle = getCurrentDSOHandle()) {
    code = name && name[0] ? getLocaleIdentifier(name) : preferredLocalization(bundle, &getLocaleIdentifier);
  } else if (name) {
    code = getLocaleIdentifier(name);
  }
  if (code) {
    // strncpy writes no terminator when the source fills the space, so the last byte is set by
    // hand.
    std::strncpy(s_Locale, code, sizeof s_Locale - 1);
    s_Locale[sizeof s_Locale - 1] = '\0';
  } else {
    // A lone byte of value 1 marks that no language could be determined; GetLibraryTextDomain()
    // then loads no catalogue.
    s_Locale[0] = 1;
    s_Locale[1] = '\0';
  }
}

// For "lib" and "FRA" this looks for lib.mo in the bundle's FRA.lproj folder.
bool GetTextLoader::loadLocaleDomain(const char* domain, const char* code) {
  if (!domain || !code) return false;
  CFBundleRef bundle = getCurrentDSOHandle();
  if (!bundle) return false;
  CFString name(domain), type("mo"), folder(std::string(code) + ".lproj");
  CFURLRef url = CFBundleCopyResourceURL(bundle, name, type, folder);
  if (!url) return false;
  UInt8 path[4096];
  bool havePath = CFURLGetFileSystemRepresentation(url, true, path, sizeof path);
  CFRelease(url);
  if (!havePath) return false;
  FileStream stream;
  if (!stream.open(boost::filesystem::path(reinterpret_cast<const char*>(path)), IStorage::eRead)) return false;
  bool loaded = loadDomain(stream);
  stream.close();
  return loaded;
}

// The catalogue is loaded once, on the first call, so initLocale() must run earlier; a later
// change of locale has no effect here. Without a catalogue, lookups return the original words.
GetTextDomain<const char*, std::string>& GetLibraryTextDomain() {
  static GetTextDomain<const char*, std::string> s_Text = [] {
    GetTextDomain<const char*, std::string> domain;
    const char* locale = GetTextLoader::s_Locale;
    bool haveCode = locale[0] != 0 && !(locale[0] == 1 && locale[1] == 0);
    if (haveCode) domain.loader().loadLocaleDomain("lib", locale);
    return domain;
  }();
  return s_Text;
}

} // namespace QZ::GP
