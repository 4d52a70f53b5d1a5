// The system's side of SystemInfo: settings by name, the host's basic
// information, the kernel's version and machine, the user's language and
// locale and the host name.

#include <gp/StringCF.h>
#include <gp/SystemInfo.h>

#include <corefoundation/CFLocale.h>
#include <libsystem/MachHost.h>
#include <libsystem/Sysctl.h>

#include <cstdlib>
#include <string>
#include <sys/utsname.h>
#include <unistd.h>

namespace QZ::GP {

namespace cf = ::corefoundation;

namespace {

// The call sets len to the size it wrote, so a setting of another width is rejected. Failure
// returns 0, which callers cannot tell from a real 0.
std::int32_t readInt32(const char* name) {
  std::int32_t value = 0;
  std::size_t len = sizeof value;
  if (libsystem::sysctlbyname(name, &value, &len, nullptr, 0) != 0 || len != sizeof value) return 0;
  return value;
}

std::int64_t readInt64(const char* name) {
  std::int64_t value = 0;
  std::size_t len = sizeof value;
  if (libsystem::sysctlbyname(name, &value, &len, nullptr, 0) != 0 || len != sizeof value) return 0;
  return value;
}

// Negative values become 0, the same as an unreadable setting.
unsigned nonNegative(std::int64_t v) { return v > 0 ? static_cast<unsigned>(v) : 0u; }

// Strips blanks only, not tabs: two blanks before "Intel" give b = 2 and a length of 6 - 2 + 1 =
// 5. Text of blanks alone gives an empty string.
std::string trimSpaces(const std::string& s) {
  const auto b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// "6.1.0-18-amd64" gives 6, 1, 0.
qz::commons::version parseRelease(const char* release) {
  qz::commons::version v;
  unsigned* parts[] = {&v.major, &v.minor, &v.patch};
  const char* p = release;
  for (unsigned* part : parts) {
    // The digit test keeps strtoul from accepting a sign or leading blanks. Parsing stops at the
    // first part that fails it, and the remaining parts keep their defaults.
    if (*p < '0' || *p > '9') break;
    char* end = nullptr;
    *part = static_cast<unsigned>(std::strtoul(p, &end, 10));
    p = end;
    if (*p != '.') break;
    ++p;
  }
  return v;
}

} // namespace

void SystemInfo2::retrieveCPUInfo() {
  s_calledRetrieveCPUInfo = true;

  s_numPhysicalCores = nonNegative(readInt32("hw.physicalcpu"));
  s_numLogicalCores = nonNegative(readInt32("hw.logicalcpu"));
  const unsigned coresPerPackage = nonNegative(readInt32("machdep.cpu.core_count"));
  // Eight physical cores with 8 per package give 1 package. An unreadable core_count also gives 1,
  // and the next line raises a quotient of 0 to 1.
  s_numProcessorPacks = coresPerPackage >= 1 ? s_numPhysicalCores / coresPerPackage : 1;
  if (s_numProcessorPacks < 1) s_numProcessorPacks = 1;

  char brand[512] = {};
  std::size_t len = sizeof brand;
  if (libsystem::sysctlbyname("machdep.cpu.brand_string", brand, &len, nullptr, 0) == 0) {
    // Guarantees an end for the text even if the setting fills the whole buffer.
    brand[sizeof brand - 1] = '\0';
    s_processorName = trimSpaces(brand);
  } else {
    s_processorName.clear();
  }

  // Converts hertz to megahertz: 2,600,000,000 becomes 2600; an unreadable setting gives 0.
  s_processorSpeed = nonNegative(readInt64("hw.cpufrequency_max") / 1'000'000);
}

void SystemInfo2::retrieveOSInfo() {
  struct utsname names {};
  // On failure both values are reset, so nothing from an earlier call remains.
  if (::uname(&names) != 0) {
    s_osVersion = qz::commons::version{};
    s_osTargetISA = eISAUnknown;
    return;
  }
  s_osVersion = parseRelease(names.release);
  const std::string machine = names.machine;
  if (machine == "x86_64") s_osTargetISA = eISAx86_64;
  else if (machine == "arm64" || machine == "aarch64") s_osTargetISA = eISAArm64;
  else s_osTargetISA = eISAUnknown;
}

namespace DETAIL {

// The outputs are written only on success, so callers must set them beforehand. count passes the
// size of info in as the call expects.
bool readHostProcessorCounts(unsigned& logical, unsigned& physical) {
  libsystem::host_basic_info_data_t info{};
  libsystem::mach_msg_type_number_t count = libsystem::HOST_BASIC_INFO_COUNT;
  if (libsystem::host_info(libsystem::mach_host_self(), libsystem::HOST_BASIC_INFO,
                           reinterpret_cast<libsystem::host_info_t>(&info),
                           &count) != libsystem::KERN_SUCCESS)
    return false;
  logical = nonNegative(info.logical_cpu);
  physical = nonNegative(info.physical_cpu);
  return true;
}

std::string preferredLanguage() {
  cf::CFArrayRef languages = cf::CFLocaleCopyPreferredLanguages();
  std::string first;
  if (cf::CFArrayGetCount(languages) > 0) {
    cf::CFTypeRef value = cf::CFArrayGetValueAtIndex(languages, 0);
    // The array owns the element, so its text is copied into first before the array is released.
    // An empty list or an element that is not a string gives an empty result.
    if (cf::CFGetTypeID(value) == cf::CFStringGetTypeID()) first = StringCF(static_cast<cf::CFStringRef>(value));
  }
  cf::CFRelease(languages);
  return first;
}

std::string currentLocaleIdentifier() {
  cf::CFLocaleRef locale = cf::CFLocaleCopyCurrent();
  // The identifier belongs to the locale and must be copied before the release below.
  std::string id = StringCF(cf::CFLocaleGetIdentifier(locale));
  cf::CFRelease(locale);
  return id;
}

std::string localizedHostName() {
  char name[256] = {};
  // Passing one byte less than the zeroed buffer keeps a terminator even when the name is cut
  // short.
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

} // namespace DETAIL

} // namespace QZ::GP
