/*
 * Lists mounted file systems as volume records, filling in just the resource values the caller
 * asks for. Each mount-table entry passes the hidden-volume filter, then its label and UUID are
 * looked up by finding the link that resolves to the same device. When no link matches, the name
 * comes from the mount point and the UUID from a hash, so both have a fallback. The links folder
 * is shared state behind a mutex.
 */
#include "foundation/NSFileManager.h"

#include "libsystem/Mounts.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <mutex>

namespace foundation {

namespace {

namespace fs = std::filesystem;

std::mutex s_mutex;
std::string s_linksFolder;

// Returns a copy made under the lock, so a caller can keep using the path while another thread
// changes the setting.
std::string linksFolder() {
  std::lock_guard<std::mutex> lock(s_mutex);
  return s_linksFolder.empty() ? std::string("/dev/disk") : s_linksFolder;
}

// udev writes unusual bytes of labels as \xHH.
std::string unescapeLabel(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // The bound makes sure both hex digits exist: "My\x20Disk" becomes "My Disk", while a cut-off
    // "\x2" at the end is copied as it stands.
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' && std::isxdigit(static_cast<unsigned char>(s[i + 2])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 3]))) {
      out.push_back(static_cast<char>(std::stoi(s.substr(i + 2, 2), nullptr, 16)));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// The name of the link in folder/kind that leads to the device, or "".
std::string linkFor(const std::string& device, const char* kind) {
  std::error_code ec;
  // Both sides are resolved to canonical paths, so a device that is itself a symbolic link still
  // matches. A source that does not resolve to an existing path gives "".
  fs::path target = fs::canonical(device, ec);
  if (ec) return {};
  for (fs::directory_iterator it(fs::path(linksFolder()) / kind, ec), end; !ec && it != end; it.increment(ec)) {
    // A separate error code keeps one dangling link from ending the loop, which stops as soon as
    // ec is set.
    std::error_code ec2;
    if (fs::canonical(it->path(), ec2) == target && !ec2) return it->path().filename().string();
  }
  return {};
}

std::uint64_t fnv1a(const std::string& s, std::uint64_t h) {
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

// A stable UUID string derived from a text.
std::string derivedUUID(const std::string& seed) {
  std::uint8_t b[16];
  // The second pass starts from a state that depends on the first hash, so the two 64-bit halves
  // differ although they read the same text.
  std::uint64_t h1 = fnv1a(seed, 0xcbf29ce484222325ull), h2 = fnv1a(seed, h1 ^ 0x9e3779b97f4a7c15ull);
  for (int i = 0; i < 8; ++i) {
    b[i] = static_cast<std::uint8_t>(h1 >> (8 * i));
    b[8 + i] = static_cast<std::uint8_t>(h2 >> (8 * i));
  }
  // These two bytes carry the UUID version (5) and variant bits; the other bits stay from the
  // hash. For example, 0xAB in b[6] becomes 0x5B.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x50);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping, 36 characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 15]);
  }
  return out;
}

bool isFullUUID(const std::string& s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash != (s[i] == '-')) return false;
    if (!dash && !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

} // namespace

bool NSVolumeURL::getResourceValue_forKey(std::string& value, const char* key) const {
  if (!key) return false;
  auto it = resourceValues.find(key);
  if (it == resourceValues.end()) return false;
  value = it->second;
  return true;
}

NSFileManager* NSFileManager::defaultManager() {
  static NSFileManager* s_manager = new NSFileManager;
  return s_manager;
}

std::vector<NSVolumeURL> NSFileManager::mountedVolumeURLsIncludingResourceValuesForKeys_options(
    const std::vector<std::string>& keys, NSVolumeEnumerationOptions options) const {
  std::vector<NSVolumeURL> volumes;
  std::vector<libsystem::mounts::Entry> entries;
  if (!libsystem::mounts::read(entries)) return volumes;
  auto wants = [&](const char* key) { return std::find(keys.begin(), keys.end(), key) != keys.end(); };
  for (const auto& e : entries) {
    if ((options & NSVolumeEnumerationSkipHiddenVolumes) && (e.flags & libsystem::MNT_DONTBROWSE)) continue;
    NSVolumeURL v;
    v.path = e.on;
    if (wants(NSURLVolumeURLKey)) v.resourceValues[NSURLVolumeURLKey] = e.on;
    if (wants(NSURLVolumeNameKey)) {
      std::string label = unescapeLabel(linkFor(e.from, "by-label"));
      // The root needs its own case because the filename of "/" is empty; "/media/usb" gives
      // "usb".
      if (label.empty()) label = e.on == "/" ? std::string("/") : fs::path(e.on).filename().string();
      v.resourceValues[NSURLVolumeNameKey] = label;
    }
    if (wants(NSURLVolumeUUIDStringKey)) {
      std::string uuid = linkFor(e.from, "by-uuid");
      if (isFullUUID(uuid)) {
        std::transform(uuid.begin(), uuid.end(), uuid.begin(), [](unsigned char c) { return std::toupper(c); });
      } else {
        // A short serial such as "1A2B-3C4D" is hashed alone, so its UUID does not depend on where
        // it is mounted. The newline keeps device and mount point apart, so different splits of
        // the same characters give different seeds.
        uuid = derivedUUID(uuid.empty() ? e.from + "\n" + e.on : uuid);
      }
      v.resourceValues[NSURLVolumeUUIDStringKey] = uuid;
    }
    volumes.push_back(std::move(v));
  }
  return volumes;
}

void NSFileManagerSetDeviceLinksFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(s_mutex);
  s_linksFolder = folder;
}

} // namespace foundation
