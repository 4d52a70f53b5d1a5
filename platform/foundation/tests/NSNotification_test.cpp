/*
 * Tests dictionaries and the notification centre that carries them as user info. The first test
 * compares live object counts around a pool to see that a dictionary gives back its keys and
 * values; the second posts with and without user info and reads what the receiver recorded.
 */
#include "foundation/NSDictionary.h"
#include "foundation/NSNotification.h"
#include "foundation/NSNotificationCenter.h"

#include <gtest/gtest.h>

#include <string>

using namespace foundation;

namespace {

class Receiver : public NSObject {
public:
  void onNote(NSNotification* n) {
    // No user info, no "path" key and a value that is not a string all end as "(none)", since
    // dynamic_cast turns null into null.
    NSObject* v = n->userInfo() ? n->userInfo()->objectForKey(NSString::stringWithUTF8String("path")) : nullptr;
    auto* s = dynamic_cast<NSString*>(v);
    m_seen = s ? s->UTF8String() : "(none)";
  }
  std::string m_seen;
};

} // namespace

TEST(NSDictionaryStandIn, KeysCompareByTextAndALaterKeyReplacesAnEarlierOne) {
  // Taken before the pool opens and compared after it closes, when the autoreleased strings and
  // the dictionary must be gone.
  long live = NSObject::liveObjectCount();
  {
    NSAutoreleasePool pool;
    NSString* a = NSString::stringWithUTF8String("a");
    NSString* b = NSString::stringWithUTF8String("b");
    NSString* a2 = NSString::stringWithUTF8String("a");
    NSObject* one = NSString::stringWithUTF8String("1");
    NSObject* two = NSString::stringWithUTF8String("2");
    // Traced pair by pair: a gets "1", b is skipped for its nil object, and a2, another object
    // with the same text as a, replaces "1" with "2". One key is left.
    NSObject* objects[] = {one, nullptr, two};
    NSString* keys[] = {a, b, a2};
    NSDictionary* d = NSDictionary::dictionaryWithObjects_forKeys_count(objects, keys, 3);
    EXPECT_EQ(d->count(), 1u) << "a nil object is left out";
    EXPECT_EQ(d->objectForKey(NSString::stringWithUTF8String("a")), two);
    EXPECT_EQ(d->objectForKey(b), nullptr);
    EXPECT_EQ(d->objectForKey(nullptr), nullptr);
  }
  EXPECT_EQ(NSObject::liveObjectCount(), live) << "keys and values are released with the dictionary";
}

TEST(NSNotificationStandIn, TheCentreDeliversTheUserInfo) {
  NSAutoreleasePool pool;
  // A centre of its own keeps the observer counts free of whatever is registered with the default
  // one.
  auto* centre = new NSNotificationCenter;
  Receiver r;
  NSString* name = NSString::stringWithUTF8String("Note");
  centre->addObserver_selector_name_object(&r, SEL(&Receiver::onNote), name, nullptr);
  EXPECT_EQ(centre->observerCountForName(name), 1u);
  EXPECT_EQ(centre->observerCountForName(NSString::stringWithUTF8String("Other")), 0u);
  centre->postNotificationName_object_userInfo(
      name, nullptr,
      NSDictionary::dictionaryWithObject_forKey(NSString::stringWithUTF8String("/media/X"),
                                                NSString::stringWithUTF8String("path")));
  EXPECT_EQ(r.m_seen, "/media/X");
  // The second post must overwrite the path seen before, which shows that the observer was called
  // again and found no user info.
  centre->postNotificationName_object(name, nullptr);
  EXPECT_EQ(r.m_seen, "(none)");
  centre->removeObserver(&r);
  EXPECT_EQ(centre->observerCountForName(name), 0u);
  centre->release();
}
