/*
 * Fills the static description of the machine that SystemInfo holds. init combines three sources:
 * the host's basic counts, the settings kept by SystemInfo2, and the CPUID identification. The
 * settings win when their counts agree with each other; otherwise the host's counts are combined
 * with the cores per package from CPUID. The order matters, because the topology step overwrites
 * values the identification has just stored. SystemInfo2's getters call their ensure function
 * before returning a stored value.
 */
#include <gp/SystemInfo.h>

#include <cstring>

namespace QZ::GP {

unsigned SystemInfo::s_eOSType = SystemInfo::eOSUnknown;
unsigned SystemInfo::s_uMajorVersion = 0;
unsigned SystemInfo::s_uMinorVersion = 0;
unsigned SystemInfo::s_uMicroVersion = 0;
unsigned SystemInfo::s_eOSLanguage = eLanguageOther;
unsigned SystemInfo::s_eOSLocale = eLanguageOther;
std::string SystemInfo::s_strComputerName;
unsigned SystemInfo::s_uProcessorVendor = 0;
unsigned SystemInfo::s_uProcessorType = 0;
unsigned SystemInfo::s_uProcessorFamilyCode = 0;
unsigned SystemInfo::s_uProcessorModelNumber = 0;
unsigned SystemInfo::s_uProcessorRevision = 0;
std::string SystemInfo::s_strProcessorName;
unsigned SystemInfo::s_eSIMDSupport = 0;
unsigned SystemInfo::s_eProcessorFeatures = 0;
// The counts start at 1, so a machine whose sources give nothing still appears as one package with
// one core and one unit.
unsigned SystemInfo::s_uNumberOfProcessingUnits = 1;
unsigned SystemInfo::s_uNumberOfCores = 1;
unsigned SystemInfo::s_uNumberOfPackages = 1;
unsigned SystemInfo::s_uNumberOfCoresPerPackage = 1;
unsigned SystemInfo::s_uNumberOfUnitsPerCore = 1;

// Only the first two characters count, and case matters: "en-US" and "en_US" both give English,
// "EN" gives eLanguageOther, as does null or a shorter text.
eOSLanguage convertMacLocaleToSystemLanguage(const char* text) {
  if (!text || std::strlen(text) < 2) return eLanguageOther;
  struct Code {
    const char* letters;
    eOSLanguage language;
  };
  static constexpr Code kCodes[] = {{"en", eLanguageEnglish}, {"fr", eLanguageFrench},
                                    {"de", eLanguageGerman},  {"ja", eLanguageJapanese},
                                    {"es", eLanguageSpanish}, {"it", eLanguageItalian}};
  for (const Code& c : kCodes)
    if (std::strncmp(text, c.letters, 2) == 0) return c.language;
  return eLanguageOther;
}

bool SystemInfo::init() {
  // 1. The host's own counts.
  s_uProcessorRevision = 0;
  s_eSIMDSupport = 0;
  // Start at 0 so that a failed host query, which leaves them untouched, reads as unknown in step
  // 2.
  unsigned hostLogical = 0, hostPhysical = 0;
  DETAIL::readHostProcessorCounts(hostLogical, hostPhysical);

  // 2. The system settings when they are consistent, else the host's counts.
  const unsigned packages = SystemInfo2::getNumProcessorPacks();
  const unsigned physical = SystemInfo2::getNumPhysicalCores();
  const unsigned logical = SystemInfo2::getNumLogicalCores();
  // A setting that cannot be read counts as 0, so a missing core count fails this test. Passing it
  // also guarantees nonzero divisors in step 4.
  const bool consistent = packages >= 1 && physical >= packages && logical >= physical;
  if (consistent) {
    s_uNumberOfProcessingUnits = logical;
    s_uNumberOfCores = physical;
  } else {
    // Counts the host cannot give keep their values at load (1).
    if (hostLogical >= 1) s_uNumberOfProcessingUnits = hostLogical;
    if (hostPhysical >= 1) s_uNumberOfCores = hostPhysical;
  }

  // 3. The processor identification.
  unsigned coresPerPackage = 1, unitsPerCore = 1;
  // Runs in both cases, since vendor, type, SIMD and feature bits come from here alone.
  IA32::getCPUCaps(s_eSIMDSupport, s_eProcessorFeatures, coresPerPackage, unitsPerCore,
                   s_uProcessorVendor, s_uProcessorType, s_uProcessorFamilyCode,
                   s_uProcessorModelNumber, s_uProcessorRevision, s_strProcessorName);
  s_uNumberOfCoresPerPackage = coresPerPackage;
  s_uNumberOfUnitsPerCore = unitsPerCore;

  // 4. The topology.
  if (consistent) {
    s_uNumberOfPackages = packages;
    // Replaces the CPUID values from step 3: 1 package, 8 cores and 16 logical processors give 8
    // cores per package and 2 units per core. The processor name is replaced too.
    s_uNumberOfCoresPerPackage = s_uNumberOfCores / packages;
    s_uNumberOfUnitsPerCore = s_uNumberOfProcessingUnits / s_uNumberOfCores;
    s_strProcessorName = SystemInfo2::getProcessorName();
  } else {
    // Uses the core count chosen in step 2: 8 cores with 4 per package give 2 packages.
    const unsigned perPackage = coresPerPackage >= 1 ? coresPerPackage : 1;
    // A machine has at least one package, even when the identification
    // claims more cores per package than the host has.
    s_uNumberOfPackages = s_uNumberOfCores / perPackage >= 1 ? s_uNumberOfCores / perPackage : 1;
  }

  // 5. The operating system.
  s_eOSType = eOSMacOS;
  const qz::commons::version v = SystemInfo2::getOSVersion();
  s_uMajorVersion = v.major;
  s_uMinorVersion = v.minor;
  s_uMicroVersion = v.patch;

  // 6. Language and locale.
  s_eOSLanguage = eLanguageOther;
  const std::string language = DETAIL::preferredLanguage();
  // With no preferred language the value stays eLanguageOther, set just above.
  if (!language.empty()) s_eOSLanguage = convertMacLocaleToSystemLanguage(language.c_str());
  s_eOSLocale = convertMacLocaleToSystemLanguage(DETAIL::currentLocaleIdentifier().c_str());

  // 7. The computer's name.
  const std::string host = DETAIL::localizedHostName();
  // A failed lookup keeps the name stored before.
  if (!host.empty()) s_strComputerName = host;
  return true;
}

bool SystemInfo2::s_calledRetrieveCPUInfo = false;
unsigned SystemInfo2::s_numPhysicalCores = 0;
unsigned SystemInfo2::s_numLogicalCores = 0;
unsigned SystemInfo2::s_numProcessorPacks = 0;
std::string SystemInfo2::s_processorName;
unsigned SystemInfo2::s_processorSpeed = 0;
qz::commons::version SystemInfo2::s_osVersion;
unsigned SystemInfo2::s_osTargetISA = SystemInfo2::eISAUnknown;

unsigned SystemInfo2::getNumPhysicalCores() {
  ensureCPUInfo();
  return s_numPhysicalCores;
}
unsigned SystemInfo2::getNumLogicalCores() {
  ensureCPUInfo();
  return s_numLogicalCores;
}
unsigned SystemInfo2::getNumProcessorPacks() {
  ensureCPUInfo();
  return s_numProcessorPacks;
}
const std::string& SystemInfo2::getProcessorName() {
  ensureCPUInfo();
  return s_processorName;
}
unsigned SystemInfo2::getProcessorSpeed() {
  ensureCPUInfo();
  return s_processorSpeed;
}
qz::commons::version SystemInfo2::getOSVersion() {
  ensureOSInfo();
  return s_osVersion;
}
unsigned SystemInfo2::getOSTargetISA() {
  ensureOSInfo();
  return s_osTargetISA;
}

} // namespace QZ::GP
