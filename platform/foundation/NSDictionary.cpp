/*
 * Builds a string-keyed dictionary once from parallel arrays and answers lookups by a linear scan
 * of the pairs. Each pair holds one reference to its key and one to its value, which dealloc gives
 * back before the base class deletes the object.
 */
#include "foundation/NSDictionary.h"

namespace foundation {

NSDictionary* NSDictionary::dictionaryWithObjects_forKeys_count(NSObject* const* objects, NSString* const* keys,
                                                                NSUInteger count) {
  auto* d = new NSDictionary();
  for (NSUInteger i = 0; objects && keys && i < count; ++i) {
    if (!objects[i] || !keys[i]) continue;
    // Retained before the old value is released, so passing the same object twice under equal keys
    // cannot free it in between.
    objects[i]->retain();
    bool replaced = false;
    for (auto& [key, value] : d->m_entries)
      if (key->isEqualToString(keys[i])) {
        value->release();
        value = objects[i];
        replaced = true;
        break;
      }
    if (!replaced) d->m_entries.emplace_back(objc_retain(keys[i]), objects[i]);
  }
  d->autorelease();
  return d;
}

NSObject* NSDictionary::objectForKey(const NSString* key) const {
  for (const auto& [k, value] : m_entries)
    if (k->isEqualToString(key)) return value;
  return nullptr;
}

void NSDictionary::dealloc() {
  for (auto& [key, value] : m_entries) {
    key->release();
    value->release();
  }
  m_entries.clear();
  NSObject::dealloc();
}

} // namespace foundation
