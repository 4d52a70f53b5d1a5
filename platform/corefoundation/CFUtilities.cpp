/*
 * Turns the home folder path into a directory URL that the caller owns, and answers null when that
 * path is empty.
 */
#include "corefoundation/CFUtilities.h"

#include "libsystem/SysDir.h"

namespace corefoundation {

CFURLRef CFCopyHomeDirectoryURL() {
  const std::string home = libsystem::DETAIL::homeDirectory();
  if (home.empty()) return nullptr;
  return CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(home.data()),
                                                 static_cast<CFIndex>(home.size()), true);
}

} // namespace corefoundation
