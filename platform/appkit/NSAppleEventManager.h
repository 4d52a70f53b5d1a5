#pragma once
// AppKit stand-in (Foundation's Apple events): events of a class and id
// carry keyword parameters with string values; the shared manager calls the
// handler registered for an event's class and id. Linux sends no Apple
// events to the program; a test or a launcher dispatches them.

#include "foundation/NSObject.h"
#include "foundation/NSString.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace appkit {

using AEEventClass = std::uint32_t;
using AEEventID = std::uint32_t;
using AEKeyword = std::uint32_t;
inline constexpr AEKeyword keyDirectObject = 0x2D2D2D2D; // '----'

class NSAppleEventDescriptor : public foundation::NSObject {
public:
  NSAppleEventDescriptor(AEEventClass eventClass, AEEventID eventID) : m_class(eventClass), m_id(eventID) {}
  AEEventClass eventClass() const { return m_class; }
  AEEventID eventID() const { return m_id; }
  void setParamDescriptor(AEKeyword keyword, std::string value) { m_params[keyword] = std::move(value); }
  // The parameter's string value, or none.
  std::optional<std::string> stringParam(AEKeyword keyword) const {
    auto it = m_params.find(keyword);
    if (it == m_params.end()) return std::nullopt;
    return it->second;
  }

private:
  AEEventClass m_class;
  AEEventID m_id;
  std::map<AEKeyword, std::string> m_params;
};

class NSAppleEventManager : public foundation::NSObject {
public:
  static NSAppleEventManager* sharedAppleEventManager() {
    static NSAppleEventManager* m = new NSAppleEventManager;
    return m;
  }
  using Handler = std::function<void(NSAppleEventDescriptor* event, NSAppleEventDescriptor* reply)>;
  // The handler object's member function taking the event and the reply.
  template <class T>
  void setEventHandler_andSelector_forEventClass_andEventID(
      T* handler, void (T::*selector)(NSAppleEventDescriptor*, NSAppleEventDescriptor*), AEEventClass c, AEEventID id) {
    m_handlers[{c, id}] = [handler, selector](NSAppleEventDescriptor* e, NSAppleEventDescriptor* r) {
      (handler->*selector)(e, r);
    };
  }
  void removeEventHandlerForEventClass_andEventID(AEEventClass c, AEEventID id) { m_handlers.erase({c, id}); }
  // Hands the event to its handler; false when none is registered.
  bool dispatch(NSAppleEventDescriptor* event) {
    auto it = m_handlers.find({event->eventClass(), event->eventID()});
    if (it == m_handlers.end()) return false;
    NSAppleEventDescriptor reply(0, 0);
    Handler h = it->second;
    h(event, &reply);
    return true;
  }

private:
  std::map<std::pair<AEEventClass, AEEventID>, Handler> m_handlers;
};

} // namespace appkit
