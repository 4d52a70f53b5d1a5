/*
 * Checks the string functions from creation to release: UTF-8 input becomes UTF-16 units and comes
 * back unchanged, ill-formed input gives null, and equal constants are one object. Reference
 * counting is judged by comparing the count of live objects before and after.
 */
#include "corefoundation/CFString.h"

#include <gtest/gtest.h>

using namespace corefoundation;

TEST(CFStringStandIn, RoundTripsUtf8ThroughUtf16) {
  // The literal is split because an "e" directly after \x9F would be read as another hex digit.
  const char* text = "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80";
  CFStringRef s = CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(CFStringGetLength(s), 8); // G r ü ß e, space, one surrogate pair
  EXPECT_STREQ(CFStringGetCStringPtr(s, kCFStringEncodingUTF8), text);
  char buf[64];
  EXPECT_TRUE(CFStringGetCString(s, buf, sizeof buf, kCFStringEncodingUTF8));
  EXPECT_STREQ(buf, text);
  // The text takes 12 bytes in UTF-8, plus the terminator.
  EXPECT_FALSE(CFStringGetCString(s, buf, 4, kCFStringEncodingUTF8)); // does not fit
  EXPECT_FALSE(CFStringGetCString(s, buf, sizeof buf, kCFStringEncodingASCII));
  CFRelease(s);
}

TEST(CFStringStandIn, RefusesIllFormedUtf8AndCountsReferences) {
  EXPECT_EQ(CFStringCreateWithCString(nullptr, "a\xC3", kCFStringEncodingUTF8), nullptr);
  // These three bytes would encode the surrogate U+D800, which UTF-8 forbids.
  EXPECT_EQ(CFStringCreateWithCString(nullptr, "\xED\xA0\x80", kCFStringEncodingUTF8), nullptr);
  long before = CFLiveObjectCount();
  const UniChar units[] = {0x48, 0xD800, 0x49}; // lone surrogate is dropped in UTF-8
  CFStringRef s = CFStringCreateWithCharacters(nullptr, units, 3);
  EXPECT_EQ(CFLiveObjectCount(), before + 1);
  EXPECT_STREQ(CFStringGetCStringPtr(s, kCFStringEncodingUTF8), "HI");
  CFRetain(s);
  EXPECT_EQ(CFGetRetainCount(s), 2);
  CFRelease(s);
  // The second release gives up the reference from creation.
  CFRelease(s);
  EXPECT_EQ(CFLiveObjectCount(), before);
}

TEST(CFStringStandIn, ConstantStringsAreShared) {
  EXPECT_EQ(CFSTR("CFBundleName"), CFSTR("CFBundleName"));
  EXPECT_EQ(CFGetTypeID(CFSTR("x")), CFStringGetTypeID());
  EXPECT_NE(CFCastTo<__CFString>(CFSTR("x")), nullptr);
}
