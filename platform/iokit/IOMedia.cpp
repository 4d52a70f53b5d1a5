#include "iokit/IOMedia.h"

#include <filesystem>
#include <fstream>
#include <mutex>

namespace iokit {

namespace {

namespace fs = std::filesystem;

std::mutex s_mutex;
std::string s_folder;

std::string blockFolder() {
  std::lock_guard<std::mutex> lock(s_mutex);
  return s_folder.empty() ? std::string("/sys/class/block") : s_folder;
}

bool isOptical(const fs::path& disk) {
  std::string name = disk.filename().string();
  if (name.rfind("sr", 0) == 0) return true;
  std::ifstream type(disk / "device" / "type");
  int t = -1;
  return (type >> t) && t == 5; // SCSI peripheral type: CD/DVD
}

// A BSD name is one path component of plain characters.
bool validName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string::npos;
}

} // namespace

IOMediaEntry::IOMediaEntry(std::string className, std::string bsdName, bool whole,
                           std::shared_ptr<const IOMediaEntry> parent)
    : m_className(std::move(className)), m_bsdName(std::move(bsdName)), m_whole(whole), m_parent(std::move(parent)) {}

bool IOMediaEntry::conformsTo(const char* className) const {
  if (!className) return false;
  std::string c = className;
  if (c == m_className) return true;
  return c == kIOMediaClass && (m_className == kIOCDMediaClass || m_className == kIODVDMediaClass);
}

std::shared_ptr<const IOMediaEntry> IOMediaCopyEntryForBSDName(const char* bsdName) {
  if (!bsdName || !validName(bsdName)) return nullptr;
  std::error_code ec;
  fs::path link = fs::path(blockFolder()) / bsdName;
  fs::path device = fs::canonical(link, ec);
  if (ec || !fs::is_directory(device, ec)) return nullptr;

  auto driver = [](const fs::path&) {
    return std::make_shared<const IOMediaEntry>(kIOBlockStorageDriverClass, "", false, nullptr);
  };
  auto whole = [&](const fs::path& disk) {
    return std::make_shared<const IOMediaEntry>(isOptical(disk) ? kIOCDMediaClass : kIOMediaClass,
                                                disk.filename().string(), true, driver(disk));
  };
  if (fs::exists(device / "partition", ec)) {
    fs::path disk = device.parent_path();
    return std::make_shared<const IOMediaEntry>(kIOMediaClass, bsdName, false, whole(disk));
  }
  return whole(device);
}

void IOMediaSetBlockDeviceFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(s_mutex);
  s_folder = folder;
}

} // namespace iokit
