#pragma once
// Facts about the machine, gathered once when the library starts: the
// processor (vendor, type, family, model, stepping, name, vector instructions
// and features), the numbers of packages, cores and processing units, the
// operating system's type and version, the user's language and locale and
// the computer's name. SystemInfo2 holds the raw values of the system
// settings, each read on first need. The values do not change after init and
// may be read from any thread.

#include <cstdint>
#include <string>

namespace qz::commons {

// A version number of four unsigned parts.
struct version {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned patch = 0;
  unsigned build = 0;
  friend bool operator==(const version&, const version&) = default;
};

// True when all four parts are 0.
inline bool isNull(const version& v) {
  return v.major == 0 && v.minor == 0 && v.patch == 0 && v.build == 0;
}

} // namespace qz::commons

namespace QZ::GP {

// Language codes, from the first two letters of a locale or language id.
enum eOSLanguage {
  eLanguageEnglish = 0,
  eLanguageFrench = 1,
  eLanguageGerman = 2,
  eLanguageJapanese = 3,
  eLanguageSpanish = 4,
  eLanguageOther = 5,
  eLanguageItalian = 6
};

// "en" 0, "fr" 1, "de" 2, "ja" 3, "es" 4, "it" 6, anything else (or none) 5.
eOSLanguage convertMacLocaleToSystemLanguage(const char* text);

namespace IA32 {

struct Registers {
  std::uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};
using CpuidReader = Registers (*)(std::uint32_t leaf, std::uint32_t subleaf);

// The processor identification instruction (all zero on other processors).
Registers cpuid(std::uint32_t leaf, std::uint32_t subleaf);

// Decodes the processor identification; see SystemInfo's enums for the
// codes. The reader stands in for the instruction in tests.
void getCPUCaps(unsigned& simd, unsigned& features, unsigned& coresPerPackage,
                unsigned& unitsPerCore, unsigned& vendor, unsigned& type, unsigned& family,
                unsigned& model, unsigned& stepping, std::string& name,
                CpuidReader reader = &cpuid);

} // namespace IA32

class SystemInfo {
public:
  enum eOSType { eOSUnknown = 0, eOSMacOS = 4 };
  enum eProcessorVendor {
    eVendorUnknown = 0,
    eVendorIntel = 1,      // "GenuineIntel"
    eVendorAMD = 2,        // "AuthenticAMD"
    eVendorCyrix = 5,      // "CyrixInstead"
    eVendorTransmeta = 6,  // "GenuineTMx86"
    eVendorVirtualApple = 7 // "VirtualApple"
  };
  enum eProcessorType {
    eTypeUnknown = 0,
    eTypeIntelP6 = 1,       // family 6, model below 13
    eTypeIntelNetBurst = 2, // family 15
    eTypeIntelCore = 3,     // family 6, model 13 and above
    eTypeAMDFamily6 = 4,
    eTypeAMDFamily15 = 5
  };
  enum eSIMDSupport : unsigned {
    eSIMD_MMX = 0x1,
    eSIMD_SSE = 0x2,
    eSIMD_3DNowExt = 0x4, // AMD only
    eSIMD_SSE2 = 0x8,
    eSIMD_SSE3 = 0x10,
    eSIMD_SSSE3 = 0x20,
    eSIMD_SSE4a = 0x40, // AMD only
    eSIMD_SSE41 = 0x80,
    eSIMD_SSE42 = 0x100,
    eSIMD_AVX = 0x200
  };
  enum eProcessorFeatures : unsigned {
    eFeatureSeveralUnitsPerCore = 0x1,
    eFeatureLongMode = 0x2,
    eFeatureNoExecute = 0x4,
    eFeatureSeveralCoresPerPackage = 0x8,
    eFeatureCmpXchg16B = 0x10
  };

  // Fills every field; always true.
  static bool init();
  // Nothing to undo; true.
  static bool deInit() { return true; }

  static unsigned getOSType() { return s_eOSType; }
  static unsigned getMajorVersion() { return s_uMajorVersion; }
  static unsigned getMinorVersion() { return s_uMinorVersion; }
  static unsigned getMicroVersion() { return s_uMicroVersion; }
  static unsigned getOSLanguage() { return s_eOSLanguage; }
  static unsigned getOSLocale() { return s_eOSLocale; }
  static const std::string& getComputerName() { return s_strComputerName; }
  static unsigned getProcessorVendor() { return s_uProcessorVendor; }
  static unsigned getProcessorType() { return s_uProcessorType; }
  static unsigned getProcessorFamilyCode() { return s_uProcessorFamilyCode; }
  static unsigned getProcessorModelNumber() { return s_uProcessorModelNumber; }
  static unsigned getProcessorRevision() { return s_uProcessorRevision; }
  static const std::string& getProcessorName() { return s_strProcessorName; }
  static unsigned getSIMDSupport() { return s_eSIMDSupport; }
  static unsigned getProcessorFeatures() { return s_eProcessorFeatures; }
  static unsigned getNumberOfProcessingUnits() { return s_uNumberOfProcessingUnits; }
  static unsigned getNumberOfCores() { return s_uNumberOfCores; }
  static unsigned getNumberOfPackages() { return s_uNumberOfPackages; }
  static unsigned getNumberOfCoresPerPackage() { return s_uNumberOfCoresPerPackage; }
  static unsigned getNumberOfUnitsPerCore() { return s_uNumberOfUnitsPerCore; }

private:
  static unsigned s_eOSType;
  static unsigned s_uMajorVersion, s_uMinorVersion, s_uMicroVersion;
  static unsigned s_eOSLanguage, s_eOSLocale;
  static std::string s_strComputerName;
  static unsigned s_uProcessorVendor, s_uProcessorType, s_uProcessorFamilyCode,
      s_uProcessorModelNumber, s_uProcessorRevision;
  static std::string s_strProcessorName;
  static unsigned s_eSIMDSupport, s_eProcessorFeatures;
  static unsigned s_uNumberOfProcessingUnits, s_uNumberOfCores, s_uNumberOfPackages,
      s_uNumberOfCoresPerPackage, s_uNumberOfUnitsPerCore;
};

// The raw values of the system settings.
class SystemInfo2 {
public:
  enum eTargetISA { eISAUnknown = 0, eISAx86_64 = 2, eISAArm64 = 4 };

  // Reads the processor values (again, when called directly).
  static void retrieveCPUInfo();
  // Reads the operating-system version and architecture.
  static void retrieveOSInfo();

  // Each reads the processor values first when they have not been read.
  static unsigned getNumPhysicalCores();
  static unsigned getNumLogicalCores();
  static unsigned getNumProcessorPacks();
  static const std::string& getProcessorName();
  static unsigned getProcessorSpeed(); // MHz
  // Each reads the operating-system values first while the version is null.
  static qz::commons::version getOSVersion();
  static unsigned getOSTargetISA();

private:
  static void ensureCPUInfo() {
    if (!s_calledRetrieveCPUInfo) retrieveCPUInfo();
  }
  static void ensureOSInfo() {
    if (qz::commons::isNull(s_osVersion)) retrieveOSInfo();
  }

  static bool s_calledRetrieveCPUInfo;
  static unsigned s_numPhysicalCores, s_numLogicalCores, s_numProcessorPacks;
  static std::string s_processorName;
  static unsigned s_processorSpeed;
  static qz::commons::version s_osVersion;
  static unsigned s_osTargetISA;
};

namespace DETAIL {

// Platform reads behind SystemInfo (the macOS services or their stand-ins).
// The host's logical and physical processor counts; false when unknown.
bool readHostProcessorCounts(unsigned& logical, unsigned& physical);
// The user's first preferred language id and the current locale's id;
// empty when there is none.
std::string preferredLanguage();
std::string currentLocaleIdentifier();
// The computer's name; empty when there is none.
std::string localizedHostName();

} // namespace DETAIL

} // namespace QZ::GP
