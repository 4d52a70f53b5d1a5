/*
 * Turns a BSD device name into a chain of registry objects: a lookup reads the block device folder
 * and publishes a driver, the whole disk above it and, for a partition, the partition as well. The
 * objects sit in one table keyed by number, with a reference count each, and a child holds one
 * reference to its parent. Callers receive only the last object of the chain and reach the others
 * through mediaParent. One non-recursive mutex guards the table, the number counter and the
 * folder, so the helpers marked as needing the lock must not take it again.
 */
#include "iokit/IOMedia.h"

#include "corefoundation/CFNumber.h"
#include "corefoundation/CFString.h"
#include "iokit/IOUSBLib.h" // kIOProviderClassKey

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

namespace iokit {

using namespace corefoundation;

namespace {

namespace fs = std::filesystem;

struct Object {
  std::string className;
  CFDictionaryRef properties; // owned
  io_object_t parent;         // held (one reference), 0 at the top
  long refs;
};

std::mutex s_mutex; // the objects and the folder
// The objects live for the process: one may be released in the exit
// handlers (a device still held at exit()), after every static destructor.
std::map<io_object_t, Object>& objects() {
  static auto* map = new std::map<io_object_t, Object>();
  return *map;
}
std::string s_folder;
// The USB host numbers its objects 0x1003 + 4n; media objects take the
// numbers between, so that no number names two objects.
io_object_t s_nextNumber = 0x1001;

// Takes the lock itself and returns a copy, so it must be called before the caller locks s_mutex.
std::string blockFolder() {
  std::lock_guard<std::mutex> lock(s_mutex);
  return s_folder.empty() ? std::string("/sys/class/block") : s_folder;
}

bool isOptical(const fs::path& disk) {
  std::string name = disk.filename().string();
  if (name.rfind("sr", 0) == 0) return true;
  std::ifstream type(disk / "device" / "type");
  int t = -1;
  // A missing or unreadable type file makes the extraction fail, and the disk then counts as not
  // optical.
  return (type >> t) && t == 5; // SCSI peripheral type: CD/DVD
}

// A BSD name is one path component of plain characters.
bool validName(const std::string& name) {
  // The name is appended to the folder, where a dot name would resolve to the folder itself or its
  // parent instead of a device.
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string::npos;
}

// Gives an empty string for a value that is not a string, and for one that does not fit in 255
// bytes plus the terminator.
std::string text(CFTypeRef value) {
  if (CFGetTypeID(value) != CFStringGetTypeID()) return {};
  char buffer[256];
  return CFStringGetCString(static_cast<CFStringRef>(value), buffer, sizeof buffer, kCFStringEncodingUTF8) ? buffer
                                                                                                          : "";
}

// The relation goes one way: an IOCDMedia object conforms to IOMedia, but a plain IOMedia object
// does not conform to IOCDMedia.
bool conforms(const std::string& own, const std::string& asked) {
  if (asked == own || asked == "IOService" || asked == "IORegistryEntry") return true;
  return asked == kIOMediaClass && (own == kIOCDMediaClass || own == kIODVDMediaClass);
}

// A new object with one reference that takes over `parent`'s reference
// (lock held).
io_object_t publish(const std::string& className, const std::string& bsdName, bool whole, io_object_t parent) {
  CFMutableDictionaryRef props =
      CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  // A driver object gets an empty dictionary; bsdName and whole have no effect for it.
  if (className != kIOBlockStorageDriverClass) {
    CFStringRef name = CFStringCreateWithCString(nullptr, bsdName.c_str(), kCFStringEncodingUTF8);
    if (name) {
      CFDictionarySetValue(props, CFSTR(kIOBSDNameKey), name);
      CFRelease(name);
    }
    CFDictionarySetValue(props, CFSTR(kIOMediaWholeKey), whole ? kCFBooleanTrue : kCFBooleanFalse);
  }
  io_object_t number = s_nextNumber;
  // The step of 4 keeps to the numbers left free by the host: 0x1001, 0x1005, 0x1009 and so on.
  s_nextNumber += 4;
  objects().emplace(number, Object{className, props, parent, 1});
  return number;
}

// Drops one reference (lock held); an object that goes lets its parent go.
kern_return_t drop(io_object_t object) {
  // Walks up the chain for as long as counts reach 0. Releasing a partition that nobody else holds
  // erases it, then its disk, then the driver; if the caller still holds the disk, the walk stops
  // there with the disk's count reduced by one.
  while (object) {
    auto it = objects().find(object);
    if (it == objects().end()) return kIOReturnBadArgument;
    if (--it->second.refs > 0) return KERN_SUCCESS;
    // Read before the erase, which destroys the entry.
    io_object_t parent = it->second.parent;
    CFRelease(it->second.properties);
    objects().erase(it);
    object = parent;
  }
  return KERN_SUCCESS;
}

// Every key in matching except the provider class must be present in props with an equal value;
// the class is judged by conforms instead, which also accepts subclasses.
bool propertiesMatch(CFDictionaryRef props, CFDictionaryRef matching) {
  struct Ctx {
    CFDictionaryRef props;
    bool ok;
  } ctx{props, true};
  CFDictionaryApplyFunction(
      matching,
      [](const void* key, const void* value, void* c) {
        auto* ctx = static_cast<Ctx*>(c);
        // The dictionary walk cannot be stopped early, so after the first mismatch the remaining
        // keys are passed over and the result stays false.
        if (!ctx->ok || CFDictionaryKeysEqual(key, CFSTR(kIOProviderClassKey))) return;
        const void* have = nullptr;
        ctx->ok = CFDictionaryGetValueIfPresent(ctx->props, key, &have) && CFDictionaryKeysEqual(have, value);
      },
      &ctx);
  return ctx.ok;
}

} // namespace

void IOMediaSetBlockDeviceFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(s_mutex);
  s_folder = folder;
}

// Counts whole chains: a successful partition lookup adds three objects, a whole disk two.
long IOMediaLiveObjectCount() {
  std::lock_guard<std::mutex> lock(s_mutex);
  return static_cast<long>(objects().size());
}

namespace DETAIL {

bool isMediaObject(io_object_t object) {
  std::lock_guard<std::mutex> lock(s_mutex);
  return objects().count(object) != 0;
}

io_service_t mediaMatchingService(CFDictionaryRef matching) {
  const std::string className = text(CFDictionaryGetValue(matching, CFSTR(kIOProviderClassKey)));
  const std::string bsdName = text(CFDictionaryGetValue(matching, CFSTR(kIOBSDNameKey)));
  if (!validName(bsdName)) return 0;
  std::error_code ec;
  // Entries in the class folder are usually links, and resolving them gives the real directory,
  // where a partition lies inside the directory of its disk.
  const fs::path device = fs::canonical(fs::path(blockFolder()) / bsdName, ec);
  if (ec || !fs::is_directory(device, ec)) return 0;

  const bool partition = fs::exists(device / "partition", ec);
  // For a real path ending in sdb/sdb1 this gives the sdb directory, whose name becomes that of
  // the whole medium.
  const fs::path disk = partition ? device.parent_path() : device;
  std::lock_guard<std::mutex> lock(s_mutex);
  // Built from the top down, because each publish takes over the reference of the parent it is
  // given. At the end only the reference to the last object is left for the caller.
  io_object_t driver = publish(kIOBlockStorageDriverClass, "", false, 0);
  io_object_t media = publish(isOptical(disk) ? kIOCDMediaClass : kIOMediaClass, disk.filename().string(), true, driver);
  if (partition) media = publish(kIOMediaClass, bsdName, false, media);
  const Object& found = objects().at(media);
  if (!conforms(found.className, className.empty() ? kIOMediaClass : className) ||
      !propertiesMatch(found.properties, matching)) {
    // The chain was published before it could be compared, so a mismatch drops the last object,
    // and the parents go with it.
    drop(media);
    return 0;
  }
  return media;
}

kern_return_t mediaRetain(io_object_t object) {
  std::lock_guard<std::mutex> lock(s_mutex);
  auto it = objects().find(object);
  if (it == objects().end()) return kIOReturnBadArgument;
  ++it->second.refs;
  return KERN_SUCCESS;
}

kern_return_t mediaRelease(io_object_t object) {
  std::lock_guard<std::mutex> lock(s_mutex);
  return drop(object);
}

kern_return_t mediaParent(io_object_t object, io_registry_entry_t* parent) {
  if (!parent) return kIOReturnBadArgument;
  *parent = 0;
  std::lock_guard<std::mutex> lock(s_mutex);
  auto it = objects().find(object);
  if (it == objects().end()) return kIOReturnBadArgument;
  if (!it->second.parent) return kIOReturnNoDevice;
  // The lookup cannot fail, since the child's own reference keeps the parent in the table. The
  // added reference belongs to the caller.
  ++objects().at(it->second.parent).refs;
  *parent = it->second.parent;
  return KERN_SUCCESS;
}

bool mediaConformsTo(io_object_t object, const char* className) {
  if (!className) return false;
  std::lock_guard<std::mutex> lock(s_mutex);
  auto it = objects().find(object);
  return it != objects().end() && conforms(it->second.className, className);
}

kern_return_t mediaCopyProperties(io_object_t object, CFMutableDictionaryRef* properties) {
  if (!properties) return kIOReturnBadArgument;
  *properties = nullptr;
  std::lock_guard<std::mutex> lock(s_mutex);
  auto it = objects().find(object);
  if (it == objects().end()) return kIOReturnBadArgument;
  *properties = CFDictionaryCreateMutableCopy(nullptr, 0, it->second.properties);
  return KERN_SUCCESS;
}

} // namespace DETAIL

} // namespace iokit
