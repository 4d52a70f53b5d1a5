/*
 * Converts between UTF-8 paths and CFURLs: one direction asks the disk whether the path is a
 * folder, the other sizes its buffer from the URL's own text.
 */
#include "macos/src/System/FileURL_UIA_MACOS.h"

#include <gp/StringCF.h>

#include <boost/filesystem/operations.hpp>

#include <vector>

namespace QZ::UIA::COCOA {

namespace cf = corefoundation;

cf::CFURLRef createFileURLForPath(const std::string& path) {
  const GP::CFString text(path);
  if (!text.get()) return nullptr;
  // With an error code is_directory does not throw; a path that does not exist counts as a file.
  boost::system::error_code error;
  const bool folder = boost::filesystem::is_directory(path, error);
  return cf::CFURLCreateWithFileSystemPath(nullptr, text, cf::kCFURLPOSIXPathStyle, folder);
}

bool fileSystemPathOf(cf::CFURLRef url, std::string& path) {
  if (!url) return false;
  cf::CFURLRef absolute = cf::CFURLCopyAbsoluteURL(url);
  if (!absolute) return false;
  // The decoded path is never longer than the escaped text of the URL.
  const GP::StringCF text(cf::CFURLGetString(absolute));
  cf::CFRelease(absolute);
  std::vector<cf::UInt8> buffer(text.size() + 1);
  if (!cf::CFURLGetFileSystemRepresentation(url, true, buffer.data(), static_cast<cf::CFIndex>(buffer.size())))
    return false;
  path.assign(reinterpret_cast<const char*>(buffer.data()));
  return true;
}

} // namespace QZ::UIA::COCOA
