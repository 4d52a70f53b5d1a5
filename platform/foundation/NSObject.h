#pragma once
// Foundation stand-in: the reference-counted root object and autorelease pools.
// Objects are plain C++ objects made with new and an init method; they start
// with one reference, owned by whoever made them.

#include <atomic>
#include <memory>
#include <vector>

namespace foundation {

using NSInteger = long;
using NSUInteger = unsigned long;
using BOOL = bool;
inline constexpr BOOL YES = true;
inline constexpr BOOL NO = false;
using NSTimeInterval = double; // seconds of the platform clock's scaled time

class NSObject;

// A selector: an instance method of some NSObject class, with up to two
// object arguments, bound to no receiver. Made from a member function:
// SEL(&MyClass::onTimer) stands for @selector(onTimer:).
class SEL {
public:
  SEL() = default;
  template <class T> SEL(void (T::*method)());
  template <class T, class A> SEL(void (T::*method)(A*));
  template <class T, class A, class B> SEL(void (T::*method)(A*, B*));

  explicit operator bool() const { return m_impl != nullptr; }
  // Sends the message. False, without a call, when the receiver is nil or not
  // of the method's class, or an argument is not of its parameter's class.
  bool send(NSObject* receiver, NSObject* a = nullptr, NSObject* b = nullptr) const {
    return m_impl && receiver && m_impl->send(receiver, a, b);
  }
  bool isImplementedBy(const NSObject* receiver) const { return m_impl && receiver && m_impl->implementedBy(receiver); }

private:
  struct Impl {
    virtual ~Impl() = default;
    virtual bool send(NSObject* self, NSObject* a, NSObject* b) const = 0;
    virtual bool implementedBy(const NSObject* self) const = 0;
  };
  template <class T, class F> struct Method;
  std::shared_ptr<const Impl> m_impl;
};

class NSObject {
public:
  NSObject();
  virtual ~NSObject();

  NSObject* retain();
  void release();
  NSObject* autorelease();
  NSUInteger retainCount() const { return m_refs.load(std::memory_order_relaxed); }

  // Messages by selector.
  BOOL respondsToSelector(const SEL& selector) const { return selector.isImplementedBy(this); }
  void performSelector(const SEL& selector) { selector.send(this); }
  void performSelector_withObject(const SEL& selector, NSObject* object) { selector.send(this, object); }
  void performSelector_withObject_withObject(const SEL& selector, NSObject* a, NSObject* b) {
    selector.send(this, a, b);
  }
  // Sends the message from the current thread's run loop in its default mode
  // once delay seconds have passed (0: in a later turn). The receiver and the
  // argument are retained until then.
  void performSelector_withObject_afterDelay(const SEL& selector, NSObject* object, NSTimeInterval delay);
  // Sends the message on the main thread, from the main run loop in its common
  // modes; on the main thread with wait, at once. With wait, the caller blocks
  // until the message has been handled.
  void performSelectorOnMainThread_withObject_waitUntilDone(const SEL& selector, NSObject* object, BOOL wait);

  // Called once, when the last reference goes; deletes the object.
  virtual void dealloc();

  // Number of objects alive, for tests that check nothing leaks.
  static long liveObjectCount();

  NSObject(const NSObject&) = delete;
  NSObject& operator=(const NSObject&) = delete;

private:
  std::atomic<NSUInteger> m_refs{1};
};

// Retain/release that tolerate null, as messages to nil do.
template <class T> T* objc_retain(T* obj) {
  if (obj) obj->retain();
  return obj;
}
inline void objc_release(NSObject* obj) {
  if (obj) obj->release();
}

// A pool collects autoreleased objects of its thread and releases them when
// it ends. Pools nest; with no pool on the thread, objects go to the
// thread's default pool, which drainThreadDefault() empties. Every run of a
// run loop keeps a pool of its own on top of the thread's pools and drains it
// after each turn; the outermost run also drains the default pool then, so
// an object autoreleased outside any pool lives until the end of the next
// turn.
class NSAutoreleasePool {
public:
  NSAutoreleasePool();
  ~NSAutoreleasePool();
  NSAutoreleasePool(const NSAutoreleasePool&) = delete;
  NSAutoreleasePool& operator=(const NSAutoreleasePool&) = delete;

  static void addObject(NSObject* obj);
  static void drainThreadDefault();

private:
  friend struct RunLoopPools;
  void releaseObjects();

  std::vector<NSObject*> m_objects;
  NSAutoreleasePool* m_previous;
};

template <class T, class F> struct SEL::Method : SEL::Impl {
  explicit Method(F f) : m_f(f) {}
  bool implementedBy(const NSObject* self) const override { return dynamic_cast<const T*>(self) != nullptr; }
  bool send(NSObject* self, NSObject* a, NSObject* b) const override { return call(self, a, b, m_f); }

  template <class P> static bool arg(NSObject* o, P*& out) {
    out = o ? dynamic_cast<P*>(o) : nullptr;
    return !o || out;
  }
  static bool call(NSObject* self, NSObject*, NSObject*, void (T::*f)()) {
    T* t = dynamic_cast<T*>(self);
    if (!t) return false;
    (t->*f)();
    return true;
  }
  template <class A> static bool call(NSObject* self, NSObject* a, NSObject*, void (T::*f)(A*)) {
    T* t = dynamic_cast<T*>(self);
    A* pa = nullptr;
    if (!t || !arg(a, pa)) return false;
    (t->*f)(pa);
    return true;
  }
  template <class A, class B> static bool call(NSObject* self, NSObject* a, NSObject* b, void (T::*f)(A*, B*)) {
    T* t = dynamic_cast<T*>(self);
    A* pa = nullptr;
    B* pb = nullptr;
    if (!t || !arg(a, pa) || !arg(b, pb)) return false;
    (t->*f)(pa, pb);
    return true;
  }
  F m_f;
};

template <class T> SEL::SEL(void (T::*method)()) : m_impl(std::make_shared<Method<T, decltype(method)>>(method)) {}
template <class T, class A>
SEL::SEL(void (T::*method)(A*)) : m_impl(std::make_shared<Method<T, decltype(method)>>(method)) {}
template <class T, class A, class B>
SEL::SEL(void (T::*method)(A*, B*)) : m_impl(std::make_shared<Method<T, decltype(method)>>(method)) {}

} // namespace foundation
