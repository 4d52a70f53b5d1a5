/*
 * Keeps key and value pointers in a vector in insertion order and finds a key by walking it, so
 * lookup time grows with the number of entries. The C-style functions at the end check for a null
 * dictionary and forward to the class. What a dictionary does with its pointers depends on the two
 * callback tables given at creation: they decide whether entries are retained and released and
 * when two keys match. Additions go through set, and entries leave through remove or clear, which
 * keeps the retains and releases balanced.
 */
#include "corefoundation/CFDictionary.h"

#include "corefoundation/CFNumber.h"
#include "corefoundation/CFString.h"

#include <utility>
#include <vector>

namespace corefoundation {

namespace {

const void* retainCF(CFAllocatorRef, const void* v) { return CFRetain(v); }
void releaseCF(CFAllocatorRef, const void* v) { CFRelease(v); }

} // namespace

// The type of the first object picks the comparison, and a second object of another type is
// unequal. The string "1" and the number 1 are therefore different keys. Two nulls are equal
// through the identity test; one null matches nothing else.
Boolean CFDictionaryKeysEqual(const void* a, const void* b) {
  if (a == b) return true;
  if (!a || !b) return false;
  if (auto* sa = CFCastTo<__CFString>(a)) {
    auto* sb = CFCastTo<__CFString>(b);
    return sb && sa->units() == sb->units();
  }
  if (auto* na = CFCastTo<__CFNumber>(a)) {
    auto* nb = CFCastTo<__CFNumber>(b);
    if (!nb) return false;
    // One floating-point operand is enough to compare both as floating point, so integer 2 equals
    // 2.0 but not 2.5. Two integers skip the conversion and are compared exactly.
    if (na->isFloat() || nb->isFloat()) return na->floatValue() == nb->floatValue();
    return na->intValue() == nb->intValue();
  }
  return false;
}

const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks = {0, retainCF, releaseCF, nullptr,
                                                                CFDictionaryKeysEqual, nullptr};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks = {0, retainCF, releaseCF, nullptr,
                                                                    CFDictionaryKeysEqual};

class __CFDictionary final : public __CFType {
public:
  // The callback tables are copied, so the caller's structs need not outlive the call. A null
  // table becomes one with all members null, which the methods below read as plain pointer storage
  // and identity comparison.
  __CFDictionary(const CFDictionaryKeyCallBacks* k, const CFDictionaryValueCallBacks* v)
      : m_keyCB(k ? *k : CFDictionaryKeyCallBacks{}), m_valueCB(v ? *v : CFDictionaryValueCallBacks{}) {
    DETAIL::countObject(1);
  }
  ~__CFDictionary() override {
    clear();
    DETAIL::countObject(-1);
  }
  static CFTypeID staticTypeID() {
    static const CFTypeID id = CFRegisterTypeID();
    return id;
  }
  CFTypeID typeID() const override { return staticTypeID(); }

  // The stored key is passed to the callback first and the sought key second. The iterator is good
  // only until the next change to the vector.
  std::vector<std::pair<const void*, const void*>>::const_iterator find(const void* key) const {
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
      if (m_keyCB.equal ? m_keyCB.equal(it->first, key) : it->first == key) return it;
    return m_entries.end();
  }
  bool has(const void* key) const { return find(key) != m_entries.end(); }

  // When the key is already present, the stored key object stays and at most the value changes.
  // With replace false, nothing is retained or released in that case.
  void set(const void* key, const void* value, bool replace) {
    auto it = find(key);
    if (it != m_entries.end()) {
      if (!replace) return;
      // find gives a const iterator, so its position is turned into an index to reach the entry
      // for writing.
      auto& entry = m_entries[static_cast<std::size_t>(it - m_entries.begin())];
      const void* old = entry.second;
      // The new value is retained before the old one is released. Setting the same object again
      // could otherwise destroy it when the dictionary holds its last reference.
      entry.second = m_valueCB.retain ? m_valueCB.retain(nullptr, value) : value;
      if (m_valueCB.release) m_valueCB.release(nullptr, old);
      return;
    }
    m_entries.emplace_back(m_keyCB.retain ? m_keyCB.retain(nullptr, key) : key,
                           m_valueCB.retain ? m_valueCB.retain(nullptr, value) : value);
  }

  void remove(const void* key) {
    auto it = find(key);
    if (it == m_entries.end()) return;
    // The pair is copied out and erased before its release, so a destructor that runs from the
    // release callback no longer finds the entry here. It also means the caller's key, which may
    // be the stored object itself, stays alive during the search.
    auto entry = *it;
    m_entries.erase(it);
    releaseEntry(entry);
  }

  void clear() {
    // The entries are moved to a local vector first, so release callbacks that come back to this
    // dictionary see it already empty.
    auto entries = std::move(m_entries);
    m_entries.clear();
    for (auto& e : entries) releaseEntry(e);
  }

  const std::vector<std::pair<const void*, const void*>>& entries() const { return m_entries; }
  const CFDictionaryKeyCallBacks& keyCallBacks() const { return m_keyCB; }
  const CFDictionaryValueCallBacks& valueCallBacks() const { return m_valueCB; }

private:
  void releaseEntry(const std::pair<const void*, const void*>& e) {
    if (m_keyCB.release) m_keyCB.release(nullptr, e.first);
    if (m_valueCB.release) m_valueCB.release(nullptr, e.second);
  }

  CFDictionaryKeyCallBacks m_keyCB;
  CFDictionaryValueCallBacks m_valueCB;
  std::vector<std::pair<const void*, const void*>> m_entries;
};

CFTypeID CFDictionaryGetTypeID() { return __CFDictionary::staticTypeID(); }

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex,
                                                 const CFDictionaryKeyCallBacks* keyCallBacks,
                                                 const CFDictionaryValueCallBacks* valueCallBacks) {
  return new __CFDictionary(keyCallBacks, valueCallBacks);
}

CFDictionaryRef CFDictionaryCreate(CFAllocatorRef, const void** keys, const void** values, CFIndex numValues,
                                   const CFDictionaryKeyCallBacks* keyCallBacks,
                                   const CFDictionaryValueCallBacks* valueCallBacks) {
  auto* d = new __CFDictionary(keyCallBacks, valueCallBacks);
  // Pairs are added with replace on, so for a repeated key the last value wins: keys a, b, a with
  // values 1, 2, 3 give a=3, b=2. A null keys or values array gives an empty dictionary.
  for (CFIndex i = 0; i < numValues && keys && values; ++i) d->set(keys[i], values[i], true);
  return d;
}

// The copy takes over the source's callback tables and retains each entry through them, so both
// dictionaries own their contents independently. A null source gives an empty dictionary with the
// CF object callbacks.
CFMutableDictionaryRef CFDictionaryCreateMutableCopy(CFAllocatorRef, CFIndex, CFDictionaryRef theDict) {
  if (!theDict) return new __CFDictionary(&kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  auto* d = new __CFDictionary(&theDict->keyCallBacks(), &theDict->valueCallBacks());
  for (auto& e : theDict->entries()) d->set(e.first, e.second, true);
  return d;
}

CFIndex CFDictionaryGetCount(CFDictionaryRef theDict) {
  return theDict ? static_cast<CFIndex>(theDict->entries().size()) : 0;
}

// Null is returned both for a missing key and for a stored null value;
// CFDictionaryGetValueIfPresent tells them apart. The value is not retained for the caller.
const void* CFDictionaryGetValue(CFDictionaryRef theDict, const void* key) {
  const void* v = nullptr;
  CFDictionaryGetValueIfPresent(theDict, key, &v);
  return v;
}

// On a missing key the output is left untouched, so callers must initialise it themselves. A null
// output pointer turns this into a presence test.
Boolean CFDictionaryGetValueIfPresent(CFDictionaryRef theDict, const void* key, const void** value) {
  if (!theDict) return false;
  auto it = theDict->find(key);
  if (it == theDict->entries().end()) return false;
  if (value) *value = it->second;
  return true;
}

Boolean CFDictionaryContainsKey(CFDictionaryRef theDict, const void* key) {
  return theDict && theDict->has(key);
}

// Each non-null array must have room for CFDictionaryGetCount entries, since no bound is passed.
// Index i in both arrays belongs to the same entry.
void CFDictionaryGetKeysAndValues(CFDictionaryRef theDict, const void** keys, const void** values) {
  if (!theDict) return;
  std::size_t i = 0;
  for (auto& e : theDict->entries()) {
    if (keys) keys[i] = e.first;
    if (values) values[i] = e.second;
    ++i;
  }
}

void CFDictionaryApplyFunction(CFDictionaryRef theDict, CFDictionaryApplierFunction applier, void* context) {
  if (!theDict || !applier) return;
  auto entries = theDict->entries(); // the applier may not change the dictionary, but be safe
  for (auto& e : entries) applier(e.first, e.second, context);
}

void CFDictionarySetValue(CFMutableDictionaryRef theDict, const void* key, const void* value) {
  if (theDict) theDict->set(key, value, true);
}

void CFDictionaryAddValue(CFMutableDictionaryRef theDict, const void* key, const void* value) {
  if (theDict) theDict->set(key, value, false);
}

void CFDictionaryRemoveValue(CFMutableDictionaryRef theDict, const void* key) {
  if (theDict) theDict->remove(key);
}

void CFDictionaryRemoveAllValues(CFMutableDictionaryRef theDict) {
  if (theDict) theDict->clear();
}

} // namespace corefoundation
