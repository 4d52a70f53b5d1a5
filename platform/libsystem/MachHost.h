#pragma once
// host_info(HOST_BASIC_INFO) over Linux's sysconf and /proc/cpuinfo.

#include "libsystem/Clock.h" // kern_return_t, KERN_SUCCESS

#include <cstdint>

namespace libsystem {

using integer_t = int;
using natural_t = unsigned int;
using host_t = natural_t;
using host_flavor_t = integer_t;
using host_info_t = integer_t*;
using mach_msg_type_number_t = natural_t;
using cpu_type_t = integer_t;
using cpu_subtype_t = integer_t;
using cpu_threadtype_t = integer_t;

constexpr kern_return_t KERN_INVALID_ARGUMENT = 4;
constexpr kern_return_t KERN_FAILURE = 5;

constexpr host_flavor_t HOST_BASIC_INFO = 1;

constexpr cpu_type_t CPU_TYPE_X86_64 = 0x01000007;
constexpr cpu_type_t CPU_TYPE_ARM64 = 0x0100000C;

struct host_basic_info {
  integer_t max_cpus;        // processors configured
  integer_t avail_cpus;      // processors online
  natural_t memory_size;     // bytes of memory, capped at 2 GiB
  cpu_type_t cpu_type;
  cpu_subtype_t cpu_subtype;
  cpu_threadtype_t cpu_threadtype;
  integer_t physical_cpu;     // physical cores online
  integer_t physical_cpu_max; // physical cores
  integer_t logical_cpu;      // logical processors online
  integer_t logical_cpu_max;  // logical processors
  std::uint64_t max_mem;      // bytes of memory
};
using host_basic_info_data_t = host_basic_info;
using host_basic_info_t = host_basic_info*;
constexpr mach_msg_type_number_t HOST_BASIC_INFO_COUNT =
    sizeof(host_basic_info) / sizeof(integer_t);

host_t mach_host_self();

// *count is the room in integer_t units on entry and the amount filled on
// return. Unknown hosts or flavours give KERN_INVALID_ARGUMENT, too little
// room KERN_FAILURE.
kern_return_t host_info(host_t host, host_flavor_t flavor, host_info_t info,
                        mach_msg_type_number_t* count);

} // namespace libsystem
