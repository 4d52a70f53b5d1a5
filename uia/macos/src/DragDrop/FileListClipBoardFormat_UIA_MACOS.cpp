/*
 * Converts a file list to and from file URL strings, one byte item per path. Entries that cannot
 * be converted are left out without failing the whole list.
 */
#include <uia/ClipBoard.h>

#include "macos/src/System/FileURL_UIA_MACOS.h"

#include <gp/StringCF.h>
#include <gp/URI.h>

#include <corefoundation/CFString.h>
#include <corefoundation/CFURL.h>

#include <string>

namespace QZ::UIA {

namespace cf = corefoundation;

namespace {

// A lead byte that starts a sequence of 1 to 4 bytes, each followed by its
// continuation bytes.
bool wellFormedUtf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The high bits of the lead byte give the length: 0xE2 starts 3 bytes, while a stray
    // continuation byte such as 0x80 gives 0 and is rejected.
    std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (!len || i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

} // namespace

bool FileListClipBoardFormat::writeToContext(IOContext& context) const {
  if (!context.items) return false;
  for (const auto& path : m_items) {
    cf::CFURLRef url = COCOA::createFileURLForPath(path.string());
    if (!url) continue;
    cf::CFURLRef absolute = cf::CFURLCopyAbsoluteURL(url);
    cf::CFRelease(url);
    if (!absolute) continue;
    const GP::StringCF s(cf::CFURLGetString(absolute));
    context.items->emplace_back(s.begin(), s.end());
    cf::CFRelease(absolute);
  }
  // True even if every path was skipped; the exchange tests for empty items itself.
  return true;
}

bool FileListClipBoardFormat::addItemFromDataBytes(const void* bytes, std::size_t size) {
  std::string text = bytes ? std::string(static_cast<const char*>(bytes), size) : std::string();
  // Only the check uses the decoded text: "%C3%A9" passes, "%FF" does not. The URL is built from
  // the text as received.
  if (!wellFormedUtf8(GP::util::decodeURI(text))) return true; // skipped silently
  cf::CFStringRef s = cf::CFStringCreateWithCString(nullptr, text.c_str(), cf::kCFStringEncodingUTF8);
  if (!s) return true;
  cf::CFURLRef url = cf::CFURLCreateWithString(nullptr, s, nullptr);
  cf::CFRelease(s);
  if (!url) return true;
  // Only a URL that yields a file system path joins the list.
  if (std::string path; COCOA::fileSystemPathOf(url, path)) m_items.emplace_back(path);
  cf::CFRelease(url);
  return true;
}

} // namespace QZ::UIA
