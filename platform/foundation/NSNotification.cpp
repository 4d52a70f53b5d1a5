/*
 * Bundles a name, an object and user info into an autoreleased notification that keeps a reference
 * to each until dealloc; any of the three may be null.
 */
#include "foundation/NSNotification.h"

namespace foundation {

NSNotification* NSNotification::notificationWithName_object_userInfo(NSString* name, NSObject* object,
                                                                     NSDictionary* userInfo) {
  auto* n = new NSNotification();
  n->m_name = objc_retain(name);
  n->m_object = objc_retain(object);
  n->m_userInfo = objc_retain(userInfo);
  n->autorelease();
  return n;
}

void NSNotification::dealloc() {
  objc_release(m_name);
  objc_release(m_object);
  objc_release(m_userInfo);
  NSObject::dealloc();
}

} // namespace foundation
