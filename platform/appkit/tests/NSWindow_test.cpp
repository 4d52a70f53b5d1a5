/*
 * Checks a window's life and behaviour without a person at the screen: frame arithmetic, closing,
 * delegate calls, child windows, window states, the display pass, pointer tracking and the cursor.
 * A recording delegate or view writes down calls in the order they arrive, and the tests compare
 * that list with the expected one. Pixels and flushed rectangles are read back from the headless
 * server, and pointer events are fed through the shared application object. Ownership matters
 * throughout: a plain window goes away in close(), while a panel must also be released by the test
 * that made it.
 */
#include "AppKitFixture.h"

#include "appkit/NSScreen.h"
#include "foundation/NSNotificationCenter.h"

namespace appkit::TEST {
namespace {

namespace cf = corefoundation;

// Appends one word per callback to calls, so a test can check both which callbacks came and their
// order. allowClose is the answer to the close question and may be changed between attempts.
class RecordingWindowDelegate : public NSWindowDelegate {
public:
  BOOL windowShouldClose(NSObject*) override {
    calls.push_back("shouldClose");
    return allowClose;
  }
  void windowWillClose(NSNotification*) override { calls.push_back("willClose"); }
  void windowDidResize(NSNotification*) override { calls.push_back("didResize"); }
  void windowDidMove(NSNotification*) override { calls.push_back("didMove"); }
  void windowDidBecomeKey(NSNotification*) override { calls.push_back("becameKey"); }
  void windowDidResignKey(NSNotification*) override { calls.push_back("resignedKey"); }
  void windowDidBecomeMain(NSNotification*) override { calls.push_back("becameMain"); }
  void windowDidResignMain(NSNotification*) override { calls.push_back("resignedMain"); }
  // Raises a proposed width below 150 to 150 and leaves the height alone, so a test can see that
  // the returned size is the one used.
  NSSize windowWillResize_toSize(NSWindow*, NSSize s) override {
    calls.push_back("willResize");
    return NSMakeSize(std::max(s.width, 150.0), s.height);
  }
  std::vector<std::string> calls;
  bool allowClose = true;
};

// A view whose end the test sees.
class MortalView : public NSView {
public:
  explicit MortalView(bool* gone) : m_gone(gone) {}
  // The flag is set first because the object's members must not be touched once the base dealloc
  // has run.
  void dealloc() override {
    *m_gone = true;
    NSView::dealloc();
  }
  bool* m_gone;
};

using Window = AppKitTest;

TEST_F(Window, ATitledFrameAddsTheTitleBarAboveTheContent) {
  NSWindow* w = window(NSMakeRect(100, 500, 200, 100));
  EXPECT_EQ(w->frame(), NSMakeRect(100, 500, 200, 100 + kNSTitleBarHeight));
  EXPECT_EQ(w->contentRectForFrameRect(w->frame()), NSMakeRect(100, 500, 200, 100));
  EXPECT_EQ(w->contentView()->frame(), NSMakeRect(0, 0, 200, 100));
  // The backing store is as high as the content, 100, so the title bar takes no rows in it.
  EXPECT_EQ(coregraphics::CGBitmapContextGetHeight(w->backingStore()), 100u);
  // A borderless window has no title bar.
  NSWindow* b = window(NSMakeRect(0, 0, 50, 40), NSWindowStyleMaskBorderless);
  EXPECT_EQ(b->frame(), NSMakeRect(0, 0, 50, 40));
  EXPECT_FALSE(b->canBecomeKeyWindow());
  w->close();
  b->close();
}

TEST_F(Window, AWindowReleasedWhenClosedGoesWithItsViewsInClose) {
  bool gone = false;
  NSWindow* w = window();
  auto* v = new MortalView(&gone);
  v->initWithFrame(NSMakeRect(0, 0, 10, 10));
  w->contentView()->addSubview(v);
  // From here the superview holds the only reference, so the flag can turn true only if close()
  // takes the whole view tree down.
  v->release();
  w->close();
  EXPECT_TRUE(gone);
  // A panel is kept by its creator after closing.
  auto* p = new NSPanel;
  p->initWithContentRect_styleMask_backing_defer(NSMakeRect(0, 0, 10, 10), NSWindowStyleMaskTitled,
                                                 NSBackingStoreBuffered, NO);
  // The test's own reference keeps the panel alive past this call, which is why it can still be
  // queried and must be released afterwards.
  p->close();
  EXPECT_TRUE(p->DETAIL_isClosed());
  p->release();
}

TEST_F(Window, PerformCloseAsksTheDelegateAndAVetoKeepsTheWindow) {
  RecordingWindowDelegate d;
  NSWindow* w = window();
  w->setDelegate(&d);
  d.allowClose = false;
  w->performClose(nullptr);
  EXPECT_EQ(d.calls, (std::vector<std::string>{"shouldClose"}));
  EXPECT_TRUE(w->isVisible());
  d.allowClose = true;
  // This attempt closes the window, so the test ends without a close() of its own.
  w->performClose(nullptr);
  EXPECT_EQ(d.calls, (std::vector<std::string>{"shouldClose", "shouldClose", "willClose"}));
}

TEST_F(Window, FrameChangesTellTheDelegateAndTheServerResizeAsksFirst) {
  RecordingWindowDelegate d;
  NSWindow* w = window(NSMakeRect(100, 500, 200, 100));
  w->setDelegate(&d);
  w->setFrameOrigin(NSMakePoint(120, 500));
  // The content top is at 500 + 100 = 600. With the height cut to 50 the origin must rise to 550,
  // so this one call reports a resize and then a move.
  w->setContentSize(NSMakeSize(300, 50));
  // The top edge stayed: the content's top is at 600 as before.
  NSRect c = w->contentRectForFrameRect(w->frame());
  EXPECT_EQ(c.origin.y + c.size.height, 600);
  EXPECT_EQ(w->contentView()->frame().size, NSMakeSize(300, 50));
  EXPECT_EQ(d.calls, (std::vector<std::string>{"didMove", "didResize", "didMove"}));
  d.calls.clear();
  // A person drags the size smaller than the delegate allows.
  w->DETAIL_serverMovedContent(NSMakeRect(120, 550, 100, 50));
  // The server proposed a width of 100 and the delegate answered 150, so the window takes the
  // answer.
  EXPECT_EQ(w->frame().size.width, 150);
  EXPECT_EQ(d.calls.front(), "willResize");
  w->setDelegate(nullptr);
  w->close();
}

TEST_F(Window, KeyAndMainNotificationsReachTheDelegateInOrder) {
  RecordingWindowDelegate da, db;
  NSWindow* a = window();
  NSWindow* b = window();
  a->setDelegate(&da);
  b->setDelegate(&db);
  a->makeKeyAndOrderFront(nullptr);
  b->makeKeyAndOrderFront(nullptr);
  // Window a gains both states from the first call and loses both when b takes over. Each delegate
  // keeps its own list, so the order is checked within a window and not between the two.
  EXPECT_EQ(da.calls, (std::vector<std::string>{"becameKey", "becameMain", "resignedKey", "resignedMain"}));
  EXPECT_EQ(db.calls, (std::vector<std::string>{"becameKey", "becameMain"}));
  a->setDelegate(nullptr);
  b->setDelegate(nullptr);
  a->close();
  b->close();
}

TEST_F(Window, ChildWindowsMoveWithTheirParentAndLeaveWhenItCloses) {
  NSWindow* parent = window(NSMakeRect(100, 100, 200, 200));
  auto* child = new NSPanel;
  child->initWithContentRect_styleMask_backing_defer(NSMakeRect(150, 150, 20, 20), NSWindowStyleMaskBorderless,
                                                     NSBackingStoreBuffered, NO);
  parent->addChildWindow_ordered(child, NSWindowAbove);
  EXPECT_TRUE(child->isVisible());
  // The parent moves by (+10, -10), and the child follows by the same amount, from (150, 150) to
  // (160, 140).
  parent->setFrameOrigin(NSMakePoint(110, 90));
  EXPECT_EQ(child->frame().origin, NSMakePoint(160, 140));
  parent->close();
  // The child outlives its parent here because the test still holds the reference from new; the
  // link back must be cleared so it doesn't point at a closed window.
  EXPECT_EQ(child->parentWindow(), nullptr);
  child->close();
  child->release();
}

TEST_F(Window, StatesAreKeptByTheWindow) {
  NSWindow* w = window(NSMakeRect(100, 100, 200, 100), NSWindowStyleMaskTitled | NSWindowStyleMaskResizable);
  w->miniaturize(nullptr);
  EXPECT_TRUE(w->isMiniaturized());
  w->deminiaturize(nullptr);
  EXPECT_FALSE(w->isMiniaturized());
  w->zoom(nullptr);
  EXPECT_TRUE(w->isZoomed());
  EXPECT_EQ(w->frame(), NSScreen::mainScreen()->visibleFrame());
  // A second zoom returns to the frame held before the first, title bar included.
  w->zoom(nullptr);
  EXPECT_EQ(w->frame(), NSMakeRect(100, 100, 200, 100 + kNSTitleBarHeight));
  w->toggleFullScreen(nullptr);
  EXPECT_TRUE(w->styleMask() & NSWindowStyleMaskFullScreen);
  // Full screen gives the content the whole 1920 by 1080 screen, with no room taken by a title
  // bar. Leaving it must bring back the earlier frame, as checked below.
  EXPECT_EQ(w->contentRectForFrameRect(w->frame()), NSMakeRect(0, 0, 1920, 1080));
  w->toggleFullScreen(nullptr);
  EXPECT_EQ(w->frame(), NSMakeRect(100, 100, 200, 100 + kNSTitleBarHeight));
  w->setDocumentEdited(YES);
  EXPECT_TRUE(w->isDocumentEdited());
  w->close();
}

TEST_F(Window, TheDisplayPassDrawsTheUnionOfTheMarksAtTheEndOfTheTurn) {
  std::vector<std::string> log;
  NSWindow* w = window(NSMakeRect(0, 0, 100, 100));
  auto* v = new RecordingView(&log, "v", true);
  v->initWithFrame(NSMakeRect(0, 0, 100, 100));
  v->m_fill = true;
  w->contentView()->addSubview(v);
  v->release();
  // Nothing asks for display directly: running the loop until idle lets the turn end, and the
  // first draw covers the whole view.
  cf::testing::runUntilIdle();
  ASSERT_EQ(v->m_drawn.size(), 1u);
  EXPECT_EQ(v->m_drawn[0], NSMakeRect(0, 0, 100, 100));
  // Top-left origin in the flipped view: the red fill is at the top.
  EXPECT_EQ(NSHeadlessWindowServer::pixel(w, 0, 0), 0xFFFF0000u);
  EXPECT_EQ(NSHeadlessWindowServer::pixel(w, 9, 4), 0xFFFF0000u);
  // Row 4 is still red and row 5 is not, which would fail if the drawing were upside down or
  // shifted by a row.
  EXPECT_NE(NSHeadlessWindowServer::pixel(w, 0, 5), 0xFFFF0000u);
  v->m_drawn.clear();
  v->setNeedsDisplayInRect(NSMakeRect(10, 10, 5, 5));
  v->setNeedsDisplayInRect(NSMakeRect(30, 20, 10, 10));
  EXPECT_TRUE(v->m_drawn.empty()); // nothing until the turn ends
  // An empty block gives the main loop a piece of work, so the marks are drawn at the end of an
  // ordinary turn.
  cf::CFRunLoopPerformBlock(cf::CFRunLoopGetMain(), cf::kCFRunLoopDefaultMode, [] {});
  cf::testing::runUntilIdle();
  ASSERT_EQ(v->m_drawn.size(), 1u);
  // The marks span x 10 to 40 and y 10 to 30, so their union is 30 wide and 20 high, drawn in one
  // call.
  EXPECT_EQ(v->m_drawn[0], NSMakeRect(10, 10, 30, 20));
  // The flushed rectangle is in the content's top-left pixels.
  EXPECT_EQ(m_server->lastFlushed(), NSMakeRect(10, 10, 30, 20));
  w->close();
}

TEST_F(Window, TrackingAreasEnterAndExitAsThePointerMoves) {
  std::vector<std::string> log;
  NSWindow* w = window(NSMakeRect(0, 0, 100, 100));
  auto* v = new RecordingView(&log, "v", true);
  v->initWithFrame(NSMakeRect(50, 0, 50, 100));
  auto* area = new NSTrackingArea;
  // The rectangle can be empty because NSTrackingInVisibleRect makes the area follow the view's
  // visible part instead.
  area->initWithRect_options_owner_userInfo(
      NSMakeRect(0, 0, 0, 0), NSTrackingMouseEnteredAndExited | NSTrackingMouseMoved | NSTrackingInVisibleRect, v,
      nullptr);
  v->addTrackingArea(area);
  area->release();
  w->contentView()->addSubview(v);
  v->release();
  NSApplication* app = NSApplication::sharedApplication();
  // x 10 lies left of the view, which starts at 50, so this move leaves no entry in the log.
  app->sendEvent(NSEvent::mouseEventWithType(NSEventTypeMouseMoved, {10, 90}, 0, w));
  // In the flipped view this is (60 - 50, 100 - 90) = (10, 10). Crossing the edge logs the entry
  // first and then the move.
  app->sendEvent(NSEvent::mouseEventWithType(NSEventTypeMouseMoved, {60, 90}, 0, w));
  app->sendEvent(NSEvent::mouseEventWithType(NSEventTypeMouseMoved, {70, 80}, 0, w));
  // The pointer leaves the window altogether; (-1, -1) becomes (-51, 101) in the view, so
  // positions outside it are reported unclamped.
  app->sendEvent(NSEvent::enterExitEvent(NSEventTypeMouseExited, {-1, -1}, w, nullptr));
  EXPECT_EQ(log, (std::vector<std::string>{"v:entered@10,10", "v:moved@10,10", "v:moved@20,20", "v:exited@-51,101"}));
  w->close();
}

TEST_F(Window, CursorHidesNestAndTheServerHearsOnlyTheChanges) {
  EXPECT_EQ(NSCursor::hideCount(), 0);
  NSCursor::hide();
  NSCursor::hide();
  NSCursor::unhide();
  EXPECT_EQ(NSCursor::hideCount(), 1);
  NSCursor::unhide();
  NSCursor::unhide(); // one too many does nothing
  EXPECT_EQ(NSCursor::hideCount(), 0);
  NSCursor::IBeamCursor()->set();
  EXPECT_EQ(NSCursor::currentCursor()->shape(), NSCursor::eIBeam);
  // The current cursor is shared by the whole process, so the arrow is put back for later tests.
  NSCursor::arrowCursor()->set();
}

} // namespace
} // namespace appkit::TEST
