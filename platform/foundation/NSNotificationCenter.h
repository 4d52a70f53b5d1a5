#pragma once
// Foundation stand-in: the notification centre.
//
// Posting delivers the notification synchronously, on the posting thread, to
// every observer registered for its name (or for any name) and its object (or
// for any object), in the order they registered. Observers and objects are
// not retained. The centre's lock is held while it delivers, so an observer
// removed on another thread is never called once removeObserver has
// returned; an observer may post and add or remove observers from its
// callback, but must not wait for another thread that posts.

#include "foundation/NSNotification.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace foundation {

class NSNotificationCenter : public NSObject {
public:
  static NSNotificationCenter* defaultCenter();

  // selector: a method taking the NSNotification*. A nil name means every
  // name, a nil object every object.
  virtual void addObserver_selector_name_object(NSObject* observer, SEL selector, NSString* name, NSObject* object);
  void removeObserver(NSObject* observer) { removeObserver_name_object(observer, nullptr, nullptr); }
  virtual void removeObserver_name_object(NSObject* observer, NSString* name, NSObject* object);

  void postNotification(NSNotification* notification);
  void postNotificationName_object(NSString* name, NSObject* object) {
    postNotificationName_object_userInfo(name, object, nullptr);
  }
  void postNotificationName_object_userInfo(NSString* name, NSObject* object, NSDictionary* userInfo);

  // How many registrations a notification of the name reaches (those for any
  // name included). Not a Foundation call: a centre whose poster watches
  // something only while it is observed asks it.
  NSUInteger observerCountForName(NSString* name);

  NSNotificationCenter() = default;

private:
  struct Entry {
    std::uint64_t id;
    NSObject* observer;
    SEL selector;
    bool anyName;
    std::u16string name;
    NSObject* object;
  };
  std::recursive_mutex m_mutex;
  std::vector<Entry> m_entries;
  std::uint64_t m_nextId = 1;
};

} // namespace foundation
