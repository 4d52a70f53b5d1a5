/*
 * Identifies the processor from CPUID leaves, obtained through a replaceable reader so that the
 * decoding can run on supplied register values. getCPUCaps first sets defaults, then reads the
 * standard and extended leaves, and last applies the rules of the vendor found. Each leaf beyond
 * the basic ones is requested only if the reported maximum covers it, so an absent leaf leaves its
 * defaults in place.
 */
#include <gp/SystemInfo.h>

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace QZ::GP::IA32 {

// On other processors nothing is queried and r is returned as constructed.
Registers cpuid(std::uint32_t leaf, std::uint32_t subleaf) {
  Registers r;
#if defined(__x86_64__) || defined(__i386__)
  __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
#else
  (void)leaf;
  (void)subleaf;
#endif
  return r;
}

namespace {

constexpr bool bit(std::uint32_t value, unsigned n) { return (value >> n) & 1u; }
// Both ends are inclusive: bits(0x906EA, 4, 7) is 0xE. The field must be narrower than 32 bits,
// since the mask is made by a 32-bit shift.
constexpr std::uint32_t bits(std::uint32_t value, unsigned from, unsigned to) {
  return (value >> from) & ((1u << (to - from + 1)) - 1u);
}

void appendRegister(std::string& text, std::uint32_t reg) {
  char four[4];
  std::memcpy(four, &reg, 4); // the bytes in the processor's (little-endian) order
  text.append(four, 4);
}

} // namespace

void getCPUCaps(unsigned& simd, unsigned& features, unsigned& coresPerPackage,
                unsigned& unitsPerCore, unsigned& vendor, unsigned& type, unsigned& family,
                unsigned& model, unsigned& stepping, std::string& name, CpuidReader reader) {
  if (!reader) reader = &cpuid;
  simd = 0;
  features = 0;
  unitsPerCore = 1;
  coresPerPackage = 1;
  vendor = SystemInfo::eVendorUnknown;
  type = SystemInfo::eTypeUnknown;
  family = model = stepping = 0;

  // Leaf 0: the highest standard leaf and the vendor text.
  const Registers leaf0 = reader(0, 0);
  const std::uint32_t maxLeaf = leaf0.eax;
  std::string vendorText;
  // The vendor text is spread in the order EBX, EDX, ECX: "Genu", "ineI", "ntel".
  appendRegister(vendorText, leaf0.ebx);
  appendRegister(vendorText, leaf0.edx);
  appendRegister(vendorText, leaf0.ecx);

  // Declared outside the block because the Intel branch reads it again.
  Registers leaf1;
  if (maxLeaf >= 1) {
    leaf1 = reader(1, 0);
    // Takes the base fields only: a signature of 0x906EA gives family 6, model 14, stepping 10.
    family = bits(leaf1.eax, 8, 11);
    model = bits(leaf1.eax, 4, 7);
    stepping = bits(leaf1.eax, 0, 3);
    if (bit(leaf1.edx, 23)) simd |= SystemInfo::eSIMD_MMX;
    if (bit(leaf1.edx, 25)) simd |= SystemInfo::eSIMD_SSE;
    if (bit(leaf1.edx, 26)) simd |= SystemInfo::eSIMD_SSE2;
    if (bit(leaf1.ecx, 0)) simd |= SystemInfo::eSIMD_SSE3;
    if (bit(leaf1.ecx, 9)) simd |= SystemInfo::eSIMD_SSSE3;
    if (bit(leaf1.ecx, 19)) simd |= SystemInfo::eSIMD_SSE41;
    if (bit(leaf1.ecx, 20)) simd |= SystemInfo::eSIMD_SSE42;
    if (bit(leaf1.ecx, 28)) simd |= SystemInfo::eSIMD_AVX;
    if (bit(leaf1.ecx, 13)) features |= SystemInfo::eFeatureCmpXchg16B;
  }

  // Extended leaves: long mode, no-execute and the brand text.
  const std::uint32_t maxExtLeaf = reader(0x80000000u, 0).eax;
  Registers ext1;
  const bool haveExt1 = maxExtLeaf >= 0x80000001u;
  if (haveExt1) {
    ext1 = reader(0x80000001u, 0);
    if (bit(ext1.edx, 29)) features |= SystemInfo::eFeatureLongMode;
    if (bit(ext1.edx, 20)) features |= SystemInfo::eFeatureNoExecute;
  }
  std::string brand;
  // Three leaves of four registers give up to 48 bytes of brand text.
  for (std::uint32_t leaf = 0x80000002u; leaf <= 0x80000004u && leaf <= maxExtLeaf; ++leaf) {
    const Registers r = reader(leaf, 0);
    appendRegister(brand, r.eax);
    appendRegister(brand, r.ebx);
    appendRegister(brand, r.ecx);
    appendRegister(brand, r.edx);
  }
  // Taken before the cut at the first zero byte, so a brand made up of zeros yields an empty name,
  // not the placeholder.
  const bool haveBrand = !brand.empty();
  brand = brand.substr(0, brand.find('\0'));

  if (vendorText == "GenuineIntel") {
    vendor = SystemInfo::eVendorIntel;
    if (family == 15) type = SystemInfo::eTypeIntelNetBurst;
    else if (family == 6) type = model < 13 ? SystemInfo::eTypeIntelP6 : SystemInfo::eTypeIntelCore;
    // Without this flag both counts stay at 1.
    if (bit(leaf1.edx, 28)) {
      const unsigned logicalPerPackage = bits(leaf1.ebx, 16, 23);
      // A core has at least one unit, whatever a virtual machine reports.
      unitsPerCore = logicalPerPackage > 0 ? logicalPerPackage : 1;
      if (maxLeaf >= 4) {
        // The field holds the count less one: 7 means 8 cores. With 16 logical processors per
        // package that gives 16 / 8 = 2 units per core.
        coresPerPackage = bits(reader(4, 0).eax, 26, 31) + 1;
        if (coresPerPackage > 1) features |= SystemInfo::eFeatureSeveralCoresPerPackage;
        unitsPerCore = logicalPerPackage / coresPerPackage;
        // The division gives 0 when more cores than logical processors are reported.
        if (unitsPerCore < 1) unitsPerCore = 1;
        if (unitsPerCore > 1) features |= SystemInfo::eFeatureSeveralUnitsPerCore;
      }
    }
  } else if (vendorText == "AuthenticAMD") {
    vendor = SystemInfo::eVendorAMD;
    if (family == 6) type = SystemInfo::eTypeAMDFamily6;
    else if (family == 15) type = SystemInfo::eTypeAMDFamily15;
    if (haveExt1) {
      if (bit(ext1.ecx, 6)) simd |= SystemInfo::eSIMD_SSE4a;
      if (bit(ext1.edx, 30)) simd |= SystemInfo::eSIMD_3DNowExt;
    }
    if (maxExtLeaf >= 0x80000008u) {
      const std::uint32_t ecx = reader(0x80000008u, 0).ecx;
      const unsigned apicIdBits = bits(ecx, 12, 15);
      // A nonzero ID width takes precedence and gives a power of two, so 4 means 16; otherwise the
      // low byte holds the count less one, so 7 means 8.
      coresPerPackage = apicIdBits != 0 ? (1u << apicIdBits) : bits(ecx, 0, 7) + 1;
      if (coresPerPackage != 1) features |= SystemInfo::eFeatureSeveralCoresPerPackage;
    }
  } else if (vendorText == "CyrixInstead") {
    vendor = SystemInfo::eVendorCyrix;
  } else if (vendorText == "GenuineTMx86") {
    vendor = SystemInfo::eVendorTransmeta;
  } else if (vendorText == "VirtualApple") {
    vendor = SystemInfo::eVendorVirtualApple;
  }

  if (!haveBrand) {
    name = "<Unkown>";
  } else {
    // Some processors pad the brand with leading blanks; trailing ones are kept here.
    const auto first = brand.find_first_not_of(' ');
    name = first == std::string::npos ? std::string() : brand.substr(first);
  }
}

} // namespace QZ::GP::IA32
