#pragma once
// IOKit stand-in: the storage media objects of the device registry (IOMedia
// and its optical subclasses), made from the kernel's block devices
// (/sys/class/block) and reached through the registry calls of
// iokit/IOKitLib.h:
//
//   IOServiceGetMatchingService(kIOMasterPortDefault,
//                               IOBSDNameMatching(kIOMasterPortDefault, 0, "sdb1"))
//     -> IOMedia "sdb1" (Whole false)
//        -> parent IOMedia "sdb" (Whole true), an IOCDMedia for an optical
//           drive ("sr0", or a SCSI device of type 5)
//           -> parent IOBlockStorageDriver (top of the walk)
//
// Each lookup makes fresh objects; an object holds its parent, and goes when
// the last reference to it is released.

#include "iokit/IOKitLib.h"

#include <string>

namespace iokit {

inline constexpr const char* kIOMediaClass = "IOMedia";
inline constexpr const char* kIOCDMediaClass = "IOCDMedia";
inline constexpr const char* kIODVDMediaClass = "IODVDMedia";
inline constexpr const char* kIOBlockStorageDriverClass = "IOBlockStorageDriver";
inline constexpr const char* kIOMediaWholeKey = "Whole";
inline constexpr const char* kIOBSDNameKey = "BSD Name";

// Tests: the folder of block devices read instead of /sys/class/block
// (empty: the default).
void IOMediaSetBlockDeviceFolder(const std::string& folder);
// Tests: the number of media objects alive.
long IOMediaLiveObjectCount();

namespace DETAIL {
// The registry calls' media half (for iokit/IOKitLib.cpp).
bool isMediaObject(io_object_t object);
io_service_t mediaMatchingService(CFDictionaryRef matching);
kern_return_t mediaRetain(io_object_t object);
kern_return_t mediaRelease(io_object_t object);
kern_return_t mediaParent(io_object_t object, io_registry_entry_t* parent);
bool mediaConformsTo(io_object_t object, const char* className);
kern_return_t mediaCopyProperties(io_object_t object, CFMutableDictionaryRef* properties);
} // namespace DETAIL

} // namespace iokit
