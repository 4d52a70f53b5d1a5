#pragma once
// sysctlbyname over Linux's /proc, /sys and sysconf, for the read-only
// settings the libraries ask for:
//   "hw.physicalcpu", "hw.logicalcpu", "machdep.cpu.core_count" (int32),
//   "machdep.cpu.brand_string" (text), "hw.cpufrequency_max" (int64, Hz).
// Any other name fails with ENOENT; writing fails with EPERM.
//
// Test face: setTestValue/setTestAbsent fix the answer for a name in place of
// the machine's, so that tests see the values they need.

#include <cstddef>
#include <cstdint>
#include <string>

namespace libsystem {

// Copies the value into oldp (when given) and stores its size in *oldlenp.
// With oldp null, only the size is stored. Answers 0, or -1 with errno set
// (ENOENT unknown name, ENOMEM buffer too small, EPERM a new value given,
// EINVAL no length pointer).
int sysctlbyname(const char* name, void* oldp, std::size_t* oldlenp, const void* newp,
                 std::size_t newlen);

namespace sysctl {

// Fixed answers for tests. A number takes the width of the name (int32 or
// int64); a text is answered with its terminating zero. Names that this
// stand-in does not know are refused (false).
bool setTestValue(const std::string& name, std::int64_t value);
bool setTestValue(const std::string& name, const std::string& text);
// The name then fails with ENOENT, as when the machine has no such value.
bool setTestAbsent(const std::string& name);
void clearTestValues();

} // namespace sysctl

namespace DETAIL {

// The processor facts of one /proc/cpuinfo text.
struct CpuInfo {
  int logicalCpus = 0;     // "processor" entries
  int physicalCores = 0;   // distinct ("physical id", "core id") pairs
  int packages = 0;        // distinct "physical id" values
  int coresPerPackage = 0; // "cpu cores" of the first entry
  std::string brand;       // "model name" of the first entry
  double mhz = 0;          // "cpu MHz" of the first entry
};
CpuInfo parseCpuInfo(const std::string& text);

// The machine's facts: /proc/cpuinfo with sysconf's counts where it has none.
CpuInfo machineCpuInfo();

} // namespace DETAIL

} // namespace libsystem
