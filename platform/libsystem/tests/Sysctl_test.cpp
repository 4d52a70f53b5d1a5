/*
 * Tests the answers given under BSD sysctl names and by Mach's host_info() on Linux. The parser is
 * checked on fixed cpuinfo text, the queries against sysconf() or against values planted with
 * setTestValue(). In both interfaces the caller passes the room it has in a length or count that
 * the call also writes back, so the tests set it again before reusing it with another buffer.
 */
#include "libsystem/MachHost.h"
#include "libsystem/Sysctl.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <unistd.h>

using libsystem::sysctlbyname;

namespace {

class Sysctl : public ::testing::Test {
protected:
  // Planted values outlast the test body, so they are cleared here, also when an ASSERT ends the
  // test early; otherwise the next test would not see the machine's own values.
  void TearDown() override { libsystem::sysctl::clearTestValues(); }
};

// Two packages of two cores with two threads each; the first entry's counts.
const char* const kTwoPackages = R"(processor	: 0
vendor_id	: GenuineIntel
model name	:   Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz
cpu MHz		: 2400.000
physical id	: 0
core id		: 0
cpu cores	: 2

processor	: 1
physical id	: 0
core id		: 0
cpu cores	: 2

processor	: 2
physical id	: 0
core id		: 1

processor	: 3
physical id	: 0
core id		: 1

processor	: 4
physical id	: 1
core id		: 0

processor	: 5
physical id	: 1
core id		: 0

processor	: 6
physical id	: 1
core id		: 1

processor	: 7
physical id	: 1
core id		: 1
)";

} // namespace

TEST(CpuInfo, CountsProcessorsCoresAndPackages) {
  const auto info = libsystem::DETAIL::parseCpuInfo(kTwoPackages);
  EXPECT_EQ(info.logicalCpus, 8);
  // Core ids repeat in each package, so cores are counted as distinct pairs of physical id and
  // core id: (0,0), (0,1), (1,0) and (1,1) give 4, where core ids alone would give 2.
  EXPECT_EQ(info.physicalCores, 4);
  EXPECT_EQ(info.packages, 2);
  EXPECT_EQ(info.coresPerPackage, 2);
  EXPECT_EQ(info.brand, "Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz");
  EXPECT_DOUBLE_EQ(info.mhz, 2400.0);

  // Without physical id and core id lines the processors are still counted, but the core count
  // stays 0, meaning unknown.
  const auto bare = libsystem::DETAIL::parseCpuInfo("processor : 0\nBogoMIPS : 50\n\nprocessor : 1\n");
  EXPECT_EQ(bare.logicalCpus, 2);
  EXPECT_EQ(bare.physicalCores, 0) << "no topology given";
  EXPECT_TRUE(bare.brand.empty());
}

TEST_F(Sysctl, AnswersTheMachinesCounts) {
  std::int32_t physical = 0, logical = 0, perPackage = 0;
  std::size_t len = sizeof physical;
  ASSERT_EQ(sysctlbyname("hw.physicalcpu", &physical, &len, nullptr, 0), 0);
  EXPECT_EQ(len, sizeof physical);
  len = sizeof logical;
  ASSERT_EQ(sysctlbyname("hw.logicalcpu", &logical, &len, nullptr, 0), 0);
  len = sizeof perPackage;
  ASSERT_EQ(sysctlbyname("machdep.cpu.core_count", &perPackage, &len, nullptr, 0), 0);
  // The logical count is that of the processors online now, not of those configured.
  EXPECT_EQ(logical, ::sysconf(_SC_NPROCESSORS_ONLN));
  EXPECT_GE(physical, 1);
  EXPECT_LE(physical, logical);
  EXPECT_GE(perPackage, 1);
}

TEST_F(Sysctl, ProbesSizesAndRefusesWhatItCannotDo) {
  std::size_t len = 0;
  libsystem::sysctl::setTestValue("hw.cpufrequency_max", std::int64_t{3'200'000'000});
  // A null buffer asks only for the size: len goes from 0 to 8, and the next call passes that 8 as
  // its room.
  ASSERT_EQ(sysctlbyname("hw.cpufrequency_max", nullptr, &len, nullptr, 0), 0);
  EXPECT_EQ(len, 8u);
  std::uint64_t hz = 0;
  ASSERT_EQ(sysctlbyname("hw.cpufrequency_max", &hz, &len, nullptr, 0), 0);
  EXPECT_EQ(hz, 3'200'000'000u);

  libsystem::sysctl::setTestValue("machdep.cpu.brand_string", std::string("Test CPU"));
  // "Test CPU" needs 9 bytes with its terminator. Four are too few and give ENOMEM; with 512, len
  // comes back as 9, the bytes written.
  char small[4] = {};
  len = sizeof small;
  EXPECT_EQ(sysctlbyname("machdep.cpu.brand_string", small, &len, nullptr, 0), -1);
  EXPECT_EQ(errno, ENOMEM);
  char brand[512] = {};
  len = sizeof brand;
  ASSERT_EQ(sysctlbyname("machdep.cpu.brand_string", brand, &len, nullptr, 0), 0);
  EXPECT_STREQ(brand, "Test CPU");
  EXPECT_EQ(len, 9u);

  std::int32_t v = 0;
  len = sizeof v;
  EXPECT_EQ(sysctlbyname("kern.no.such.name", &v, &len, nullptr, 0), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(sysctlbyname(nullptr, &v, &len, nullptr, 0), -1);
  const std::int32_t newValue = 3;
  // Values are read-only here: passing a new one fails with EPERM even for a known name.
  EXPECT_EQ(sysctlbyname("hw.logicalcpu", nullptr, nullptr, &newValue, sizeof newValue), -1);
  EXPECT_EQ(errno, EPERM);

  // A known name marked absent answers ENOENT, just as an unknown name does, which lets a test
  // play a machine that lacks the value.
  EXPECT_TRUE(libsystem::sysctl::setTestAbsent("machdep.cpu.brand_string"));
  len = sizeof brand;
  EXPECT_EQ(sysctlbyname("machdep.cpu.brand_string", brand, &len, nullptr, 0), -1);
  EXPECT_EQ(errno, ENOENT);
  // Planting is refused for a name that is not known, and for a value of the wrong type, here text
  // for a number.
  EXPECT_FALSE(libsystem::sysctl::setTestValue("kern.no.such.name", std::int64_t{1}));
  EXPECT_FALSE(libsystem::sysctl::setTestValue("hw.logicalcpu", std::string("text")));
}

TEST(HostInfo, BasicInfoMatchesTheMachine) {
  libsystem::host_basic_info_data_t info{};
  libsystem::mach_msg_type_number_t count = libsystem::HOST_BASIC_INFO_COUNT;
  ASSERT_EQ(libsystem::host_info(libsystem::mach_host_self(), libsystem::HOST_BASIC_INFO,
                                 reinterpret_cast<libsystem::host_info_t>(&info), &count),
            libsystem::KERN_SUCCESS);
  EXPECT_EQ(count, libsystem::HOST_BASIC_INFO_COUNT);
  EXPECT_EQ(info.logical_cpu, ::sysconf(_SC_NPROCESSORS_ONLN));
  EXPECT_GE(info.physical_cpu, 1);
  EXPECT_LE(info.physical_cpu, info.logical_cpu);
  EXPECT_GE(info.max_cpus, info.avail_cpus);
  EXPECT_GT(info.max_mem, 0u);

  // One unit less than the structure needs is refused outright, not answered in part.
  count = libsystem::HOST_BASIC_INFO_COUNT - 1;
  EXPECT_EQ(libsystem::host_info(libsystem::mach_host_self(), libsystem::HOST_BASIC_INFO,
                                 reinterpret_cast<libsystem::host_info_t>(&info), &count),
            libsystem::KERN_FAILURE);
  count = libsystem::HOST_BASIC_INFO_COUNT;
  EXPECT_EQ(libsystem::host_info(libsystem::mach_host_self(), 99,
                                 reinterpret_cast<libsystem::host_info_t>(&info), &count),
            libsystem::KERN_INVALID_ARGUMENT);
}
