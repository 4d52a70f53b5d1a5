/*
 * Checks ClassFactory, which builds Objective-C classes at run time, and the helpers that read and
 * write instance variables by name. A class passes through fixed stages: generateUniqueClass()
 * reserves a name, variables and methods are added, and doRegister() makes it usable. The factory
 * works on a class variable owned by its user and clears it when destroyed. TestRoot registers a
 * root class during static initialisation, and most tests derive from it by name, so it must exist
 * before the first test runs.
 */
#include <gp/ObjCClassFactory.h>

#include <objc/message.h>
#include <objc/runtime.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using QZ::GP::OBJC::ClassFactory;
namespace OBJC = QZ::GP::OBJC;

namespace {

// The runtime has no root class of its own that the tests could use: the
// tests make one, with an initialiser, as the library's classes have NSObject.
id rootInit(id self, SEL) { return self; }

// The root class lives as long as the program, because s_root is static. Its class variable is
// constant-initialised to null, so it is ready before s_root's constructor runs.
struct TestRoot {
  static objc_class* theClass;
  ClassFactory factory{theClass};
  // Starts as true so that a false seen later can come only from a refused addMemberVar() call.
  bool isaAdded = true;
  TestRoot() {
    // A null superclass name asks for a root class.
    if (factory.generateUniqueClass("QZTestRootObject", nullptr)) {
      // Already there: the factory gives a root class its isa variable.
      isaAdded = factory.addMemberVar("isa", sizeof(Class), 3, "#");
      factory.addMethod(sel_registerName("init"), OBJC::toImp(&rootInit), "@@:");
      factory.doRegister();
    }
  }
};
objc_class* TestRoot::theClass = nullptr;
TestRoot s_root;

// Sends a message without arguments through the runtime's method lookup.
template <class R> R send(id receiver, const char* selector) {
  // The found function is cast to its real signature before the call, since calling it through
  // another type is undefined. R must therefore match the method's return type; nothing checks it
  // at run time.
  SEL sel = sel_registerName(selector);
  auto imp = reinterpret_cast<R (*)(id, SEL)>(
      reinterpret_cast<void (*)()>(objc_msg_lookup(receiver, sel)));
  return imp(receiver, sel);
}

// A class of the shape the library's classes have: a pointer, a count and a
// scale, and methods that use them.
std::uint32_t countImp(id self, SEL) { return OBJC::getIvarUInt32(self, "uCount") * 10; }
// Gives the count a starting value of 7 so that a test can tell this override from the root's
// initialiser, which leaves the object unchanged.
id widgetInit(id self, SEL) {
  OBJC::setIvarUInt32(self, "uCount", 7);
  return self;
}
void bumpImp(id self, SEL) { OBJC::setIvarUInt32(self, "uCount", OBJC::getIvarUInt32(self, "uCount") + 1); }

// The class variable is declared before the factory because the factory is bound to it: it is
// constructed first and destroyed last, so the factory's destructor can still clear it.
struct WidgetClass {
  objc_class* theClass = nullptr;
  ClassFactory factory{theClass};
  explicit WidgetClass(const char* name) {
    if (factory.generateUniqueClass(name, "QZTestRootObject")) {
      // The third argument is the alignment as a power of two: 3 means 8 bytes for a pointer, 2
      // means 4 bytes for the count and the float.
      factory.addMemberVar("pImpl", sizeof(void*), 3, "^v");
      factory.addMemberVar("uCount", sizeof(std::uint32_t), 2, "I");
      factory.addMemberVar("fScale", sizeof(float), 2, "f");
      factory.addMethod(sel_registerName("count"), OBJC::toImp(&countImp), "I@:");
      factory.addMethod(sel_registerName("bump"), OBJC::toImp(&bumpImp), "v@:");
      // No encoding is passed here: it is looked up from the inherited method with the same
      // selector, so the superclass must already implement it.
      factory.addMethodByLookup(sel_registerName("init"), OBJC::toImp(&widgetInit));
      factory.doRegister();
    }
  }
};

// Owns one object of a run-time class and disposes of it at scope end. A null class gives a null
// object. Tests declare it after the class's owner, so the object goes before the factory does.
class Instance {
public:
  explicit Instance(objc_class* cls) : m_object(cls ? class_createInstance(cls, 0) : nullptr) {}
  ~Instance() {
    if (m_object) object_dispose(m_object);
  }
  id get() const { return m_object; }

private:
  id m_object;
};

} // namespace

TEST(ClassFactory, TheTestRootClassHasItsIsaVariable) {
  ASSERT_NE(TestRoot::theClass, nullptr);
  EXPECT_STREQ(s_root.factory.getClassName(), "QZTestRootObject");
  EXPECT_FALSE(s_root.isaAdded) << "the factory added it already";
  Ivar isa = class_getInstanceVariable(TestRoot::theClass, "isa");
  ASSERT_NE(isa, nullptr);
  // Offset 0 matters because the runtime finds an object's class through its first word.
  EXPECT_EQ(ivar_getOffset(isa), 0);
  Instance object(TestRoot::theClass);
  ASSERT_NE(object.get(), nullptr);
  EXPECT_EQ(object_getClass(object.get()), TestRoot::theClass);
  EXPECT_EQ(send<id>(object.get(), "init"), object.get());
}

TEST(ClassFactory, TakenNamesGetAFourDigitNumber) {
  objc_class* none = nullptr;
  ClassFactory unused(none);
  EXPECT_EQ(unused.getClassName(), nullptr) << "no class yet";

  // All three stay alive together, which keeps the earlier names taken; the numbering starts at
  // 0001 with the second class.
  WidgetClass first("QZTestCopiedClass");
  WidgetClass second("QZTestCopiedClass");
  WidgetClass third("QZTestCopiedClass");
  EXPECT_STREQ(first.factory.getClassName(), "QZTestCopiedClass");
  EXPECT_STREQ(second.factory.getClassName(), "QZTestCopiedClass0001");
  EXPECT_STREQ(third.factory.getClassName(), "QZTestCopiedClass0002");
  EXPECT_EQ(objc_lookUpClass("QZTestCopiedClass0002"), third.theClass);

  // Classes still in construction count as taken too.
  objc_class *a = nullptr, *b = nullptr;
  // Neither class is registered when the second name is chosen, so a check against registered
  // classes alone would hand out the same name twice.
  ClassFactory fa(a), fb(b);
  ASSERT_TRUE(fa.generateUniqueClass("QZTestPendingClass", "QZTestRootObject"));
  ASSERT_TRUE(fb.generateUniqueClass("QZTestPendingClass", "QZTestRootObject"));
  EXPECT_STREQ(fa.getClassName(), "QZTestPendingClass");
  EXPECT_STREQ(fb.getClassName(), "QZTestPendingClass0001");
  fa.doRegister();
  fb.doRegister();
  EXPECT_EQ(objc_lookUpClass("QZTestPendingClass0001"), b);
}

TEST(ClassFactory, InstanceVariablesByName) {
  WidgetClass widget("QZTestIvarClass");
  ASSERT_NE(widget.theClass, nullptr);
  Instance object(widget.theClass);
  id obj = object.get();

  int payload = 0;
  OBJC::setIvarPtr(obj, "pImpl", &payload);
  // The value has its top bit set and uses all four bytes, so a narrowed or sign-changed copy
  // would show up.
  OBJC::setIvarUInt32(obj, "uCount", 0xDEADBEEFu);
  OBJC::setIvarFloat(obj, "fScale", 2.5f);
  EXPECT_EQ(OBJC::getIvarPtr(obj, "pImpl"), &payload);
  EXPECT_EQ(OBJC::getIvarUInt32(obj, "uCount"), 0xDEADBEEFu);
  EXPECT_FLOAT_EQ(OBJC::getIvarFloat(obj, "fScale"), 2.5f);

  // Unknown names read none and write nothing.
  OBJC::setIvarUInt32(obj, "uMissing", 5);
  OBJC::setIvarPtr(obj, "pMissing", &payload);
  OBJC::setIvarFloat(obj, "fMissing", 1.0f);
  EXPECT_EQ(OBJC::getIvarUInt32(obj, "uMissing"), 0u);
  EXPECT_EQ(OBJC::getIvarPtr(obj, "pMissing"), nullptr);
  EXPECT_FLOAT_EQ(OBJC::getIvarFloat(obj, "fMissing"), 0.0f);
  // Read again to show that the writes to unknown names did not land in an existing variable.
  EXPECT_EQ(OBJC::getIvarUInt32(obj, "uCount"), 0xDEADBEEFu);

  // An object of a class without the variables.
  Instance root(TestRoot::theClass);
  EXPECT_EQ(OBJC::getIvarUInt32(root.get(), "uCount"), 0u);
  // The root class has no such variable, so the write must be dropped; writing anyway would go
  // past the object's own variables.
  OBJC::setIvarUInt32(root.get(), "uCount", 3);
  EXPECT_EQ(OBJC::getIvarUInt32(nullptr, "uCount"), 0u);
  EXPECT_EQ(OBJC::getIvarPtr(nullptr, "pImpl"), nullptr);
}

TEST(ClassFactory, MethodsAddedAndCalled) {
  WidgetClass widget("QZTestMethodClass");
  ASSERT_NE(widget.theClass, nullptr);
  Instance object(widget.theClass);
  id obj = object.get();

  EXPECT_EQ(send<id>(obj, "init"), obj) << "the override of the root's initialiser runs";
  EXPECT_EQ(OBJC::getIvarUInt32(obj, "uCount"), 7u);
  send<void>(obj, "bump");
  // The initialiser stores 7, bump makes it 8 and count returns 8 * 10 = 80, so the result proves
  // that all three methods work on the same variable.
  EXPECT_EQ(send<std::uint32_t>(obj, "count"), 80u);

  // The override took its type encoding from the root's method.
  Method init = class_getInstanceMethod(widget.theClass, sel_registerName("init"));
  ASSERT_NE(init, nullptr);
  EXPECT_STREQ(method_getTypeEncoding(init), "@@:");
  EXPECT_EQ(method_getImplementation(init), OBJC::toImp(&widgetInit));
}

TEST(ClassFactory, FailedAdditionsAreReported) {
  objc_class* cls = nullptr;
  ClassFactory factory(cls);
  // Additions fit between generateUniqueClass() and doRegister(). The test tries one before,
  // several invalid ones in between and one after; each must return false without spoiling the
  // class.
  EXPECT_FALSE(factory.addMemberVar("pImpl", sizeof(void*), 3, "^v")) << "no class yet";
  ASSERT_TRUE(factory.generateUniqueClass("QZTestFailingClass", "QZTestRootObject"));
  EXPECT_FALSE(factory.addProtocol("NSTextInputClient")) << "the runtime has no such protocol";
  EXPECT_FALSE(factory.addMethodByLookup(sel_registerName("noSuchMethod"),
                                         OBJC::toImp(&rootInit)));
  EXPECT_FALSE(factory.addMemberVar("bad", 0, 2, "I"));
  factory.doRegister();
  EXPECT_FALSE(factory.addMemberVar("uLate", 4, 2, "I")) << "not after registration";
  Instance object(cls);
  // The class has no initialiser of its own, so the call reaches the one inherited from the test
  // root.
  EXPECT_EQ(send<id>(object.get(), "init"), object.get()) << "registered without them";
}

TEST(ClassFactory, AnUnknownSuperclassGivesARootClass) {
  objc_class* cls = nullptr;
  ClassFactory factory(cls);
  ASSERT_TRUE(factory.generateUniqueClass("QZTestOrphanClass", "NSNoSuchSuperclass"));
  // The class got no superclass, so the variable must be placed behind an isa that the factory
  // supplies. If the two overlapped, storing 42 would destroy the class pointer that the last
  // check reads.
  factory.addMemberVar("uCount", 4, 2, "I");
  factory.doRegister();
  EXPECT_EQ(class_getSuperclass(cls), Nil);
  Instance object(cls); // room for isa and the variable
  OBJC::setIvarUInt32(object.get(), "uCount", 42);
  EXPECT_EQ(OBJC::getIvarUInt32(object.get(), "uCount"), 42u);
  EXPECT_EQ(object_getClass(object.get()), cls);
}

TEST(ClassFactory, DisposalClearsTheClassVariable) {
  objc_class* cls = nullptr;
  {
    // The factory is destroyed without doRegister(), which must dispose of the unfinished class
    // and free its name for the next block.
    ClassFactory factory(cls);
    ASSERT_TRUE(factory.generateUniqueClass("QZTestDisposedClass", "QZTestRootObject"));
    EXPECT_NE(cls, nullptr);
  }
  EXPECT_EQ(cls, nullptr) << "disposed of before registration";
  {
    ClassFactory again(cls);
    ASSERT_TRUE(again.generateUniqueClass("QZTestDisposedClass", "QZTestRootObject"));
    EXPECT_STREQ(again.getClassName(), "QZTestDisposedClass") << "the name was freed";
    again.doRegister();
  }
  EXPECT_EQ(cls, nullptr) << "the variable is cleared for a registered class too";

  // A static object whose constructor throws destroys its factory at once.
  struct Throwing {
    // A local class cannot have static data members, so a static inside a function holds the class
    // variable.
    static objc_class*& variable() {
      static objc_class* s_class = nullptr;
      return s_class;
    }
    ClassFactory factory{variable()};
    Throwing() {
      factory.generateUniqueClass("QZTestThrowingClass", "QZTestRootObject");
      // The factory member is complete when the constructor body throws, so its destructor runs
      // although that of Throwing does not. Without that clearing, the variable would keep
      // pointing at the disposed class.
      throw std::runtime_error("construction failed");
    }
  };
  EXPECT_THROW(Throwing{}, std::runtime_error);
  EXPECT_EQ(Throwing::variable(), nullptr);
}
