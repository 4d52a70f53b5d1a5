/*
 * Tests the conversions between UTF-8 text and the string objects of Core Foundation and
 * Foundation. Core Foundation strings are built from UTF-16 units and converted, both while they
 * lend their internal buffer and with lending switched off, so that the direct and the copying
 * path run. Ownership is checked through retain counts and the number of live objects, which must
 * return to its starting value.
 */
#include "gp/NSStringRef.h"
#include "gp/StringCF.h"

#include <gtest/gtest.h>

namespace {

using namespace QZ::GP;
namespace cf = ::corefoundation;

// The caller owns the result and must release it, which the tests do through CFHolder.
cf::CFStringRef makeCF(const std::u16string& units) {
  return cf::CFStringCreateWithCharacters(nullptr, reinterpret_cast<const cf::UniChar*>(units.data()),
                                          static_cast<cf::CFIndex>(units.size()));
}

// A CF string made for one test and released at its end.
struct CFHolder {
  explicit CFHolder(cf::CFStringRef r) : ref(r) {}
  ~CFHolder() {
    if (ref) cf::CFRelease(ref);
  }
  cf::CFStringRef ref;
};

TEST(StringCF, NullAndEmptyGiveEmptyText) {
  EXPECT_EQ(StringCF(nullptr), "");
  CFHolder empty(makeCF(u""));
  EXPECT_EQ(StringCF(empty.ref), "");
}

TEST(StringCF, ReadsTheTextWhetherOrNotTheBufferIsLent) {
  const std::u16string units = u"Gr\u00FC\u00DFe \U0001F600";
  // The literal is split before "e" because a hexadecimal escape takes in every hex digit that
  // follows, and 9F with an "e" behind it would be too large for a char.
  const std::string utf8 = "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80";
  CFHolder s(makeCF(units));
  EXPECT_EQ(StringCF(s.ref), utf8);
  // Switching lending off makes the direct pointer null, as the assertion confirms, so the
  // conversion has to copy.
  cf::DETAIL::CFStringSetLendsBuffers(s.ref, false);
  ASSERT_EQ(cf::CFStringGetCharactersPtr(s.ref), nullptr);
  EXPECT_EQ(StringCF(s.ref), utf8);
}

TEST(StringCF, CopiesLongStringsThatDoNotLendTheirBuffer) {
  for (std::size_t n : {std::size_t(65536), std::size_t(65537), std::size_t(200000)}) {
    std::u16string units(n, u'x');
    // Takes two bytes in UTF-8, so the text has n + 1 bytes: n - 1 times "x" and then the pair.
    // Put last, it shows whether the end of a long copy is lost.
    units.back() = u'\u00E9';
    CFHolder s(makeCF(units));
    cf::DETAIL::CFStringSetLendsBuffers(s.ref, false);
    StringCF text(s.ref);
    ASSERT_EQ(text.size(), n + 1) << n;
    EXPECT_EQ(text.substr(n - 2), "x\xC3\xA9");
  }
}

TEST(StringCF, DropsIllFormedUtf16) {
  // Neither surrogate has its partner: D800 is followed by "b" and DC00 has no high half before
  // it, so both are dropped and the letters stay.
  CFHolder s(makeCF(std::u16string{u'a', char16_t(0xD800), u'b', char16_t(0xDC00)}));
  EXPECT_EQ(StringCF(s.ref), "ab");
}

TEST(CFStringWrapper, MakesAStringFromUtf8AndReleasesIt) {
  const long before = cf::CFLiveObjectCount();
  {
    CFString s(CharSequence<char>("caf\xC3\xA9 \xFF!"), true);
    ASSERT_NE(s.get(), nullptr);
    EXPECT_EQ(cf::CFLiveObjectCount(), before + 1);
    EXPECT_EQ(cf::CFStringGetLength(s), 6);  // the invalid byte is dropped
    EXPECT_EQ(StringCF(s), "caf\xC3\xA9 !");
    EXPECT_EQ(cf::CFGetRetainCount(s.get()), 1);
  }
  EXPECT_EQ(cf::CFLiveObjectCount(), before);
  CFString empty(CharSequence<char>(""));
  ASSERT_NE(empty.get(), nullptr);
  EXPECT_EQ(cf::CFStringGetLength(empty), 0);
}

TEST(Utf8String, UsesTheDirectBufferOrCopiesOut) {
  EXPECT_EQ(qz::corefoundation::utf8String(nullptr), "");
  CFHolder s(makeCF(u"\u20AC 5 \U0001F600"));
  const std::string expected = "\xE2\x82\xAC 5 \xF0\x9F\x98\x80";
  EXPECT_EQ(qz::corefoundation::utf8String(s.ref), expected);
  cf::DETAIL::CFStringSetLendsBuffers(s.ref, false);
  ASSERT_EQ(cf::CFStringGetCStringPtr(s.ref, cf::kCFStringEncodingUTF8), nullptr);
  EXPECT_EQ(qz::corefoundation::utf8String(s.ref), expected);
  CFHolder empty(makeCF(u""));
  cf::DETAIL::CFStringSetLendsBuffers(empty.ref, false);
  EXPECT_EQ(qz::corefoundation::utf8String(empty.ref), "");
}

TEST(NSStringRefTest, Str2NSStringHonoursTheEmptyFlag) {
  EXPECT_EQ(NSStringRef::str2NSString("", false), nullptr);
  EXPECT_EQ(NSStringRef::str2NSString(nullptr, false), nullptr);
  EXPECT_EQ(NSStringRef::str2NSString(std::string(), false), nullptr);
  // With the flag set, empty and null text both give an empty string object; the caller owns each
  // one, hence the release in the loop.
  for (foundation::NSString* s : {NSStringRef::str2NSString("", true), NSStringRef::str2NSString(nullptr, true),
                                  NSStringRef::str2NSString(std::string(), true)}) {
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->length(), 0u);
    s->release();
  }
  // The last C3 opens a two-byte character whose second byte is missing, so it is dropped.
  foundation::NSString* s = NSStringRef::str2NSString(std::string("x\xC3\xA9\xC3"), false);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->units(), u"x\u00E9");
  EXPECT_EQ(s->retainCount(), 1u);  // the caller owns it
  s->release();
}

TEST(NSStringRefTest, HoldsRetainsAndReleases) {
  const long before = foundation::NSObject::liveObjectCount();
  {
    NSStringRef ref;
    EXPECT_EQ(ref.get(), nullptr);
    ref.createWith("first", false);
    ASSERT_NE(ref.get(), nullptr);
    EXPECT_STREQ(ref.get()->UTF8String(), "first");
    ref.createWith(std::string(), false); // releases the first, holds nil
    EXPECT_EQ(ref.get(), nullptr);
    EXPECT_EQ(foundation::NSObject::liveObjectCount(), before);
    ref.createWith(std::string("second"), true);
    EXPECT_STREQ(ref.get()->UTF8String(), "second");

    // Retained assignment: the caller keeps its own reference.
    foundation::NSString* other = NSStringRef::str2NSString("other", false);
    ref.assign(other, true);
    EXPECT_EQ(ref.get(), other);
    EXPECT_EQ(other->retainCount(), 2u);
    ref.assign(other, true); // the string already held: nothing changes
    EXPECT_EQ(other->retainCount(), 2u);
    // The holder keeps the remaining reference, so the string lives on until the next assignment.
    other->release();

    // Taking over a reference the caller owned.
    foundation::NSString* owned = NSStringRef::str2NSString("owned", false);
    ref.assign(owned, false);
    EXPECT_EQ(owned->retainCount(), 1u);
    // Taking the new string released "other", so one object beyond the start is left.
    EXPECT_EQ(foundation::NSObject::liveObjectCount(), before + 1);
    ref.assign(nullptr, true);
    EXPECT_EQ(foundation::NSObject::liveObjectCount(), before);
    // Still held when the block ends, so the last count checks the destructor.
    ref.createWith("last", false);
  }
  EXPECT_EQ(foundation::NSObject::liveObjectCount(), before);
}

} // namespace
