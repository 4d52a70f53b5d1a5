#pragma once
// Foundation stand-in: a notification, a name with an object.

#include "foundation/NSObject.h"
#include "foundation/NSString.h"

namespace foundation {

class NSNotification : public NSObject {
public:
  // Autoreleased; holds the name and the object.
  static NSNotification* notificationWithName_object(NSString* name, NSObject* object);

  NSString* name() const { return m_name; }
  NSObject* object() const { return m_object; }

  void dealloc() override;

private:
  NSNotification() = default;
  NSString* m_name = nullptr;   // retained
  NSObject* m_object = nullptr; // retained
};

} // namespace foundation
