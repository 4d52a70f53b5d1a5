/*
 * Checks number conversion between types and a dictionary that compares keys by value and holds
 * references to its values. The dictionary test releases its own references right after storing,
 * so the later lookups work only if the container keeps the objects alive.
 */
#include "corefoundation/CFDictionary.h"
#include "corefoundation/CFNumber.h"
#include "corefoundation/CFString.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace corefoundation;

TEST(CFNumberStandIn, ConvertsAndReportsLoss) {
  std::int32_t v = 0x1234ABCD;
  CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt32Type, &v);
  std::int16_t s = 0;
  EXPECT_FALSE(CFNumberGetValue(n, kCFNumberSInt16Type, &s)); // lossy, still stored
  // The low 16 bits survive: 0x1234ABCD is cut to 0xABCD.
  EXPECT_EQ(static_cast<std::uint16_t>(s), 0xABCD);
  std::int64_t l = 0;
  EXPECT_TRUE(CFNumberGetValue(n, kCFNumberSInt64Type, &l));
  EXPECT_EQ(l, 0x1234ABCD);
  EXPECT_EQ(CFGetTypeID(n), CFNumberGetTypeID());
  EXPECT_FALSE(CFNumberIsFloatType(n));
  double d = 2.5;
  CFNumberRef f = CFNumberCreate(nullptr, kCFNumberDoubleType, &d);
  std::int32_t i = 0;
  EXPECT_FALSE(CFNumberGetValue(f, kCFNumberSInt32Type, &i));
  // The fraction is cut, not rounded up: 2.5 is stored as 2, although the call answers false.
  EXPECT_EQ(i, 2);
  EXPECT_EQ(CFNumberCreate(nullptr, 99, &v), nullptr);
  CFRelease(n);
  CFRelease(f);
}

TEST(CFDictionaryStandIn, KeysCompareByValueAndValuesAreRetained) {
  long before = CFLiveObjectCount();
  CFMutableDictionaryRef d =
      CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  CFStringRef key = CFStringCreateWithCString(nullptr, "idVendor", kCFStringEncodingUTF8);
  std::int32_t v = 42;
  CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt32Type, &v);
  CFDictionarySetValue(d, key, n);
  // One reference from CFNumberCreate and one from the dictionary.
  EXPECT_EQ(CFGetRetainCount(n), 2);
  CFRelease(key);
  CFRelease(n);
  // A different string object with the same characters finds the entry.
  const void* got = nullptr;
  EXPECT_TRUE(CFDictionaryGetValueIfPresent(d, CFSTR("idVendor"), &got));
  // The same pointer, still alive through the dictionary's reference alone.
  EXPECT_EQ(got, n);
  EXPECT_EQ(CFDictionaryGetCount(d), 1);
  CFDictionaryAddValue(d, CFSTR("idVendor"), CFSTR("other")); // present: not replaced
  EXPECT_EQ(CFDictionaryGetValue(d, CFSTR("idVendor")), n);
  CFDictionarySetValue(d, CFSTR("idVendor"), CFSTR("other"));
  EXPECT_EQ(CFDictionaryGetValue(d, CFSTR("idVendor")), CFSTR("other"));
  // The copy has its own entries, so the removal that follows leaves its count at 1.
  CFMutableDictionaryRef copy = CFDictionaryCreateMutableCopy(nullptr, 0, d);
  CFDictionaryRemoveValue(d, CFSTR("idVendor"));
  EXPECT_EQ(CFDictionaryGetCount(d), 0);
  EXPECT_EQ(CFDictionaryGetCount(copy), 1);
  EXPECT_EQ(CFGetTypeID(copy), CFDictionaryGetTypeID());
  CFRelease(copy);
  CFRelease(d);
  EXPECT_EQ(CFLiveObjectCount(), before);
}
