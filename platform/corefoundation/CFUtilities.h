#pragma once
// CoreFoundation stand-in: the current user's home folder.

#include "corefoundation/CFURL.h"

namespace corefoundation {

// A directory URL of the user's home folder ($HOME when it is an absolute
// path, else the user database's entry); null when there is none.
CFURLRef CFCopyHomeDirectoryURL();

} // namespace corefoundation
