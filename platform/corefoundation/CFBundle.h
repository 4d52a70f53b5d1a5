#pragma once
// CoreFoundation stand-in: application bundles, read from their folder layout
//
//   X.app/Contents/MacOS/<executable>
//   X.app/Contents/Info.plist     XML property list; the string values of its
//                                 top-level dictionary are the information
//                                 dictionary (CFBundleIdentifier,
//                                 CFBundleShortVersionString, ...)
//   X.app/Contents/Resources/     resources; <language>.lproj folders hold the
//                                 localised ones
//
// A folder without that layout is a bundle with an empty information
// dictionary. Bundles are not shared: each CFBundleCreate makes a new object.

#include "corefoundation/CFArray.h"
#include "corefoundation/CFURL.h"

#include <map>
#include <string>

namespace corefoundation {

class __CFBundle final : public __CFType {
public:
  __CFBundle(CFURLRef url, std::string path, std::map<std::string, CFStringRef> info);
  ~__CFBundle() override;
  static CFTypeID staticTypeID();
  CFTypeID typeID() const override { return staticTypeID(); }

  CFURLRef url() const { return m_url; }
  // The bundle folder, absolute, without a trailing slash.
  const std::string& path() const { return m_path; }
  CFStringRef infoValue(const std::string& key) const;

private:
  CFURLRef m_url;
  std::string m_path;
  std::map<std::string, CFStringRef> m_info;
};

using CFBundleRef = __CFBundle*;

CFTypeID CFBundleGetTypeID();

// Null when the URL does not name an existing folder.
CFBundleRef CFBundleCreate(CFAllocatorRef allocator, CFURLRef bundleURL);

CFURLRef CFBundleCopyBundleURL(CFBundleRef bundle);
// Relative to the bundle URL: "Contents/Resources/".
CFURLRef CFBundleCopyResourcesDirectoryURL(CFBundleRef bundle);
// Resources/[subDirName/]resourceName[.resourceType] when it exists, else null.
CFURLRef CFBundleCopyResourceURL(CFBundleRef bundle, CFStringRef resourceName, CFStringRef resourceType,
                                 CFStringRef subDirName);
// The names of the bundle's <name>.lproj folders, sorted.
CFArrayRef CFBundleCopyBundleLocalizations(CFBundleRef bundle);
// The entry of `locArray` that best fits the user's preferred languages
// (CFLocaleCopyPreferredLanguages), else English, else the first entry;
// empty for an empty array. Entries may be language codes of two or three letters,
// locale names (fr_CA) or English language names (Japanese).
CFArrayRef CFBundleCopyPreferredLocalizationsFromArray(CFArrayRef locArray);

// Values of the information dictionary; owned by the bundle.
CFTypeRef CFBundleGetValueForInfoDictionaryKey(CFBundleRef bundle, CFStringRef key);
CFStringRef CFBundleGetIdentifier(CFBundleRef bundle);

} // namespace corefoundation
