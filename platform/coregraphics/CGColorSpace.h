#pragma once
// CoreGraphics stand-in: colour spaces (reference counted; one RGB model) and
// the displays' ids.

#include "corefoundation/CFBase.h"

#include <cstdint>

namespace coregraphics {

struct CGColorSpace;
using CGColorSpaceRef = CGColorSpace*;
using CGDirectDisplayID = std::uint32_t;

inline constexpr const char* kCGColorSpaceGenericRGB = "kCGColorSpaceGenericRGB";
inline constexpr const char* kCGColorSpaceSRGB = "kCGColorSpaceSRGB";

CGColorSpaceRef CGColorSpaceCreateDeviceRGB();
// Null for a name this stand-in does not know.
CGColorSpaceRef CGColorSpaceCreateWithName(const char* name);
CGColorSpaceRef CGColorSpaceRetain(CGColorSpaceRef space);
void CGColorSpaceRelease(CGColorSpaceRef space);
const char* CGColorSpaceGetName(CGColorSpaceRef space);
// Live colour spaces, for leak checks in tests.
long CGColorSpaceLiveCount();

CGDirectDisplayID CGMainDisplayID();
CGColorSpaceRef CGDisplayCopyColorSpace(CGDirectDisplayID display);

} // namespace coregraphics
