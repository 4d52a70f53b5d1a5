/*
 * Gives window and event tests a common setup plus a view that turns events into text. The
 * fixture's setup puts the shared application into a known state and notes the live object count,
 * and teardown compares against it, so a test has to get rid of the windows and views it makes
 * before it ends. A test usually shows a window, puts recording views in it, sends events through
 * the headless server and compares the log. Views may share one log, which then also shows the
 * order in which they were reached.
 */
#pragma once
// A test of the AppKit stand-in on the headless window server: terminate:
// stops the loop, and every window and view made in the test is gone after
// it (counted through the live objects).

#include "appkit/NSApplication.h"
#include "appkit/NSCursor.h"
#include "appkit/NSWindowServer.h"
#include "corefoundation/CFRunLoop.h"
#include "foundation/NSNotificationCenter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace appkit::TEST {

class AppKitTest : public ::testing::Test {
protected:
  void SetUp() override {
    m_server = NSWindowServerUseHeadless();
    ASSERT_NE(m_server, nullptr);
    NSApplicationSetTerminationForTesting();
    NSApplicationResetTerminationForTesting();
    // The application object is shared by the whole process, so a delegate left by an earlier test
    // would still be called here.
    NSApplication::sharedApplication()->setDelegate(nullptr);
    // The shared colours and cursors live for the process: made before counting.
    NSColor::windowBackgroundColor();
    NSColor::clearColor();
    NSCursor::arrowCursor();
    NSCursor::IBeamCursor();
    foundation::NSNotificationCenter::defaultCenter();
    // Drained before counting: objects still waiting in the pool would raise the baseline, and
    // their later release would make the counts differ in teardown.
    foundation::NSAutoreleasePool::drainThreadDefault();
    m_live = NSObject::liveObjectCount();
  }
  void TearDown() override {
    // Autoreleased objects count as live until the pool drains, so this comes before the checks.
    foundation::NSAutoreleasePool::drainThreadDefault();
    NSApplication::sharedApplication()->setDelegate(nullptr);
    EXPECT_TRUE(NSApplication::sharedApplication()->windows().empty());
    EXPECT_EQ(NSObject::liveObjectCount(), m_live);
  }
  // A titled window of the content rectangle, shown.
  NSWindow* window(NSRect content = NSMakeRect(100, 500, 200, 100),
                   NSWindowStyleMask mask = NSWindowStyleMaskTitled | NSWindowStyleMaskClosable) {
    auto* w = (new NSWindow)->initWithContentRect_styleMask_backing_defer(content, mask, NSBackingStoreBuffered, NO);
    w->orderFront(nullptr);
    return w;
  }
  NSHeadlessWindowServer* m_server = nullptr;
  long m_live = 0;
};

// A view that records what reaches it.
class RecordingView : public NSView {
public:
  // The log is borrowed, not copied: it must outlive the view.
  explicit RecordingView(std::vector<std::string>* log, std::string name, bool flipped = false)
      : m_log(log), m_name(std::move(name)), m_flipped(flipped) {}
  BOOL isFlipped() const override { return m_flipped; }
  BOOL acceptsFirstResponder() override { return YES; }
  void note(const char* what, NSEvent* e) {
    // A null source view means window coordinates, so the logged point is in this view's own
    // system, flipped or not. Without an event it is 0,0. The casts below cut off fractions: a
    // press at 12.7,30.2 in view "a" logs "a:down@12,30".
    NSPoint p = e ? convertPoint_fromView(e->locationInWindow(), nullptr) : NSPoint{};
    m_log->push_back(m_name + ":" + what + "@" + std::to_string(int(p.x)) + "," + std::to_string(int(p.y)));
  }
  void mouseDown(NSEvent* e) override { note("down", e); }
  void mouseDragged(NSEvent* e) override { note("drag", e); }
  void mouseUp(NSEvent* e) override { note("up", e); }
  void rightMouseDown(NSEvent* e) override { note("rdown", e); }
  void mouseMoved(NSEvent* e) override { note("moved", e); }
  void mouseEntered(NSEvent* e) override { note("entered", e); }
  void mouseExited(NSEvent* e) override { note("exited", e); }
  void scrollWheel(NSEvent* e) override { note("wheel", e); }
  void keyDown(NSEvent* e) override { m_log->push_back(m_name + ":key " + e->charactersText()); }
  void keyUp(NSEvent* e) override { m_log->push_back(m_name + ":keyup " + e->charactersText()); }
  BOOL performKeyEquivalent(NSEvent* e) override {
    // An empty m_equivalent declines every key, so the search for a taker goes on. YES claims the
    // event.
    if (!m_equivalent.empty() && e->charactersText() == m_equivalent) {
      m_log->push_back(m_name + ":equivalent " + m_equivalent);
      return YES;
    }
    return NO;
  }
  void drawRect(NSRect r) override {
    // Each call is kept, so tests can check both how often and for which rectangles the view was
    // drawn.
    m_drawn.push_back(r);
    if (m_fill) {
      NSColor::colorWithRed_green_blue_alpha(1, 0, 0, 1)->setFill();
      coregraphics::CGContextFillRect(NSGraphicsContext::currentContext()->CGContext(), NSMakeRect(0, 0, 10, 5));
    }
  }
  std::vector<std::string>* m_log;
  std::string m_name;
  bool m_flipped;
  std::string m_equivalent;
  bool m_fill = false;
  std::vector<NSRect> m_drawn;
};

} // namespace appkit::TEST
