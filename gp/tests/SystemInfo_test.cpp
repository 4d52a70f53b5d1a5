/*
 * Checks processor identification, the language mapping and the system facts gathered at start.
 * The identification tests fill a table of recorded leaves and decode it through a replacement
 * reader, so their results don't depend on the machine; one x86 test uses the real instruction.
 * The settings tests plant values in the sysctl layer, call retrieveCPUInfo() to load them and
 * only then read the getters or run init(). Planted values and environment variables are
 * process-wide, so they are undone after each test.
 */
#include <gp/SystemInfo.h>

#include <libsystem/Sysctl.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <sys/utsname.h>
#include <unistd.h>

using QZ::GP::SystemInfo;
using QZ::GP::SystemInfo2;
namespace IA32 = QZ::GP::IA32;

// Only the first two letters count, and in lower case: "it" and "it_IT" give 6, but "EN" gives 5.
// Null, empty and one-letter texts also end at 5, the same code as "pt_BR".
TEST(SystemLanguage, FromTheFirstTwoLetters) {
  const std::pair<const char*, int> cases[] = {
      {"en_US", 0}, {"fr", 1},  {"de_DE.UTF-8", 2}, {"ja_JP", 3}, {"es-419", 4},
      {"it_IT", 6}, {"it", 6},  {"pt_BR", 5},       {"", 5},      {"e", 5},
      {"EN", 5},    {nullptr, 5}};
  for (const auto& [text, code] : cases)
    EXPECT_EQ(QZ::GP::convertMacLocaleToSystemLanguage(text), code) << (text ? text : "null");
}

// ---------------------------------------------------------------------------
// Processor identification over recorded leaves

namespace {

// Shared by record(), the tests and recorded(). It has to be filled before decode() runs.
std::map<std::uint32_t, IA32::Registers> s_leaves;

// Ignores the subleaf and answers a leaf that was not recorded with zero registers, so a test
// lists only the leaves it cares about.
IA32::Registers recorded(std::uint32_t leaf, std::uint32_t) {
  auto it = s_leaves.find(leaf);
  return it == s_leaves.end() ? IA32::Registers{} : it->second;
}

// Packs four characters into a register value in the machine's own byte order, without needing
// aligned text. At least four bytes must be readable at s.
std::uint32_t four(const char* s) {
  std::uint32_t v = 0;
  std::memcpy(&v, s, 4);
  return v;
}

// Leaf 0 with the vendor text; brand leaves from a text of up to 48 bytes.
void record(std::uint32_t maxLeaf, const char* vendor, std::uint32_t maxExt,
            std::optional<std::string> brand = std::nullopt) {
  // Drops the leaves of the previous case. For this reason tests call record() first and add their
  // own leaves afterwards.
  s_leaves.clear();
  // Registers are listed as eax, ebx, ecx, edx, but the vendor text runs through ebx, edx, ecx.
  // "GenuineIntel" is stored as "Genu", "ntel", "ineI", hence the offsets 0, 8, 4.
  s_leaves[0] = {maxLeaf, four(vendor), four(vendor + 8), four(vendor + 4)};
  s_leaves[0x80000000u] = {maxExt, 0, 0, 0};
  if (brand) {
    // Zero-filled, so a shorter text is followed by zero bytes; one of the full 48 bytes has no
    // terminator.
    char text[48] = {};
    std::memcpy(text, brand->data(), std::min<std::size_t>(brand->size(), 48));
    for (int i = 0; i < 3; ++i)
      s_leaves[0x80000002u + i] = {four(text + 16 * i), four(text + 16 * i + 4),
                                   four(text + 16 * i + 8), four(text + 16 * i + 12)};
  }
}

// Holds the output arguments of getCPUCaps, so that a test can name the values it checks.
struct Caps {
  unsigned simd, features, coresPerPackage, unitsPerCore, vendor, type, family, model, stepping;
  std::string name;
};

Caps decode() {
  Caps c{};
  // Passing recorded() as the last argument makes the decoding read s_leaves instead of the
  // processor.
  IA32::getCPUCaps(c.simd, c.features, c.coresPerPackage, c.unitsPerCore, c.vendor, c.type,
                   c.family, c.model, c.stepping, c.name, &recorded);
  return c;
}

// The value of bit n; n must be below 32.
constexpr std::uint32_t bitv(unsigned n) { return 1u << n; }

} // namespace

TEST(ProcessorCaps, IntelWithThreadsAndCores) {
  record(4, "GenuineIntel", 0x80000008u, std::string("   Intel(R) Core(TM) i7 CPU"));
  // family 6, model 15, stepping 2; 8 logical processors per package.
  s_leaves[1] = {0x000006F2u, 8u << 16,
                 bitv(0) | bitv(9) | bitv(13) | bitv(19) | bitv(20) | bitv(28),
                 bitv(23) | bitv(25) | bitv(26) | bitv(28)};
  // Bits 26 and up hold the number of cores minus one, so 3 means 4. With the 8 logical processors
  // from leaf 1, that gives 8 / 4 = 2 units per core.
  s_leaves[4] = {3u << 26, 0, 0, 0}; // 4 cores per package
  // Sets ecx bit 6 and edx bit 30 as well, which add 0x40 and 0x4 to the simd mask for AMD. Here
  // they must leave no trace.
  s_leaves[0x80000001u] = {0, 0, bitv(6), bitv(20) | bitv(29) | bitv(30)};
  const Caps c = decode();
  EXPECT_EQ(c.vendor, SystemInfo::eVendorIntel);
  EXPECT_EQ(c.type, SystemInfo::eTypeIntelCore);
  EXPECT_EQ(c.family, 6u);
  EXPECT_EQ(c.model, 15u);
  EXPECT_EQ(c.stepping, 2u);
  EXPECT_EQ(c.simd, 0x1u | 0x2 | 0x8 | 0x10 | 0x20 | 0x80 | 0x100 | 0x200)
      << "no AMD-only bits for Intel";
  EXPECT_EQ(c.features, 0x1u | 0x2 | 0x4 | 0x8 | 0x10);
  EXPECT_EQ(c.coresPerPackage, 4u);
  EXPECT_EQ(c.unitsPerCore, 2u);
  // The three leading blanks of the recorded brand are gone.
  EXPECT_EQ(c.name, "Intel(R) Core(TM) i7 CPU");
}

// Family is in bits 8 to 11 and model in bits 4 to 7. 0x6C1 is family 6, model 12 and still P6,
// while 0x6D1 is model 13 and counts as Core. 0xF29 is family 15, and family 5 has no type of its
// own.
TEST(ProcessorCaps, IntelTypesByFamilyAndModel) {
  const std::pair<std::uint32_t, unsigned> cases[] = {
      {0x00000F29u, SystemInfo::eTypeIntelNetBurst},
      {0x000006C1u, SystemInfo::eTypeIntelP6},
      {0x000006D1u, SystemInfo::eTypeIntelCore},
      {0x00000501u, SystemInfo::eTypeUnknown}};
  for (const auto& [eax, type] : cases) {
    record(1, "GenuineIntel", 0x80000000u);
    s_leaves[1] = {eax, 0, 0, 0};
    EXPECT_EQ(decode().type, type) << std::hex << eax;
  }
}

TEST(ProcessorCaps, IntelThreadsWithoutALogicalCountKeepOneUnit) {
  // Some virtual machines set the thread flag but report no logical count.
  record(1, "GenuineIntel", 0x80000000u);
  // Bit 28 announces threads, but the logical count in ebx is 0. Taken literally, that would give
  // zero units per core.
  s_leaves[1] = {0x000006F2u, 0, 0, bitv(28)};
  EXPECT_EQ(decode().unitsPerCore, 1u);
  record(4, "GenuineIntel", 0x80000000u);
  s_leaves[1] = {0x000006F2u, 0, 0, bitv(28)};
  // Two cores with a logical count of 0: dividing gives 0, so the result has to be held at 1 and
  // the flag for several units must stay off.
  s_leaves[4] = {1u << 26, 0, 0, 0};
  const Caps c = decode();
  EXPECT_EQ(c.coresPerPackage, 2u);
  EXPECT_EQ(c.unitsPerCore, 1u);
  EXPECT_EQ(c.features & SystemInfo::eFeatureSeveralUnitsPerCore, 0u);
}

TEST(ProcessorCaps, AMDCoresFromTheExtendedLeaf) {
  struct Case {
    std::uint32_t ecx8;
    unsigned cores;
    bool multi;
  };
  // If bits 12 to 15 of ecx are set, they are an exponent: 2 gives 1 << 2 = 4 cores. Otherwise the
  // low byte holds the count minus one: 5 gives 6 cores, and 0 gives a single core without the
  // flag.
  const Case cases[] = {{2u << 12, 4, true}, {0x5u, 6, true}, {0, 1, false}};
  for (const Case& k : cases) {
    record(1, "AuthenticAMD", 0x80000008u, std::string("AMD Athlon(tm) 64"));
    s_leaves[1] = {0x00000F48u, 0, 0, bitv(23)};
    s_leaves[0x80000001u] = {0, 0, bitv(6), bitv(30) | bitv(29)};
    s_leaves[0x80000008u] = {0, 0, k.ecx8, 0};
    const Caps c = decode();
    EXPECT_EQ(c.vendor, SystemInfo::eVendorAMD);
    EXPECT_EQ(c.type, SystemInfo::eTypeAMDFamily15);
    EXPECT_EQ(c.simd, 0x1u | 0x4 | 0x40);
    EXPECT_EQ(c.coresPerPackage, k.cores);
    EXPECT_EQ((c.features & SystemInfo::eFeatureSeveralCoresPerPackage) != 0, k.multi);
    EXPECT_EQ(c.features & SystemInfo::eFeatureLongMode, SystemInfo::eFeatureLongMode);
    EXPECT_EQ(c.name, "AMD Athlon(tm) 64");
  }
}

TEST(ProcessorCaps, OtherVendorsAndBrandTexts) {
  struct Case {
    const char* vendor;
    unsigned code;
    std::uint32_t maxExt;
    std::optional<std::string> brand;
    std::string name;
  };
  // The highest extended leaf limits how much of the brand is read. With 0x80000000 there is none
  // and the placeholder name appears, spelled exactly as here. Six blanks are a brand that trims
  // to nothing, which is not the same as a missing one. With 0x80000002 only one leaf of 16 bytes
  // may be read, and the last text fills it exactly, with no zero byte to end it.
  const Case cases[] = {
      {"CyrixInstead", SystemInfo::eVendorCyrix, 0x80000000u, std::nullopt, "<Unkown>"},
      {"GenuineTMx86", SystemInfo::eVendorTransmeta, 0x80000004u, std::string("      "), ""},
      {"VirtualApple", SystemInfo::eVendorVirtualApple, 0x80000004u, std::string("Apple M1"),
       "Apple M1"},
      {"SomeoneElse!", SystemInfo::eVendorUnknown, 0x80000002u, std::string("Sixteen bytes ok"),
       "Sixteen bytes ok"},
  };
  for (const Case& k : cases) {
    record(1, k.vendor, k.maxExt, k.brand);
    // Leaf 1 claims threads and a large logical count. For these vendors neither may be used, so
    // both counts stay at 1.
    s_leaves[1] = {0x00000F48u, 0xFFFFFFFFu, 0, bitv(28)};
    const Caps c = decode();
    EXPECT_EQ(c.vendor, k.code) << k.vendor;
    EXPECT_EQ(c.type, SystemInfo::eTypeUnknown) << k.vendor;
    EXPECT_EQ(c.coresPerPackage, 1u) << k.vendor;
    EXPECT_EQ(c.unitsPerCore, 1u) << k.vendor;
    EXPECT_EQ(c.name, k.name) << k.vendor;
  }
}

#if defined(__x86_64__) || defined(__i386__)
TEST(ProcessorCaps, TheRealInstructionNamesThisMachinesVendor) {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line, vendor;
  while (std::getline(cpuinfo, line))
    if (line.rfind("vendor_id", 0) == 0) {
      // Skips the colon and the blank after it.
      vendor = line.substr(line.find(':') + 2);
      break;
    }
  const IA32::Registers leaf0 = IA32::cpuid(0, 0);
  std::string text(12, '\0');
  // Puts the registers together in the order ebx, edx, ecx, the reverse of what record() does.
  std::memcpy(&text[0], &leaf0.ebx, 4);
  std::memcpy(&text[4], &leaf0.edx, 4);
  std::memcpy(&text[8], &leaf0.ecx, 4);
  EXPECT_GE(leaf0.eax, 1u);
  // The file may be missing or have no such line; then there is nothing to compare with.
  if (!vendor.empty()) {
    EXPECT_EQ(text, vendor);
  }
  Caps c{};
  // No reader is passed, so this decodes the machine's own leaves and not s_leaves.
  IA32::getCPUCaps(c.simd, c.features, c.coresPerPackage, c.unitsPerCore, c.vendor, c.type,
                   c.family, c.model, c.stepping, c.name);
  EXPECT_NE(c.simd & SystemInfo::eSIMD_SSE2, 0u) << "every x86-64 processor has SSE2";
  EXPECT_NE(c.features & SystemInfo::eFeatureLongMode, 0u);
}
#endif

// ---------------------------------------------------------------------------
// System settings and the gathered facts

namespace {

class SystemSettings : public ::testing::Test {
protected:
  void TearDown() override {
    // Must come before the retrieval. SystemInfo2 keeps what it last read, so loading first would
    // carry the planted values into later tests.
    libsystem::sysctl::clearTestValues();
    SystemInfo2::retrieveCPUInfo(); // back to the machine's values
  }
  // Plants the values only; a test sees them after the next retrieveCPUInfo(). A null brand marks
  // the setting as absent, which differs from a blank one.
  static void settings(std::int64_t physical, std::int64_t logical, std::int64_t perPackage,
                       const char* brand) {
    libsystem::sysctl::setTestValue("hw.physicalcpu", physical);
    libsystem::sysctl::setTestValue("hw.logicalcpu", logical);
    libsystem::sysctl::setTestValue("machdep.cpu.core_count", perPackage);
    if (brand) libsystem::sysctl::setTestValue("machdep.cpu.brand_string", std::string(brand));
    else libsystem::sysctl::setTestAbsent("machdep.cpu.brand_string");
  }
};

// Sets environment variables for one test and puts them back.
class Environment {
public:
  void set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    // Copies the old value before the change, because setenv or unsetenv may invalidate the
    // pointer from getenv.
    m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~Environment() {
    // Runs backwards so that a name set twice ends with its first saved value, the one from before
    // the test.
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
      if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else ::unsetenv(it->first.c_str());
    }
  }

private:
  // An empty optional means that the variable was not set; it is then removed again, not set to an
  // empty text.
  std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

} // namespace

TEST_F(SystemSettings, CountsNameAndSpeed) {
  struct Case {
    std::int64_t physical, logical, perPackage;
    const char* brand;
    unsigned packs;
    std::string name;
  };
  // Packages are physical cores divided by cores per package, and at least 1: 8 / 4 = 2, while 2 /
  // 4 would be 0 and becomes 1. A count of 0 per package must not be used as a divisor.
  const Case cases[] = {
      {8, 16, 4, "  Brand X  ", 2, "Brand X"},
      {8, 16, 0, "Brand Y", 1, "Brand Y"}, // no count per package: one package
      {2, 2, 4, "     ", 1, ""},           // more per package than there are cores
      {4, 4, 4, nullptr, 1, ""},
  };
  // The setting is in hertz and the getter answers in megahertz: 2,600,000,000 gives 2600.
  libsystem::sysctl::setTestValue("hw.cpufrequency_max", std::int64_t{2'600'000'000});
  for (const Case& c : cases) {
    settings(c.physical, c.logical, c.perPackage, c.brand);
    SystemInfo2::retrieveCPUInfo();
    EXPECT_EQ(SystemInfo2::getNumPhysicalCores(), unsigned(c.physical));
    EXPECT_EQ(SystemInfo2::getNumLogicalCores(), unsigned(c.logical));
    EXPECT_EQ(SystemInfo2::getNumProcessorPacks(), c.packs) << c.perPackage;
    EXPECT_EQ(SystemInfo2::getProcessorName(), c.name);
    EXPECT_EQ(SystemInfo2::getProcessorSpeed(), 2600u);
  }
}

TEST_F(SystemSettings, OperatingSystemVersionAndArchitecture) {
  struct utsname names {};
  ASSERT_EQ(::uname(&names), 0);
  const auto v = SystemInfo2::getOSVersion();
  EXPECT_FALSE(qz::commons::isNull(v));
  // atoi stops at the first dot, so a release such as "6.1.0" yields 6.
  EXPECT_EQ(v.major, unsigned(std::atoi(names.release)));
  EXPECT_EQ(v.build, 0u);
  const std::string machine = names.machine;
  // The expected codes are 2 for x86_64, 4 for aarch64 and 0 for other machines.
  const unsigned isa = machine == "x86_64" ? 2u : (machine == "aarch64" ? 4u : 0u);
  EXPECT_EQ(SystemInfo2::getOSTargetISA(), isa);
}

TEST_F(SystemSettings, InitTakesConsistentSettings) {
  // These numbers agree: 4 cores at 2 per package make 2 packages, and 8 logical processors over 4
  // cores make 2 units per core.
  settings(4, 8, 2, "Settings Brand");
  SystemInfo2::retrieveCPUInfo();
  Environment env;
  // The language comes from the first entry of this list and the locale from LC_ALL. Two different
  // values show that neither getter reads the other's variable.
  env.set("LANGUAGE", "it_IT:en_US");
  env.set("LC_ALL", "de_DE.UTF-8");
  ASSERT_TRUE(SystemInfo::init());
  EXPECT_EQ(SystemInfo::getNumberOfProcessingUnits(), 8u);
  EXPECT_EQ(SystemInfo::getNumberOfCores(), 4u);
  EXPECT_EQ(SystemInfo::getNumberOfPackages(), 2u);
  EXPECT_EQ(SystemInfo::getNumberOfCoresPerPackage(), 2u);
  EXPECT_EQ(SystemInfo::getNumberOfUnitsPerCore(), 2u);
  EXPECT_EQ(SystemInfo::getProcessorName(), "Settings Brand");
  EXPECT_EQ(SystemInfo::getOSType(), SystemInfo::eOSMacOS);
  EXPECT_EQ(SystemInfo::getMajorVersion(), SystemInfo2::getOSVersion().major);
  EXPECT_EQ(SystemInfo::getOSLanguage(), QZ::GP::eLanguageItalian);
  EXPECT_EQ(SystemInfo::getOSLocale(), QZ::GP::eLanguageGerman);
  char host[256] = {};
  // Passes one byte less than the array, so the zero-filled last byte ends even a cut name.
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(SystemInfo::getComputerName(), host);
  EXPECT_TRUE(SystemInfo::deInit());
}

TEST_F(SystemSettings, InitFallsBackToTheHostWhenSettingsDisagree) {
  // With these values init() must reject the planted counts and the planted name together.
  settings(8, 4, 8, "Settings Brand"); // fewer logical processors than cores
  SystemInfo2::retrieveCPUInfo();
  Environment env;
  // A null value unsets the variable, so settings of the user who runs the test cannot decide the
  // result.
  env.set("LANGUAGE", nullptr);
  env.set("LC_ALL", "C.UTF-8"); // outranks LANG: the user chose the C locale
  env.set("LC_MESSAGES", nullptr);
  env.set("LC_CTYPE", nullptr);
  env.set("LANG", "de_DE.UTF-8");
  ASSERT_TRUE(SystemInfo::init());
  unsigned logical = 0, physical = 0;
  ASSERT_TRUE(QZ::GP::DETAIL::readHostProcessorCounts(logical, physical));
  EXPECT_EQ(SystemInfo::getNumberOfProcessingUnits(), logical);
  EXPECT_EQ(SystemInfo::getNumberOfCores(), physical);
  // The number of packages depends on the machine, so only the lower bound can be checked.
  EXPECT_GE(SystemInfo::getNumberOfPackages(), 1u);
  EXPECT_NE(SystemInfo::getProcessorName(), "Settings Brand") << "the identification's name stays";
  EXPECT_EQ(SystemInfo::getOSLanguage(), QZ::GP::eLanguageOther);
  EXPECT_EQ(SystemInfo::getOSLocale(), QZ::GP::eLanguageOther);
}
