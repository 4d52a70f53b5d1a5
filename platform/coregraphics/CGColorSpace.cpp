/*
 * Makes named, reference-counted colour spaces and counts how many exist. The create functions and
 * CGDisplayCopyColorSpace go through make, which hands the caller the first reference; the release
 * that drops the last one deletes the object and lowers the live count.
 */
#include "coregraphics/CGColorSpace.h"

#include <atomic>
#include <cstring>
#include <string>

namespace coregraphics {

struct CGColorSpace {
  std::atomic<long> refs{1};
  std::string name;
};

namespace {
std::atomic<long> s_live{0};

CGColorSpaceRef make(const char* name) {
  s_live.fetch_add(1, std::memory_order_relaxed);
  auto* s = new CGColorSpace;
  s->name = name;
  return s;
}
} // namespace

CGColorSpaceRef CGColorSpaceCreateDeviceRGB() { return make("kCGColorSpaceDeviceRGB"); }

CGColorSpaceRef CGColorSpaceCreateWithName(const char* name) {
  // Names are compared by content, and the device RGB name is not accepted here.
  if (!name || (std::strcmp(name, kCGColorSpaceGenericRGB) != 0 && std::strcmp(name, kCGColorSpaceSRGB) != 0))
    return nullptr;
  return make(name);
}

CGColorSpaceRef CGColorSpaceRetain(CGColorSpaceRef space) {
  if (space) space->refs.fetch_add(1, std::memory_order_relaxed);
  return space;
}

void CGColorSpaceRelease(CGColorSpaceRef space) {
  // Acquire-release order makes other threads' earlier use of the object visible before it is
  // deleted.
  if (space && space->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    delete space;
    s_live.fetch_sub(1, std::memory_order_relaxed);
  }
}

// The pointer is valid only while the space lives.
const char* CGColorSpaceGetName(CGColorSpaceRef space) { return space ? space->name.c_str() : nullptr; }

long CGColorSpaceLiveCount() { return s_live.load(std::memory_order_relaxed); }

CGDirectDisplayID CGMainDisplayID() { return 1; }

// Every display here shows sRGB.
CGColorSpaceRef CGDisplayCopyColorSpace(CGDirectDisplayID display) {
  return display == CGMainDisplayID() ? make(kCGColorSpaceSRGB) : nullptr;
}

} // namespace coregraphics
