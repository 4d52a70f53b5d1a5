/*
 * Finds the macOS bundle folder that holds the running code and keeps one CFBundle handle for it.
 * The image path from the dynamic loader is reduced to the folder above Contents/MacOS, a bundle
 * object is made from that folder, and the handle is cached under a mutex. The bundle path is then
 * read back from that handle, composed to NFC where this still names the same folder, and kept for
 * the rest of the process.
 */
#include "gp/Bundle.h"

#include "gp/StringCF.h"

#include <boost/filesystem/operations.hpp>

#include <corefoundation/CFURL.h>
#include <libsystem/Dyld.h>

#include <utf8proc.h>

#include <cstdlib>
#include <mutex>

#include <sys/stat.h>

namespace QZ::GP {

namespace cf = ::corefoundation;

namespace {

// The file of the executable image that holds this code, from the dynamic
// loader's record.
std::string imagePath() {
  libsystem::Dl_info info{};
  if (!libsystem::dladdr(reinterpret_cast<const void*>(&imagePath), &info) || !info.dli_fname) return {};
  return info.dli_fname;
}

cf::CFBundleRef resolveBundle() {
  boost::filesystem::path folder = DETAIL::bundleFolderOfExecutable(imagePath());
  if (folder.empty()) return nullptr;
  const std::string& bytes = folder.native();
  cf::CFURLRef url = cf::CFURLCreateFromFileSystemRepresentation(
      nullptr, reinterpret_cast<const cf::UInt8*>(bytes.data()), static_cast<cf::CFIndex>(bytes.size()), true);
  if (!url) return nullptr;
  cf::CFBundleRef bundle = cf::CFBundleCreate(nullptr, url);
  cf::CFRelease(url);
  return bundle;
}

std::mutex s_handleMutex;
cf::CFBundleRef s_handle = nullptr;

// Compares device and inode, so two spellings count as equal when they lead to one file. A path
// that cannot be examined counts as different.
bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa{}, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

} // namespace

namespace DETAIL {

// Accepts only the layout X/Contents/MacOS/name and returns X with links resolved:
// /Apps/Foo.app/Contents/MacOS/Foo gives /Apps/Foo.app. Another layout, or a folder that does not
// exist, gives an empty path.
boost::filesystem::path bundleFolderOfExecutable(const std::string& executablePath) {
  boost::filesystem::path exe(executablePath);
  boost::filesystem::path macos = exe.parent_path();
  boost::filesystem::path contents = macos.parent_path();
  if (exe.filename().empty() || macos.filename() != "MacOS" || contents.filename() != "Contents") return {};
  boost::filesystem::path bundle = contents.parent_path();
  // A relative path such as Contents/MacOS/Foo has nothing above Contents; the bundle is then the
  // current folder.
  if (bundle.empty()) bundle = ".";
  boost::system::error_code ec;
  boost::filesystem::path canonical = boost::filesystem::canonical(bundle, boost::filesystem::current_path(ec), ec);
  if (ec || !boost::filesystem::is_directory(canonical, ec)) return {};
  return canonical;
}

boost::filesystem::path bundlePathOf(cf::CFBundleRef bundle) {
  if (!bundle) return {};
  cf::CFURLRef url = cf::CFBundleCopyBundleURL(bundle);
  cf::CFStringRef text = url ? cf::CFURLCopyFileSystemPath(url, cf::kCFURLPOSIXPathStyle) : nullptr;
  std::string original = text ? std::string(StringCF(text)) : std::string();
  cf::CFRelease(text);
  cf::CFRelease(url);
  if (original.empty()) return {};

  // utf8proc returns a string from malloc, or null on an error such as invalid UTF-8, in which
  // case the original bytes are used.
  utf8proc_uint8_t* nfc = ::utf8proc_NFC(reinterpret_cast<const utf8proc_uint8_t*>(original.c_str()));
  std::string composed = nfc ? reinterpret_cast<const char*>(nfc) : original;
  std::free(nfc);
  // Composing a name changes its bytes; file systems that do not normalise
  // names then see another folder, or none.
  if (composed != original && !sameFile(composed, original)) return original;
  return composed;
}

} // namespace DETAIL

cf::CFBundleRef getCurrentDSOHandle() {
  std::lock_guard<std::mutex> lock(s_handleMutex);
  // A failed lookup leaves null in the cache, so the next call tries again.
  if (!s_handle) s_handle = resolveBundle();
  return s_handle;
}

// Callers of getCurrentDSOHandle get no reference of their own, so a handle they still hold must
// not be used after this. The next call there makes a new one.
void releaseCurrentDSOHandle() {
  std::lock_guard<std::mutex> lock(s_handleMutex);
  cf::CFRelease(s_handle);
  s_handle = nullptr;
}

const boost::filesystem::path& getCurrentBundlePath() {
  // Computed at the first call only; releasing the handle later does not change the path.
  static const boost::filesystem::path s_path = DETAIL::bundlePathOf(getCurrentDSOHandle());
  return s_path;
}

} // namespace QZ::GP
