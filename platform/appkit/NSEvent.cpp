/*
 * Builds autoreleased input events and passes them through the local monitors. The mouse factory
 * also serves wheel and enter/exit events, which add their own fields to its result. The held
 * modifier flags and the pointer position are process-wide values, written by the two DETAIL
 * setters. Enter/exit events copy their flags from there, while the other factories take them from
 * the caller.
 */
#include "appkit/NSEvent.h"

#include "appkit/NSWindow.h"
#include "corefoundation/CFRunLoop.h"

#include <algorithm>
#include <vector>

namespace appkit {

namespace {

NSEventModifierFlags s_flags = 0;
NSPoint s_mouse;

class Monitor : public NSObject {
public:
  Monitor(NSEventMask m, NSEvent::MonitorHandler h) : mask(m), handler(std::move(h)) {}
  NSEventMask mask;
  NSEvent::MonitorHandler handler;
};
std::vector<Monitor*>& monitors() {
  static std::vector<Monitor*> list;
  return list;
}

} // namespace

NSEvent* NSEvent::mouseEventWithType(NSEventType type, NSPoint location, NSEventModifierFlags flags, NSWindow* window,
                                     NSInteger clickCount) {
  auto* e = new NSEvent;
  e->autorelease();
  e->m_type = type;
  e->m_location = location;
  e->m_flags = flags;
  // The event holds its own reference to the window, given back in dealloc, so window() stays
  // usable for as long as the event lives.
  e->m_window = foundation::objc_retain(window);
  e->m_timestamp = corefoundation::CFAbsoluteTimeGetCurrent();
  e->m_clickCount = clickCount;
  // The button number follows from the type alone. The default covers the left button and also
  // events without a button, such as the wheel, so 0 does not prove a left click.
  switch (type) {
  case NSEventTypeRightMouseDown:
  case NSEventTypeRightMouseUp:
  case NSEventTypeRightMouseDragged: e->m_buttonNumber = 1; break;
  case NSEventTypeOtherMouseDown:
  case NSEventTypeOtherMouseUp:
  case NSEventTypeOtherMouseDragged: e->m_buttonNumber = 2; break;
  default: e->m_buttonNumber = 0; break;
  }
  return e;
}

NSEvent* NSEvent::keyEventWithType(NSEventType type, NSEventModifierFlags flags, NSWindow* window,
                                   const std::string& characters, const std::string& ignoring, bool isARepeat,
                                   unsigned short keyCode) {
  auto* e = new NSEvent;
  e->autorelease();
  e->m_type = type;
  e->m_flags = flags;
  e->m_window = foundation::objc_retain(window);
  e->m_timestamp = corefoundation::CFAbsoluteTimeGetCurrent();
  e->m_characters = characters;
  e->m_charactersIgnoring = ignoring;
  e->m_repeat = isARepeat;
  e->m_keyCode = keyCode;
  return e;
}

NSEvent* NSEvent::scrollEvent(NSPoint location, NSEventModifierFlags flags, NSWindow* window, CGFloat dx, CGFloat dy,
                              bool precise) {
  NSEvent* e = mouseEventWithType(NSEventTypeScrollWheel, location, flags, window, 0);
  e->m_deltaX = dx;
  e->m_deltaY = dy;
  e->m_precise = precise;
  return e;
}

NSEvent* NSEvent::enterExitEvent(NSEventType type, NSPoint location, NSWindow* window, NSTrackingArea* area) {
  NSEvent* e = mouseEventWithType(type, location, s_flags, window, 0);
  e->m_area = area;
  return e;
}

NSInteger NSEvent::windowNumber() const { return m_window ? m_window->windowNumber() : 0; }

NSString* NSEvent::characters() const { return NSString::stringWithUTF8String(m_characters.c_str()); }
NSString* NSEvent::charactersIgnoringModifiers() const {
  return NSString::stringWithUTF8String(m_charactersIgnoring.c_str());
}

NSEventModifierFlags NSEvent::modifierFlags_() { return s_flags; }
NSPoint NSEvent::mouseLocation() { return s_mouse; }

NSObject* NSEvent::addLocalMonitorForEventsMatchingMask_handler(NSEventMask mask, MonitorHandler handler) {
  // The reference from new belongs to the list. The caller gets the bare pointer as a token for
  // removeMonitor and must not release it.
  auto* m = new Monitor(mask, std::move(handler));
  monitors().push_back(m);
  return m;
}

void NSEvent::removeMonitor(NSObject* monitor) {
  auto& list = monitors();
  auto it = std::find(list.begin(), list.end(), monitor);
  // The search compares addresses only, so null or a monitor no longer in the list ends here
  // without a second release.
  if (it == list.end()) return;
  list.erase(it);
  monitor->release();
}

NSEvent* NSEvent::DETAIL_runLocalMonitors(NSEvent* event) {
  // A handler may add or remove monitors: run over a retained copy.
  std::vector<Monitor*> list = monitors();
  // The copy fixes who takes part: a monitor removed by an earlier handler still runs in this
  // pass, and one added by a handler first sees the next event.
  for (Monitor* m : list) m->retain();
  for (Monitor* m : list) {
    // The mask is tested against the event as it stands now. If one handler turns a key down into
    // a mouse event, later monitors are matched by the mouse type. Once a handler answers null,
    // the remaining ones are skipped.
    if (event && (m->mask & NSEventMaskFromType(event->type()))) event = m->handler(event);
  }
  for (Monitor* m : list) m->release();
  return event;
}

void NSEvent::dealloc() {
  foundation::objc_release(m_window);
  NSObject::dealloc();
}

namespace DETAIL {
void setCurrentModifierFlags(NSEventModifierFlags flags) { s_flags = flags; }
void setMouseLocation(NSPoint p) { s_mouse = p; }
} // namespace DETAIL

} // namespace appkit
