/*
 * Keeps a list of registrations and delivers each posted notification to the matching ones, in
 * list order, on the calling thread. One recursive mutex guards the list and stays held through
 * delivery, which lets a callback post, add or remove on the same thread. Delivery walks a
 * snapshot and checks each entry's id against the live list just before sending.
 */
#include "foundation/NSNotificationCenter.h"

#include <algorithm>

namespace foundation {

NSNotificationCenter* NSNotificationCenter::defaultCenter() {
  static NSNotificationCenter* center = new NSNotificationCenter(); // lives for the process
  return center;
}

void NSNotificationCenter::addObserver_selector_name_object(NSObject* observer, SEL selector, NSString* name,
                                                            NSObject* object) {
  if (!observer || !selector) return;
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // Registering the same observer twice makes two entries, and it is then called twice for one
  // post.
  m_entries.push_back(Entry{m_nextId++, observer, std::move(selector), name == nullptr,
                            name ? name->units() : std::u16string(), object});
}

void NSNotificationCenter::removeObserver_name_object(NSObject* observer, NSString* name, NSObject* object) {
  if (!observer) return;
  // Declared before the lock, so it is destroyed after the lock's destructor has run. The copies
  // share the selector's implementation, which therefore outlives the erase below.
  std::vector<Entry> removed; // selectors are released outside the lock
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto gone = [&](const Entry& e) {
    return e.observer == observer && (!name || (!e.anyName && e.name == name->units())) &&
           (!object || e.object == object);
  };
  for (auto& e : m_entries)
    if (gone(e)) removed.push_back(e);
  m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(), gone), m_entries.end());
}

void NSNotificationCenter::postNotification(NSNotification* notification) {
  if (!notification) return;
  notification->retain();
  // Gives the reference back even when an observer throws, and after this call's lock has been let
  // go.
  struct Release {
    NSNotification* n;
    ~Release() { n->release(); }
  } release{notification};
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  const std::u16string name = notification->name() ? notification->name()->units() : std::u16string();
  // Callbacks can change m_entries, so the loop runs over copies. An observer added during
  // delivery first hears the next post.
  std::vector<Entry> matching;
  for (auto& e : m_entries)
    if ((e.anyName || e.name == name) && (!e.object || e.object == notification->object())) matching.push_back(e);
  for (auto& e : matching) {
    // An observer removed by an earlier one (on this thread) is not called.
    bool registered = std::any_of(m_entries.begin(), m_entries.end(), [&](const Entry& r) { return r.id == e.id; });
    if (registered) e.selector.send(e.observer, notification);
  }
}

void NSNotificationCenter::postNotificationName_object_userInfo(NSString* name, NSObject* object,
                                                                NSDictionary* userInfo) {
  NSAutoreleasePool pool; // the notification goes with this call, also on threads without a pool
  postNotification(NSNotification::notificationWithName_object_userInfo(name, object, userInfo));
}

NSUInteger NSNotificationCenter::observerCountForName(NSString* name) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // The object filter is ignored, so registrations limited to one object count too.
  return static_cast<NSUInteger>(std::count_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) {
    return e.anyName || (name && e.name == name->units());
  }));
}

} // namespace foundation
