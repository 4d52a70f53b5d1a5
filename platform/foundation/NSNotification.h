#pragma once
// Foundation stand-in: a notification, a name with an object and user info.

#include "foundation/NSDictionary.h"
#include "foundation/NSObject.h"
#include "foundation/NSString.h"

namespace foundation {

class NSNotification : public NSObject {
public:
  // Autoreleased; holds the name, the object and the user info.
  static NSNotification* notificationWithName_object_userInfo(NSString* name, NSObject* object,
                                                              NSDictionary* userInfo);
  static NSNotification* notificationWithName_object(NSString* name, NSObject* object) {
    return notificationWithName_object_userInfo(name, object, nullptr);
  }

  NSString* name() const { return m_name; }
  NSObject* object() const { return m_object; }
  // Nil when the poster gave none.
  NSDictionary* userInfo() const { return m_userInfo; }

  void dealloc() override;

private:
  NSNotification() = default;
  NSString* m_name = nullptr;       // retained
  NSObject* m_object = nullptr;     // retained
  NSDictionary* m_userInfo = nullptr; // retained
};

} // namespace foundation
