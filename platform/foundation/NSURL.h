#pragma once
// Foundation stand-in: URLs over CoreFoundation's.

#include "corefoundation/CFURL.h"
#include "foundation/NSString.h"

#include <string>

namespace foundation {

class NSURL : public NSObject {
public:
  // Autoreleased; null when the text is no URL (or the path is empty).
  static NSURL* URLWithString(NSString* text);
  static NSURL* fileURLWithPath(NSString* path);
  static NSURL* fileURLWithPath_isDirectory(NSString* path, BOOL isDirectory);

  NSString* absoluteString() const; // autoreleased
  const std::string& absoluteText() const { return m_absolute; }
  // The path of a file URL; null for other URLs.
  const char* fileSystemRepresentation() const { return m_isFile ? m_path.c_str() : nullptr; }
  NSString* path() const; // autoreleased; null for other URLs
  BOOL isFileURL() const { return m_isFile; }
  corefoundation::CFURLRef CFURL() const { return m_url; }

  void dealloc() override;

private:
  static NSURL* wrap(corefoundation::CFURLRef url); // takes the reference
  corefoundation::CFURLRef m_url = nullptr;
  std::string m_absolute;
  std::string m_path;
  bool m_isFile = false;
};

} // namespace foundation
