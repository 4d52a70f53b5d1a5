#pragma once
// CoreFoundation stand-in: URLs, relative to a base URL or absolute, and the
// file URLs that stand for file-system paths (POSIX paths, UTF-8 bytes).

#include "corefoundation/CFString.h"

#include <string>

namespace corefoundation {

using UInt8 = std::uint8_t;

using CFURLPathStyle = CFIndex;
inline constexpr CFURLPathStyle kCFURLPOSIXPathStyle = 0;
inline constexpr CFURLPathStyle kCFURLHFSPathStyle = 1;
inline constexpr CFURLPathStyle kCFURLWindowsPathStyle = 2;

class __CFURL final : public __CFType {
public:
  // `text` is a well-formed URL reference (percent-escaped ASCII).
  __CFURL(std::string text, const __CFURL* base);
  ~__CFURL() override;
  static CFTypeID staticTypeID();
  CFTypeID typeID() const override { return staticTypeID(); }

  const std::string& text() const { return m_text; }
  const __CFURL* base() const { return m_base; }
  CFStringRef string() const { return m_string; }
  // The text resolved against the base (the text itself without one).
  std::string absoluteText() const;
  // The decoded path bytes of a file URL (or of a relative reference); false
  // for other schemes, other hosts and paths holding a zero byte.
  bool filePath(bool resolveAgainstBase, std::string& path) const;

private:
  std::string m_text;
  const __CFURL* m_base;
  CFStringRef m_string;
};

using CFURLRef = const __CFURL*;

CFTypeID CFURLGetTypeID();

// Null when the text is not a well-formed URL (characters outside the URL
// alphabet, broken percent escapes).
CFURLRef CFURLCreateWithString(CFAllocatorRef alloc, CFStringRef URLString, CFURLRef baseURL);
// A relative path is taken relative to the current directory (the base URL).
CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef alloc, CFStringRef filePath, CFURLPathStyle pathStyle,
                                       Boolean isDirectory);
CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef alloc, const UInt8* buffer, CFIndex bufLen,
                                                 Boolean isDirectory);
CFURLRef CFURLCreateCopyAppendingPathComponent(CFAllocatorRef alloc, CFURLRef url, CFStringRef pathComponent,
                                               Boolean isDirectory);
CFURLRef CFURLCopyAbsoluteURL(CFURLRef relativeURL);
// The path without resolving against the base, without a trailing slash.
CFStringRef CFURLCopyFileSystemPath(CFURLRef anURL, CFURLPathStyle pathStyle);
Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean resolveAgainstBase, UInt8* buffer, CFIndex maxBufLen);
// Owned by the URL.
CFStringRef CFURLGetString(CFURLRef anURL);
CFURLRef CFURLGetBaseURL(CFURLRef anURL);
Boolean CFURLHasDirectoryPath(CFURLRef anURL);

} // namespace corefoundation
