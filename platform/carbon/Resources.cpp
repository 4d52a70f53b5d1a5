/*
 * Serves the files below a bundle's resources folder as memory handles. Opening a bundle adds a
 * map to the calling thread's chain and makes it current. A lookup turns type and name into a path
 * below the current map's folder, reads the file on first use and afterwards hands out the same
 * handle. The map owns that handle until it is detached or released, or the map closes. Result
 * codes are kept per thread, apart from the one in MacMemory.
 */
#include "carbon/Resources.h"

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace carbon {

namespace {

struct Loaded {
  Handle handle;
  ResType type;
  std::string key; // the file below the type's folder
};

struct ResourceMap {
  ResFileRefNum refNum;
  std::string folder; // the bundle's resources folder, with a trailing slash
  std::vector<Loaded> loaded;
};

class Chain {
public:
  // For t_chain this runs at thread exit, so handles still held by open maps are freed with their
  // thread.
  ~Chain() {
    for (ResourceMap& map : m_maps) disposeAll(map);
  }
  std::vector<ResourceMap> m_maps; // in opening order
  ResFileRefNum m_current = 0;     // 0: none

  static void disposeAll(ResourceMap& map) {
    for (Loaded& l : map.loaded) DisposeHandle(l.handle);
    map.loaded.clear();
  }
  ResourceMap* find(ResFileRefNum refNum) {
    for (ResourceMap& map : m_maps)
      if (map.refNum == refNum) return &map;
    return nullptr;
  }
};

thread_local Chain t_chain;
thread_local OSErr t_resError = noErr;
std::atomic<int> s_nextRefNum{0};

// Numbers start at 1 because 0 means no map and -1 is the failure result. A counter of 0 gives 1,
// 32766 gives 32767, and 32767 starts again at 1.
ResFileRefNum newRefNum() {
  return static_cast<ResFileRefNum>(s_nextRefNum.fetch_add(1, std::memory_order_relaxed) % 32767 + 1);
}

// The folder of a type: its characters, trailing zero bytes left out.
bool typeFolder(ResType type, std::string& folder) {
  folder.clear();
  // High byte first, so 0x54544664 becomes TTFd. Zero bytes at the end are then dropped, while one
  // further forward stays in the string and is refused below.
  for (int shift = 24; shift >= 0; shift -= 8) folder.push_back(static_cast<char>((type >> shift) & 0xFF));
  while (!folder.empty() && folder.back() == '\0') folder.pop_back();
  if (folder.empty() || folder == "." || folder == "..") return false;
  return folder.find('\0') == std::string::npos && folder.find('/') == std::string::npos;
}

// Checks a name part by part between the slashes. icons/usb.png passes as icons and usb.png;
// icons//usb.png fails on its empty middle part, /etc/passwd on its empty first one.
bool safeName(const std::string& name) {
  if (name.empty() || name.find('\0') != std::string::npos) return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = name.find('/', start);
    std::string part = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

bool readWhole(const std::string& path, Handle& out) {
  out = nullptr;
  struct stat info{};
  // A sub-folder is no resource: PICT/icons exists but is not a regular file.
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  std::FILE* f = std::fopen(path.c_str(), "rbe");
  if (!f) return false;
  Handle h = NewHandle(static_cast<Size>(info.st_size));
  bool ok = h != nullptr;
  // An empty file needs no read and still yields a handle, of size 0.
  if (ok && info.st_size > 0)
    ok = std::fread(*h, 1, static_cast<std::size_t>(info.st_size), f) == static_cast<std::size_t>(info.st_size);
  std::fclose(f);
  if (!ok) {
    // h is null here when NewHandle failed, which DisposeHandle accepts.
    DisposeHandle(h);
    return false;
  }
  out = h;
  return true;
}

Handle getResource(ResType type, const std::string& key) {
  ResourceMap* map = t_chain.find(t_chain.m_current);
  std::string folder;
  if (!map || !typeFolder(type, folder) || !safeName(key)) {
    // Having no current map gives resFNotFound, even if the type or name is bad as well.
    t_resError = map ? resNotFound : resFNotFound;
    return nullptr;
  }
  for (const Loaded& l : map->loaded)
    if (l.type == type && l.key == key) {
      t_resError = noErr;
      return l.handle;
    }
  Handle h;
  if (!readWhole(map->folder + folder + "/" + key, h)) {
    t_resError = resNotFound;
    return nullptr;
  }
  map->loaded.push_back(Loaded{h, type, key});
  t_resError = noErr;
  return h;
}

// Searches all open maps of the thread, not just the current one, and leaves the block itself
// alive for the caller to keep or dispose of.
bool takeFromMaps(Handle h) {
  for (ResourceMap& map : t_chain.m_maps)
    for (auto it = map.loaded.begin(); it != map.loaded.end(); ++it)
      if (it->handle == h) {
        map.loaded.erase(it);
        return true;
      }
  return false;
}

} // namespace

ResFileRefNum CFBundleOpenBundleResourceMap(corefoundation::CFBundleRef bundle) {
  using namespace corefoundation;
  CFURLRef relative = CFBundleCopyResourcesDirectoryURL(bundle);
  CFURLRef absolute = CFURLCopyAbsoluteURL(relative);
  std::string folder;
  bool ok = absolute && absolute->filePath(true, folder);
  CFRelease(absolute);
  CFRelease(relative);
  struct stat info{};
  // An empty path fails the stat, so back() below has a character to look at.
  if (!ok || ::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    t_resError = resFNotFound;
    return -1;
  }
  if (folder.back() != '/') folder.push_back('/');
  ResFileRefNum refNum = newRefNum();
  t_chain.m_maps.push_back(ResourceMap{refNum, folder, {}});
  t_chain.m_current = refNum;
  t_resError = noErr;
  return refNum;
}

void CFBundleCloseBundleResourceMap(corefoundation::CFBundleRef, ResFileRefNum refNum) { CloseResFile(refNum); }

ResFileRefNum CurResFile() { return t_chain.m_current; }

// An unknown number leaves the current map as it was.
void UseResFile(ResFileRefNum refNum) {
  t_resError = t_chain.find(refNum) ? noErr : resFNotFound;
  if (t_resError == noErr) t_chain.m_current = refNum;
}

void CloseResFile(ResFileRefNum refNum) {
  auto& maps = t_chain.m_maps;
  for (auto it = maps.begin(); it != maps.end(); ++it) {
    if (it->refNum != refNum) continue;
    Chain::disposeAll(*it);
    maps.erase(it);
    // The most recently opened map still open takes over. Closing a map that is not current
    // changes nothing here.
    if (t_chain.m_current == refNum) t_chain.m_current = maps.empty() ? 0 : maps.back().refNum;
    t_resError = noErr;
    return;
  }
  t_resError = resFNotFound;
}

Handle Get1Resource(ResType type, ResID id) { return getResource(type, std::to_string(id)); }

Handle Get1NamedResource(ResType type, ConstStr255Param name) {
  if (!name) {
    t_resError = resNotFound;
    return nullptr;
  }
  // The length byte allows 0 to 255 characters; a length of 0 is refused by safeName.
  return getResource(type, std::string(reinterpret_cast<const char*>(name + 1), name[0]));
}

void DetachResource(Handle theResource) { t_resError = takeFromMaps(theResource) ? noErr : resNotFound; }

void ReleaseResource(Handle theResource) {
  if (takeFromMaps(theResource)) {
    DisposeHandle(theResource);
    t_resError = noErr;
  } else {
    t_resError = resNotFound;
  }
}

OSErr ResError() { return t_resError; }

} // namespace carbon
