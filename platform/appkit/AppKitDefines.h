/*
 * Gives the AppKit code one shared vocabulary: basic types brought in from foundation and
 * coregraphics under their Cocoa names, and the numbers for events, windows, views and tracking
 * areas. Flags are single bits to be joined with | and tested with &, while event types, window
 * levels and ordering modes are plain values. Nothing here keeps state.
 */
#pragma once
// AppKit stand-in: geometry names, event types and masks, modifier flags,
// window style masks and levels, with Cocoa's values.

#include "coregraphics/CGGeometry.h"
#include "foundation/NSObject.h"
#include "foundation/NSString.h"

#include <cstdint>

namespace appkit {

using foundation::BOOL;
using foundation::NO;
using foundation::NSInteger;
using foundation::NSObject;
using foundation::NSString;
using foundation::NSTimeInterval;
using foundation::NSUInteger;
using foundation::YES;

using CGFloat = coregraphics::CGFloat;
using NSPoint = coregraphics::CGPoint;
using NSSize = coregraphics::CGSize;
using NSRect = coregraphics::CGRect;
using coregraphics::CGPoint;
using coregraphics::CGRect;
using coregraphics::CGSize;
inline NSRect NSMakeRect(CGFloat x, CGFloat y, CGFloat w, CGFloat h) { return coregraphics::CGRectMake(x, y, w, h); }
inline NSPoint NSMakePoint(CGFloat x, CGFloat y) { return {x, y}; }
inline NSSize NSMakeSize(CGFloat w, CGFloat h) { return {w, h}; }

// The numbers have gaps, as in Cocoa, and must stay below 64, because each one also serves as a
// bit position in NSEventMask.
enum NSEventType : NSUInteger {
  NSEventTypeLeftMouseDown = 1,
  NSEventTypeLeftMouseUp = 2,
  NSEventTypeRightMouseDown = 3,
  NSEventTypeRightMouseUp = 4,
  NSEventTypeMouseMoved = 5,
  NSEventTypeLeftMouseDragged = 6,
  NSEventTypeRightMouseDragged = 7,
  NSEventTypeMouseEntered = 8,
  NSEventTypeMouseExited = 9,
  NSEventTypeKeyDown = 10,
  NSEventTypeKeyUp = 11,
  NSEventTypeFlagsChanged = 12,
  NSEventTypeAppKitDefined = 13,
  NSEventTypeCursorUpdate = 17,
  NSEventTypeScrollWheel = 22,
  NSEventTypeOtherMouseDown = 25,
  NSEventTypeOtherMouseUp = 26,
  NSEventTypeOtherMouseDragged = 27,
};

using NSEventMask = std::uint64_t;
// Key down is type 10 and gives 1 << 10, or 0x400. The 1 is widened to 64 bits first, since
// shifting a plain int would fail for types from 32 up.
inline constexpr NSEventMask NSEventMaskFromType(NSEventType t) { return NSEventMask{1} << t; }
inline constexpr NSEventMask NSEventMaskAny = ~NSEventMask{0};

using NSEventModifierFlags = NSUInteger;
enum : NSEventModifierFlags {
  NSEventModifierFlagCapsLock = 1 << 16,
  NSEventModifierFlagShift = 1 << 17,
  NSEventModifierFlagControl = 1 << 18,
  NSEventModifierFlagOption = 1 << 19,
  NSEventModifierFlagCommand = 1 << 20,
  NSEventModifierFlagNumericPad = 1 << 21,
  NSEventModifierFlagFunction = 1 << 23,
  // Covers bits 16 to 31, which include all the flags above. Applying it with & before a
  // comparison drops the device-dependent low bits.
  NSEventModifierFlagDeviceIndependentFlagsMask = 0xFFFF0000UL,
};

using NSWindowStyleMask = NSUInteger;
enum : NSWindowStyleMask {
  // Zero has no bit to test with &; a borderless window is known by the lack of the others.
  // Titled, closable and resizable together give 1 + 2 + 8 = 11.
  NSWindowStyleMaskBorderless = 0,
  NSWindowStyleMaskTitled = 1 << 0,
  NSWindowStyleMaskClosable = 1 << 1,
  NSWindowStyleMaskMiniaturizable = 1 << 2,
  NSWindowStyleMaskResizable = 1 << 3,
  NSWindowStyleMaskUtilityWindow = 1 << 4,
  NSWindowStyleMaskNonactivatingPanel = 1 << 7,
  NSWindowStyleMaskFullScreen = 1 << 14,
};

using NSWindowLevel = NSInteger;
// Windows on a higher level stand in front of those on a lower one, whatever the order within a
// level.
inline constexpr NSWindowLevel NSNormalWindowLevel = 0;
inline constexpr NSWindowLevel NSFloatingWindowLevel = 3;
inline constexpr NSWindowLevel NSModalPanelWindowLevel = 8;
inline constexpr NSWindowLevel NSPopUpMenuWindowLevel = 101;
inline constexpr NSWindowLevel NSScreenSaverWindowLevel = 1000;

enum NSBackingStoreType : NSUInteger {
  NSBackingStoreRetained = 0,
  NSBackingStoreNonretained = 1,
  NSBackingStoreBuffered = 2
};
enum NSWindowOrderingMode : NSInteger { NSWindowBelow = -1, NSWindowOut = 0, NSWindowAbove = 1 };

using NSWindowCollectionBehavior = NSUInteger;
inline constexpr NSWindowCollectionBehavior NSWindowCollectionBehaviorFullScreenPrimary = 1 << 7;

using NSAutoresizingMaskOptions = NSUInteger;
// Three bits for each axis: the margin before, the size and the margin after. A view that grows
// both ways has 2 + 16 = 18.
enum : NSAutoresizingMaskOptions {
  NSViewNotSizable = 0,
  NSViewMinXMargin = 1,
  NSViewWidthSizable = 2,
  NSViewMaxXMargin = 4,
  NSViewMinYMargin = 8,
  NSViewHeightSizable = 16,
  NSViewMaxYMargin = 32,
};

using NSTrackingAreaOptions = NSUInteger;
// The first three say which events are sent, the four Active ones when; Cocoa wants at least one
// of the former and exactly one of the latter. For example, 0x01 + 0x20 + 0x200 = 0x221.
enum : NSTrackingAreaOptions {
  NSTrackingMouseEnteredAndExited = 0x01,
  NSTrackingMouseMoved = 0x02,
  NSTrackingCursorUpdate = 0x04,
  NSTrackingActiveWhenFirstResponder = 0x10,
  NSTrackingActiveInKeyWindow = 0x20,
  NSTrackingActiveInActiveApp = 0x40,
  NSTrackingActiveAlways = 0x80,
  NSTrackingAssumeInside = 0x100,
  NSTrackingInVisibleRect = 0x200,
  NSTrackingEnabledDuringMouseDrag = 0x400,
};

// The height of the title bar that a titled window's frame adds above its
// content.
inline constexpr CGFloat kNSTitleBarHeight = 22;

} // namespace appkit
