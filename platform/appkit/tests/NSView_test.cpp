/*
 * Checks view geometry and drawing inside windows made by the fixture: coordinate conversion, hit
 * testing, autoresizing and the display pass. Each test builds a small view tree under a window's
 * content view, then compares frames, notifications or recorded draws with numbers worked out by
 * hand. A test gives up its own reference to a view once the tree holds it, and closes the window
 * last.
 */
#include "AppKitFixture.h"

#include "foundation/NSNotificationCenter.h"

namespace appkit::TEST {
namespace {

using View = AppKitTest;

class FrameObserver : public NSObject {
public:
  void changed(NSNotification* n) { seen.push_back(n->object()); }
  std::vector<NSObject*> seen;
};

TEST_F(View, ConversionsGoThroughFlippedAndUnflippedViews) {
  NSWindow* w = window(NSMakeRect(100, 200, 300, 200));
  std::vector<std::string> log;
  auto* flipped = new RecordingView(&log, "f", true);
  flipped->initWithFrame(NSMakeRect(10, 20, 100, 50)); // in the unflipped content view
  auto* inner = new RecordingView(&log, "i", false);
  inner->initWithFrame(NSMakeRect(5, 10, 20, 30)); // in the flipped view
  w->contentView()->addSubview(flipped);
  flipped->addSubview(inner);
  // The flipped view's top-left corner is at (10, 70) of the window.
  EXPECT_EQ(flipped->convertPoint_toView({0, 0}, nullptr), NSMakePoint(10, 70));
  EXPECT_EQ(flipped->convertPoint_fromView({10, 70}, nullptr), NSMakePoint(0, 0));
  // The unflipped inner view's bottom-left corner is 40 points below the
  // flipped view's top.
  EXPECT_EQ(inner->convertPoint_toView({0, 0}, flipped), NSMakePoint(5, 40));
  // Inner's bottom edge is at y 40 in the flipped view, so it lies at 70 - 40 = 30 in the window;
  // x is 10 + 5 = 15.
  EXPECT_EQ(inner->convertRect_toView(inner->bounds(), nullptr), NSMakeRect(15, 30, 20, 30));
  EXPECT_EQ(w->convertRectToScreen(NSMakeRect(15, 30, 20, 30)), NSMakeRect(115, 230, 20, 30));
  EXPECT_EQ(inner->convertSizeToBacking(NSMakeSize(1, 1)), NSMakeSize(1, 1));
  // Window point (20, 35) is (10, 35) in the flipped view, inside inner's x 5 to 25 and y 10 to
  // 40.
  EXPECT_EQ(w->contentView()->hitTest({20, 35}), inner);
  EXPECT_EQ(w->contentView()->hitTest({200, 35}), w->contentView());
  flipped->release();
  inner->release();
  w->close();
}

TEST_F(View, AutoresizingFollowsTheSuperviewAndFrameChangesAreNotified) {
  NSWindow* w = window(NSMakeRect(0, 0, 200, 100), NSWindowStyleMaskTitled | NSWindowStyleMaskResizable);
  auto* v = (new NSView)->initWithFrame(NSMakeRect(0, 0, 200, 100));
  v->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
  auto* pinned = (new NSView)->initWithFrame(NSMakeRect(150, 0, 50, 10));
  pinned->setAutoresizingMask(NSViewMinXMargin); // keeps its right margin
  w->contentView()->addSubview(v);
  v->addSubview(pinned);
  FrameObserver o;
  foundation::NSNotificationCenter::defaultCenter()->addObserver_selector_name_object(
      &o, foundation::SEL(&FrameObserver::changed), NSString::stringWithUTF8String(NSViewFrameDidChangeNotification),
      v);
  // The content grows by 100 by 50. v takes up both, and pinned moves from x 150 to 250 because
  // only its left margin stretches.
  w->setContentSize(NSMakeSize(300, 150));
  EXPECT_EQ(v->frame(), NSMakeRect(0, 0, 300, 150));
  EXPECT_EQ(pinned->frame(), NSMakeRect(250, 0, 50, 10));
  // A single entry means width and height changed in one notification; the object argument above
  // keeps pinned's move out.
  EXPECT_EQ(o.seen, std::vector<NSObject*>{v});
  foundation::NSNotificationCenter::defaultCenter()->removeObserver(&o);
  v->release();
  pinned->release();
  w->close();
}

TEST_F(View, MarksOutsideTheViewAndHiddenViewsDrawNothing) {
  std::vector<std::string> log;
  NSWindow* w = window(NSMakeRect(0, 0, 100, 100));
  auto* v = new RecordingView(&log, "v", true);
  v->initWithFrame(NSMakeRect(0, 0, 50, 50));
  w->contentView()->addSubview(v);
  v->release();
  // Uses up the marks left by setup, so a later draw can only come from the marks made below.
  w->displayIfNeeded();
  v->m_drawn.clear();
  v->setNeedsDisplayInRect(NSMakeRect(60, 60, 10, 10)); // outside its bounds
  w->displayIfNeeded();
  EXPECT_TRUE(v->m_drawn.empty());
  v->setHidden(YES);
  v->setNeedsDisplay(YES);
  w->displayIfNeeded();
  EXPECT_TRUE(v->m_drawn.empty());
  w->close();
}

} // namespace
} // namespace appkit::TEST
