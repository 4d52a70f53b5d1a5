#pragma once
// A bundle folder made for a test: <folder>/Contents/MacOS and an Info.plist
// whose top-level dictionary holds the given entries (XML text).

#include <boost/filesystem.hpp>

#include "corefoundation/CFBundle.h"

#include <fstream>
#include <string>

namespace QZ::UIA::TEST {

// The bundle of the folder, made first; the caller releases it.
inline corefoundation::CFBundleRef createInfoPlistBundle(const boost::filesystem::path& folder,
                                                         const std::string& entries) {
  namespace cf = corefoundation;
  boost::filesystem::create_directories(folder / "Contents" / "MacOS");
  std::ofstream(folder / "Contents" / "Info.plist")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" << entries << "</dict></plist>\n";
  const std::string p = folder.string();
  cf::CFURLRef url = cf::CFURLCreateFromFileSystemRepresentation(
      nullptr, reinterpret_cast<const cf::UInt8*>(p.data()), static_cast<cf::CFIndex>(p.size()), true);
  cf::CFBundleRef bundle = cf::CFBundleCreate(nullptr, url);
  cf::CFRelease(url);
  return bundle;
}

} // namespace QZ::UIA::TEST
