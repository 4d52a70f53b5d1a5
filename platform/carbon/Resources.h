#pragma once
// Carbon stand-in: the Resource Manager, serving the resources linked into an
// application bundle.
//
// Linked resources are files below the bundle's resources folder, one folder
// per four-character resource type:
//
//   X.app/Contents/Resources/<TYPE>/<id>      by number (decimal, "-5" for -5)
//   X.app/Contents/Resources/<TYPE>/<name>    by name; "/" in a name stands
//                                             for sub-folders
//
// <TYPE> is the type's four characters, first character first ("TTFd",
// "PICT"), trailing zero bytes left out. A type holding "/" or an inner zero
// byte, and a name with an empty, "." or ".." part, name no resource. A file
// named by digits serves both the number and the name.
//
// A resource map opened for a bundle becomes the current map of the calling
// thread; Get1Resource and Get1NamedResource look in the current map only.
// Each thread has its own chain of open maps, so threads that read resources
// at the same time do not see each other's maps. Resource handles belong to
// their map until detached; closing the map disposes of those not detached.

#include "carbon/MacMemory.h"

#include <corefoundation/CFBundle.h>

namespace carbon {

using FourCharCode = std::uint32_t;
using ResType = FourCharCode;
using ResID = std::int16_t;
using ResFileRefNum = std::int16_t;
using ConstStr255Param = const unsigned char*; // length byte, then the characters

inline constexpr OSErr resNotFound = -192;
inline constexpr OSErr resFNotFound = -193;

// On macOS these two are CoreFoundation calls; here they open the bundle's
// linked resources as a resource map. -1 when the bundle has no resources
// folder.
ResFileRefNum CFBundleOpenBundleResourceMap(corefoundation::CFBundleRef bundle);
void CFBundleCloseBundleResourceMap(corefoundation::CFBundleRef bundle, ResFileRefNum refNum);

ResFileRefNum CurResFile();
void UseResFile(ResFileRefNum refNum);
void CloseResFile(ResFileRefNum refNum);

// The resource of the current map, or null (ResError resNotFound).
Handle Get1Resource(ResType type, ResID id);
Handle Get1NamedResource(ResType type, ConstStr255Param name);
// The handle leaves its map and becomes the caller's (DisposeHandle).
void DetachResource(Handle theResource);
void ReleaseResource(Handle theResource);
// The result of the last resource call of this thread.
OSErr ResError();

} // namespace carbon
