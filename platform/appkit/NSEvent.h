#pragma once
// AppKit stand-in: input events. Drivers and tests make them with the
// factories below and hand them to the application's sendEvent:.

#include "appkit/AppKitDefines.h"

#include <functional>
#include <string>

namespace appkit {

class NSWindow;
class NSTrackingArea;

class NSEvent : public NSObject {
public:
  // A mouse event at a point of the window (window coordinates, origin at
  // the bottom-left corner). Other-button events carry buttonNumber 2 unless
  // set otherwise.
  static NSEvent* mouseEventWithType(NSEventType type, NSPoint locationInWindow, NSEventModifierFlags flags,
                                     NSWindow* window, NSInteger clickCount = 1); // autoreleased
  static NSEvent* keyEventWithType(NSEventType type, NSEventModifierFlags flags, NSWindow* window,
                                   const std::string& characters, const std::string& charactersIgnoringModifiers,
                                   bool isARepeat, unsigned short keyCode); // autoreleased
  // A wheel event: line deltas, or precise (pixel) deltas.
  static NSEvent* scrollEvent(NSPoint locationInWindow, NSEventModifierFlags flags, NSWindow* window, CGFloat dx,
                              CGFloat dy, bool precise); // autoreleased
  static NSEvent* enterExitEvent(NSEventType type, NSPoint locationInWindow, NSWindow* window,
                                 NSTrackingArea* area); // autoreleased

  NSEventType type() const { return m_type; }
  NSWindow* window() const { return m_window; }
  NSInteger windowNumber() const;
  NSPoint locationInWindow() const { return m_location; }
  NSEventModifierFlags modifierFlags() const { return m_flags; }
  NSTimeInterval timestamp() const { return m_timestamp; }
  NSInteger clickCount() const { return m_clickCount; }
  NSInteger buttonNumber() const { return m_buttonNumber; }
  void setButtonNumber(NSInteger n) { m_buttonNumber = n; }
  CGFloat deltaX() const { return m_deltaX; }
  CGFloat deltaY() const { return m_deltaY; }
  CGFloat scrollingDeltaX() const { return m_deltaX; }
  CGFloat scrollingDeltaY() const { return m_deltaY; }
  BOOL hasPreciseScrollingDeltas() const { return m_precise; }
  const std::string& charactersText() const { return m_characters; }
  const std::string& charactersIgnoringModifiersText() const { return m_charactersIgnoring; }
  NSString* characters() const;                  // autoreleased
  NSString* charactersIgnoringModifiers() const; // autoreleased
  BOOL isARepeat() const { return m_repeat; }
  unsigned short keyCode() const { return m_keyCode; }
  NSTrackingArea* trackingArea() const { return m_area; }

  // What the input method makes of a key down (the driver says): nothing, a
  // composition going on (the text shows it, as marked text), its end with
  // the composed characters (in characters), or its end without a result.
  enum Composition { eCompositionNone, eCompositionComposing, eCompositionComposed, eCompositionCancelled };
  Composition DETAIL_composition() const { return m_composition; }
  const std::string& DETAIL_compositionText() const { return m_compositionText; }
  void DETAIL_setComposition(Composition c, std::string text) {
    m_composition = c;
    m_compositionText = std::move(text);
  }

  // Modifier flags the window server reports as held right now.
  static NSEventModifierFlags modifierFlags_();
  static NSPoint mouseLocation(); // screen coordinates

  // Local monitors run in the application's sendEvent: before the event is
  // dispatched; a handler returns the event (perhaps another) or null to
  // swallow it. The monitor object is retained until removed.
  using MonitorHandler = std::function<NSEvent*(NSEvent*)>;
  static NSObject* addLocalMonitorForEventsMatchingMask_handler(NSEventMask mask, MonitorHandler handler);
  static void removeMonitor(NSObject* monitor);
  // The monitors' pass; null: swallowed.
  static NSEvent* DETAIL_runLocalMonitors(NSEvent* event);

  void dealloc() override;

private:
  NSEvent() = default;
  NSEventType m_type = NSEventTypeAppKitDefined;
  NSWindow* m_window = nullptr; // retained
  NSPoint m_location;
  NSEventModifierFlags m_flags = 0;
  NSTimeInterval m_timestamp = 0;
  NSInteger m_clickCount = 0;
  NSInteger m_buttonNumber = 0;
  CGFloat m_deltaX = 0, m_deltaY = 0;
  bool m_precise = false;
  std::string m_characters, m_charactersIgnoring;
  bool m_repeat = false;
  unsigned short m_keyCode = 0;
  NSTrackingArea* m_area = nullptr; // not retained; lives with its view
  Composition m_composition = eCompositionNone;
  std::string m_compositionText;
};

namespace DETAIL {
// The flags and pointer position drivers keep current.
void setCurrentModifierFlags(NSEventModifierFlags flags);
void setMouseLocation(NSPoint screenPoint);
} // namespace DETAIL

} // namespace appkit
