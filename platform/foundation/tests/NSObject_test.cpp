/*
 * Tests reference counting, nested autorelease pools and the conversion between UTF-8 and UTF-16.
 * A probe raises a counter in dealloc, so the tests can tell when an object goes.
 */
#include "foundation/NSString.h"

#include <gtest/gtest.h>

using namespace foundation;

namespace {
struct Probe : NSObject {
  explicit Probe(int* deaths) : m_deaths(deaths) {}
  void dealloc() override {
    ++*m_deaths;
    NSObject::dealloc();
  }
  int* m_deaths;
};
} // namespace

TEST(NSObjectStandIn, LastReleaseDeallocsOnce) {
  int deaths = 0;
  auto* p = new Probe(&deaths);
  p->retain();
  // new gives the first reference and retain a second, so this release must leave the object
  // alive.
  p->release();
  EXPECT_EQ(deaths, 0);
  p->release();
  EXPECT_EQ(deaths, 1);
}

TEST(NSObjectStandIn, PoolsReleaseWhatWasAutoreleasedInThem) {
  int deaths = 0;
  {
    NSAutoreleasePool outer;
    (new Probe(&deaths))->autorelease();
    {
      NSAutoreleasePool inner;
      (new Probe(&deaths))->autorelease();
    }
    // Just the inner pool has closed; the first probe still waits in the outer one.
    EXPECT_EQ(deaths, 1);
  }
  EXPECT_EQ(deaths, 2);
  (new Probe(&deaths))->autorelease(); // no pool: the thread's default pool
  EXPECT_EQ(deaths, 2);
  NSAutoreleasePool::drainThreadDefault();
  EXPECT_EQ(deaths, 3);
}

TEST(NSStringStandIn, Utf8AndUtf16Agree) {
  NSAutoreleasePool pool;
  // Each accented letter takes two bytes and the t one: five bytes of UTF-8, but three UTF-16
  // units.
  NSString* s = NSString::stringWithUTF8String("\xC3\xA9t\xC3\xA9");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->length(), 3u);
  EXPECT_STREQ(s->UTF8String(), "\xC3\xA9t\xC3\xA9");
  // The byte 0xFF occurs in no valid UTF-8 text.
  EXPECT_EQ(NSString::stringWithUTF8String("\xFF"), nullptr);
}
