/*
 * Answers the Mach query for basic host facts from sysconf and the parsed CPU information. The
 * arguments are checked first, then a zeroed local record is filled and copied out whole, so a
 * refused call leaves the caller's buffer and count untouched.
 */
#include "libsystem/MachHost.h"

#include "libsystem/Sysctl.h"

#include <algorithm>
#include <cstring>
#include <unistd.h>

namespace libsystem {

namespace {
constexpr host_t kThisHost = 1;
}

host_t mach_host_self() { return kThisHost; }

kern_return_t host_info(host_t host, host_flavor_t flavor, host_info_t info,
                        mach_msg_type_number_t* count) {
  if (host != kThisHost || flavor != HOST_BASIC_INFO || !info || !count)
    return KERN_INVALID_ARGUMENT;
  if (*count < HOST_BASIC_INFO_COUNT) return KERN_FAILURE;

  const DETAIL::CpuInfo cpu = DETAIL::machineCpuInfo();
  const long configured = ::sysconf(_SC_NPROCESSORS_CONF);
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  const std::uint64_t memory =
      pages > 0 && pageSize > 0 ? std::uint64_t(pages) * std::uint64_t(pageSize) : 0;

  host_basic_info basic{};
  basic.max_cpus = configured > 0 ? static_cast<integer_t>(configured) : cpu.logicalCpus;
  basic.avail_cpus = cpu.logicalCpus;
  // The field has 32 bits and saturates: a 16 GiB machine gives 0x80000000 here and its full size
  // in max_mem.
  basic.memory_size = static_cast<natural_t>(std::min<std::uint64_t>(memory, 0x80000000u));
#if defined(__x86_64__)
  basic.cpu_type = CPU_TYPE_X86_64;
#elif defined(__aarch64__)
  basic.cpu_type = CPU_TYPE_ARM64;
#else
  basic.cpu_type = 0;
#endif
  basic.physical_cpu = cpu.physicalCores;
  basic.physical_cpu_max = cpu.physicalCores;
  basic.logical_cpu = cpu.logicalCpus;
  basic.logical_cpu_max = std::max(basic.max_cpus, cpu.logicalCpus);
  basic.max_mem = memory;

  // The caller's buffer is only typed as integer_t, while max_mem needs stricter alignment, hence
  // a bytewise copy.
  std::memcpy(info, &basic, sizeof basic);
  *count = HOST_BASIC_INFO_COUNT;
  return KERN_SUCCESS;
}

} // namespace libsystem
