#pragma once
// IOKit stand-in: the media objects of the I/O registry (IOMedia and its
// optical subclasses), made from the kernel's block devices
// (/sys/class/block). A BSD name ("sdb1") names a media object; its
// ancestors lead up through the whole medium ("sdb", property "Whole" true)
// to the storage driver above it. A whole medium of an optical drive ("sr0",
// or a SCSI device of type 5) is an IOCDMedia.

#include <memory>
#include <string>

namespace iokit {

inline constexpr const char* kIOMediaClass = "IOMedia";
inline constexpr const char* kIOCDMediaClass = "IOCDMedia";
inline constexpr const char* kIODVDMediaClass = "IODVDMedia";
inline constexpr const char* kIOBlockStorageDriverClass = "IOBlockStorageDriver";
inline constexpr const char* kIOMediaWholeKey = "Whole";
inline constexpr const char* kIOBSDNameKey = "BSD Name";

// One registry entry on the way from a medium to the root.
class IOMediaEntry {
public:
  IOMediaEntry(std::string className, std::string bsdName, bool whole, std::shared_ptr<const IOMediaEntry> parent);

  const std::string& className() const { return m_className; }
  // True for the class itself and its superclasses (IOCDMedia is an IOMedia).
  bool conformsTo(const char* className) const;
  const std::string& bsdName() const { return m_bsdName; }
  // The "Whole" property: the entry is a whole medium, not a partition.
  bool isWhole() const { return m_whole; }
  // The parent in the service plane, or null at the top.
  const std::shared_ptr<const IOMediaEntry>& parent() const { return m_parent; }

private:
  std::string m_className;
  std::string m_bsdName;
  bool m_whole;
  std::shared_ptr<const IOMediaEntry> m_parent;
};

// The media object of a BSD device name (the text after "/dev/"), or null
// when the kernel has no such block device.
std::shared_ptr<const IOMediaEntry> IOMediaCopyEntryForBSDName(const char* bsdName);

// Tests: the folder of block devices read instead of /sys/class/block
// (empty: the default).
void IOMediaSetBlockDeviceFolder(const std::string& folder);

} // namespace iokit
