#pragma once
// Foundation stand-in: immutable dictionaries with string keys, as the
// notifications' user info uses them. Keys are compared by their text;
// values are retained.

#include "foundation/NSObject.h"
#include "foundation/NSString.h"

#include <utility>
#include <vector>

namespace foundation {

class NSDictionary : public NSObject {
public:
  // Autoreleased. Keys and objects pair up by position; a nil key or object
  // is left out, and a later equal key replaces an earlier one.
  static NSDictionary* dictionaryWithObjects_forKeys_count(NSObject* const* objects, NSString* const* keys,
                                                           NSUInteger count);
  static NSDictionary* dictionaryWithObject_forKey(NSObject* object, NSString* key) {
    return dictionaryWithObjects_forKeys_count(&object, &key, 1);
  }

  NSUInteger count() const { return m_entries.size(); }
  // The object of the key, or nil.
  NSObject* objectForKey(const NSString* key) const;

  void dealloc() override;

private:
  NSDictionary() = default;
  std::vector<std::pair<NSString*, NSObject*>> m_entries; // both retained
};

} // namespace foundation
