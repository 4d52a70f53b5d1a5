#include "foundation/NSNotification.h"

namespace foundation {

NSNotification* NSNotification::notificationWithName_object(NSString* name, NSObject* object) {
  auto* n = new NSNotification();
  n->m_name = static_cast<NSString*>(objc_retain(name));
  n->m_object = objc_retain(object);
  n->autorelease();
  return n;
}

void NSNotification::dealloc() {
  objc_release(m_name);
  objc_release(m_object);
  NSObject::dealloc();
}

} // namespace foundation
