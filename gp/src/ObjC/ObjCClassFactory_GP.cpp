// The class factory over GNU libobjc (gcc's runtime). Where that runtime
// differs from the macOS one:
// - a class in construction is invisible to name lookups, so the names of
//   classes allocated and not yet registered are kept here as taken;
// - it answers no superclass for a class in construction, so the factory
//   remembers the superclass for method lookups;
// - a root class needs its own isa variable, which the factory adds when the
//   superclass is unknown, so that instances have room for it;
// - disposing of a registered class does nothing; the name stays taken.

#include <gp/ObjCClassFactory.h>

#include <objc/message.h>
#include <objc/runtime.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

namespace QZ::GP::OBJC {

namespace {

std::mutex s_pendingMutex;
std::set<std::string>& pendingNames() {
  static std::set<std::string> s_names;
  return s_names;
}

bool nameTaken(const std::string& name) {
  if (objc_lookUpClass(name.c_str())) return true;
  std::lock_guard lock(s_pendingMutex);
  return pendingNames().count(name) != 0;
}

void forgetPending(const char* name) {
  if (!name) return;
  std::lock_guard lock(s_pendingMutex);
  pendingNames().erase(name);
}

// The variable and its offset when it lies wholly inside the object.
Ivar findIvar(ObjcId object, const char* name, std::size_t size, std::ptrdiff_t& offset) {
  if (!object || !name) return nullptr;
  Class cls = object_getClass(object);
  Ivar ivar = cls ? class_getInstanceVariable(cls, name) : nullptr;
  if (!ivar) return nullptr;
  offset = ivar_getOffset(ivar);
  if (offset < 0 || static_cast<std::size_t>(offset) + size > class_getInstanceSize(cls))
    return nullptr;
  return ivar;
}

template <class T> T readAt(ObjcId object, const char* name) {
  std::ptrdiff_t offset = 0;
  if (!findIvar(object, name, sizeof(T), offset)) return T{};
  T value;
  std::memcpy(&value, reinterpret_cast<const char*>(object) + offset, sizeof value);
  return value;
}

template <class T> void writeAt(ObjcId object, const char* name, T value) {
  std::ptrdiff_t offset = 0;
  if (!findIvar(object, name, sizeof(T), offset)) return;
  std::memcpy(reinterpret_cast<char*>(object) + offset, &value, sizeof value);
}

} // namespace

ClassFactory::~ClassFactory() {
  if (!m_class) return;
  const std::string name = class_getName(m_class);
  if (!m_registered) forgetPending(name.c_str());
  objc_disposeClassPair(m_class);
  m_class = nullptr;
}

bool ClassFactory::generateUniqueClass(const char* name, const char* superclassName) {
  if (!name || m_class) return false;
  Class superclass = superclassName ? objc_lookUpClass(superclassName) : Nil;

  std::string candidate = name;
  for (long counter = 1; nameTaken(candidate); ++counter) {
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, "%04ld", counter);
    candidate = std::string(name) + suffix;
  }

  Class cls = objc_allocateClassPair(superclass, candidate.c_str(), 0);
  if (!cls) return false;
  {
    std::lock_guard lock(s_pendingMutex);
    pendingNames().insert(candidate);
  }
  m_class = cls;
  m_superclass = superclass;
  m_registered = false;
  if (!superclass) class_addIvar(cls, "isa", sizeof(Class), 3, "#");
  return true;
}

bool ClassFactory::addMemberVar(const char* name, unsigned long size, unsigned char alignment,
                                const char* typeEncoding) {
  if (!m_class || m_registered) return false;
  return class_addIvar(m_class, name, size, alignment, typeEncoding) != 0;
}

bool ClassFactory::addProtocol(const char* name) {
  if (!m_class || !name) return false;
  Protocol* protocol = objc_getProtocol(name);
  if (!protocol) return false;
  return class_addProtocol(m_class, protocol) != 0;
}

bool ClassFactory::addMethod(ObjcSel selector, ObjcImp implementation, const char* typeEncoding) {
  if (!m_class || !selector || !implementation || !typeEncoding) return false;
  return class_addMethod(m_class, selector, implementation, typeEncoding) != 0;
}

bool ClassFactory::addMethodByLookup(ObjcSel selector, ObjcImp implementation) {
  if (!m_class || !selector || !implementation) return false;
  // The runtime cannot look methods up on a class in construction: ask the
  // superclass, which is registered.
  Class from = m_registered ? m_class : m_superclass;
  Method inherited = from ? class_getInstanceMethod(from, selector) : nullptr;
  const char* types = inherited ? method_getTypeEncoding(inherited) : nullptr;
  if (!types) return false;
  return class_addMethod(m_class, selector, implementation, types) != 0;
}

void ClassFactory::doRegister() {
  if (!m_class || m_registered) return;
  objc_registerClassPair(m_class);
  m_registered = true;
  forgetPending(class_getName(m_class));
}

const char* ClassFactory::getClassName() const { return m_class ? class_getName(m_class) : nullptr; }

void* getIvarPtr(ObjcId object, const char* name) { return readAt<void*>(object, name); }
void setIvarPtr(ObjcId object, const char* name, void* value) { writeAt(object, name, value); }
std::uint32_t getIvarUInt32(ObjcId object, const char* name) {
  return readAt<std::uint32_t>(object, name);
}
void setIvarUInt32(ObjcId object, const char* name, std::uint32_t value) {
  writeAt(object, name, value);
}
float getIvarFloat(ObjcId object, const char* name) { return readAt<float>(object, name); }
void setIvarFloat(ObjcId object, const char* name, float value) { writeAt(object, name, value); }

} // namespace QZ::GP::OBJC
