/*
 * Wraps CoreFoundation URLs and keeps the absolute text and file path beside them, so that later
 * queries read those copies. Each factory passes its text through a temporary CFString and hands
 * the resulting URL to wrap, whose object owns that reference until dealloc.
 */
#include "foundation/NSURL.h"

#include "corefoundation/CFString.h"

namespace foundation {

namespace cf = corefoundation;

NSURL* NSURL::wrap(cf::CFURLRef url) {
  if (!url) return nullptr;
  auto* u = new NSURL;
  u->m_url = url;
  u->m_absolute = url->absoluteText();
  // One call both fills m_path and tells whether the URL is a file URL; path() relies on that
  // flag.
  u->m_isFile = url->filePath(true, u->m_path);
  u->autorelease();
  return u;
}

NSURL* NSURL::URLWithString(NSString* text) {
  if (!text) return nullptr;
  cf::CFStringRef s = cf::CFStringCreateWithCString(nullptr, text->UTF8String(), cf::kCFStringEncodingUTF8);
  cf::CFURLRef url = cf::CFURLCreateWithString(nullptr, s, nullptr);
  if (s) cf::CFRelease(s);
  return wrap(url);
}

NSURL* NSURL::fileURLWithPath_isDirectory(NSString* path, BOOL isDirectory) {
  if (!path) return nullptr;
  cf::CFStringRef s = cf::CFStringCreateWithCString(nullptr, path->UTF8String(), cf::kCFStringEncodingUTF8);
  cf::CFURLRef url = cf::CFURLCreateWithFileSystemPath(nullptr, s, cf::kCFURLPOSIXPathStyle, isDirectory);
  if (s) cf::CFRelease(s);
  return wrap(url);
}

// NO is passed without a look at the disk; a caller that knows the path is a folder uses the
// longer form.
NSURL* NSURL::fileURLWithPath(NSString* path) { return fileURLWithPath_isDirectory(path, NO); }

NSString* NSURL::absoluteString() const { return NSString::stringWithUTF8String(m_absolute.c_str()); }

NSString* NSURL::path() const { return m_isFile ? NSString::stringWithUTF8String(m_path.c_str()) : nullptr; }

void NSURL::dealloc() {
  if (m_url) cf::CFRelease(m_url);
  NSObject::dealloc();
}

} // namespace foundation
