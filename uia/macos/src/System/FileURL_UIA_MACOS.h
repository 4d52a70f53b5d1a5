#pragma once
// File URLs of paths and the paths of file URLs, of any length.

#include "corefoundation/CFURL.h"

#include <string>

namespace QZ::UIA::COCOA {

// The file URL of a UTF-8 path (a relative one from the current directory);
// a folder's URL ends in "/", as the file system says. Null when the path
// gives no URL. The caller releases it.
corefoundation::CFURLRef createFileURLForPath(const std::string& path);

// The file-system path of a file URL, resolved against its base; false for
// a URL that names no local file.
bool fileSystemPathOf(corefoundation::CFURLRef url, std::string& path);

} // namespace QZ::UIA::COCOA
