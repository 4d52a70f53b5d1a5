#pragma once
// Classes of the object runtime (libobjc) made while the program loads. A
// static factory object per class creates a class pair under a free name
// (the wanted name, or that name followed by "0001", "0002", ...), adds
// instance variables, protocols and methods whose implementations are plain
// functions, registers the class, and disposes of it again at process exit.
// Free functions read and write instance variables by name.
//
// A class's users follow one construction:
//   ClassFactory factory(theClass);
//   if (factory.generateUniqueClass("QZThing", "NSObject")) {
//     factory.addMemberVar("pImpl", sizeof(void*), 3, "^v");
//     factory.addMethod(sel, toImp(&myMethod), "v@:");
//     factory.doRegister();
//   }

#include <cstdint>

struct objc_class;
struct objc_object;
struct objc_selector;

namespace QZ::GP::OBJC {

using ObjcId = objc_object*;
using ObjcSel = const objc_selector*;
// A method implementation, as the runtime calls it.
using ObjcImp = ObjcId (*)(ObjcId, ObjcSel, ...);

// A plain function as a method implementation: toImp(&myMethod).
template <class R, class... A> ObjcImp toImp(R (*function)(A...)) {
  return reinterpret_cast<ObjcImp>(reinterpret_cast<void (*)()>(function));
}

class ClassFactory {
public:
  // Remembers the class variable; creates nothing yet.
  explicit ClassFactory(objc_class*& classVariable) : m_class(classVariable) {}
  // Disposes of the class pair and clears the variable, when it holds a class.
  ~ClassFactory();
  ClassFactory(const ClassFactory&) = delete;
  ClassFactory& operator=(const ClassFactory&) = delete;

  // Creates the class pair under the first free name; true when the runtime
  // made it. An unknown superclass gives a root class.
  bool generateUniqueClass(const char* name, const char* superclassName);
  // alignment is a power of two: 3 for pointers and objects, 2 for 32-bit
  // values. Only before registration.
  bool addMemberVar(const char* name, unsigned long size, unsigned char alignment,
                    const char* typeEncoding);
  // False when the runtime does not know the protocol.
  bool addProtocol(const char* name);
  bool addMethod(ObjcSel selector, ObjcImp implementation, const char* typeEncoding);
  // With the type encoding of the method the class answers through its
  // superclass; false when the superclass has none.
  bool addMethodByLookup(ObjcSel selector, ObjcImp implementation);
  // After this, instances can be made and no variables added.
  void doRegister();
  // The runtime name of the class, or none.
  const char* getClassName() const;

private:
  objc_class*& m_class;
  objc_class* m_superclass = nullptr; // the runtime answers none while in construction
  bool m_registered = false;
};

// Instance variables by name, looked up in the object's class. Unknown names
// (or no object) give none or 0 and write nothing.
void* getIvarPtr(ObjcId object, const char* name);
void setIvarPtr(ObjcId object, const char* name, void* value);
std::uint32_t getIvarUInt32(ObjcId object, const char* name);
void setIvarUInt32(ObjcId object, const char* name, std::uint32_t value);
float getIvarFloat(ObjcId object, const char* name);
void setIvarFloat(ObjcId object, const char* name, float value);

} // namespace QZ::GP::OBJC
