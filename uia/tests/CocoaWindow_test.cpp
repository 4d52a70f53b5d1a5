// The native windows of the macOS backend on the headless window server.

#include "CocoaFixture.h"

#include "macos/src/Window/DeviceContext_UIA_MACOS.h"

#include <uia/Picture.h>

#include "appkit/NSScreen.h"

using namespace QZ::UIA;
using namespace QZ::UIA::TEST;
using namespace appkit;
namespace GP = QZ::GP;
namespace cf = corefoundation;

namespace {

using CocoaWindow = CocoaAppTest;

TEST_F(CocoaWindow, TheUpdatersWindowIsATitledFixedWindowAtOneHundredOneHundred) {
  CocoaTestWindow* w = make();
  NSWindow* n = w->nsWindow();
  ASSERT_NE(dynamic_cast<COCOA::QZCocoaWindow*>(n), nullptr);
  // 7 is titled 1 + closable 2 + miniaturizable 4. Resizable, 8, is missing, which is what makes
  // the window fixed.
  EXPECT_EQ(n->styleMask(), 7u);
  EXPECT_EQ(n->level(), NSNormalWindowLevel);
  EXPECT_EQ(n->collectionBehavior(), 0u);
  EXPECT_EQ(n->titleText(), "Brevik Arc Updater");
  EXPECT_TRUE(n->isReleasedWhenClosed());
  // Cocoa keeps the frame bottom-up: 1080 - 100 - (335 + title bar).
  EXPECT_EQ(n->frame(), NSMakeRect(100, 1080 - 100 - 335 - kNSTitleBarHeight, 627, 335 + kNSTitleBarHeight));
  GP::Rect frame, client;
  w->getImpl()->getRect(frame, false);
  w->getImpl()->getRect(client, true);
  EXPECT_EQ(frame, (GP::Rect{100, 100, 727, 457}));
  // The two rectangles differ only at the top, by the title bar: 100 + 22 = 122. Both end at 122 +
  // 335 = 457.
  EXPECT_EQ(client, (GP::Rect{100, 122, 727, 457}));
  EXPECT_EQ(w->getSize(true), (GP::Point{627, 335}));
  GP::Point origin{0, 0};
  // Without further arguments the point is relative to the content, so 0, 0 lands below the title
  // bar and not at the frame's corner.
  w->toScreen(origin);
  EXPECT_EQ(origin, (GP::Point{100, 122}));
  EXPECT_EQ(w->count(EVENT_WINDOW_CREATED), 1);
  EXPECT_TRUE(w->isVisible());
  // The view fills the content and is the window's delegate.
  EXPECT_EQ(w->view()->frame(), NSMakeRect(0, 0, 627, 335));
  EXPECT_EQ(n->delegate(), static_cast<NSWindowDelegate*>(w->view()));
}

TEST_F(CocoaWindow, StyleBitsAndClassesGiveTheNativeMaskAndLevel) {
  using C = COCOA::WindowImplBase;
  struct Case {
    unsigned style;
    C::eWindowClass c;
    NSWindowStyleMask mask;
    NSWindowLevel level; // -1: stays normal
  };
  // For a window the mask starts at 15. 0x1 takes away resizable (8) unless 0x2 is set too, 0x8
  // takes titled (1), 0x20 takes closable (2), and 0x80 clears all four. A dialog starts at 1
  // instead and gains closable by 0x10 and resizable by 0x2. So 0x1 | 0x8 gives 15 - 8 - 1 = 6 for
  // a window, and 0x10 | 0x2 gives 1 + 2 + 8 = 11 for a dialog.
  const Case cases[] = {
      {0x1, C::eClassWindow, 7, -1},
      {0x0, C::eClassWindow, 15, -1},
      {0x3, C::eClassWindow, 15, -1},
      {0x1 | 0x8, C::eClassWindow, 6, -1},
      {0x1 | 0x20, C::eClassWindow, 5, -1},
      {0x80 | 0x1 | 0x2, C::eClassWindow, 0, -1},
      {0x80 | 0x200, C::eClassWindow, 128, -1},
      {0x1 | 0x200, C::eClassWindow, 7 | 128, -1},
      {0x100, C::eClassWindow, 15, NSFloatingWindowLevel},
      {0x100 | 0x800, C::eClassWindow, 15, NSPopUpMenuWindowLevel},
      {0x1, C::eClassPanel, 7 | 16, NSFloatingWindowLevel},
      {0x800, C::eClassPanel, 15 | 16, NSPopUpMenuWindowLevel},
      {0x800 | 0x2000, C::eClassPanel, 15 | 16, NSScreenSaverWindowLevel},
      {0x80, C::eClassOverlayPanel, 16, NSFloatingWindowLevel},
      {0x2000, C::eClassWindow, 15, NSScreenSaverWindowLevel},
      {0x10, C::eClassDialog, 3, -1},
      {0x10 | 0x2, C::eClassDialog, 11, -1},
      {0x0, C::eClassDialog, 1, -1},
      {0x88 | 0x10, C::eClassDialog, 0, -1},
      {0x8 | 0x2, C::eClassDialog, 8, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(COCOA::styleMaskFor(c.style, c.c), c.mask) << std::hex << c.style << " class " << c.c;
    // The highest level asked for wins: 0x2000 goes before 0x800, and that before floating. Panels
    // float even without 0x100.
    EXPECT_EQ(COCOA::levelFor(c.style, c.c), c.level) << std::hex << c.style << " class " << c.c;
  }
}

TEST_F(CocoaWindow, WithoutSizeOrPositionTheWindowIsFourHundredByThreeHundredAtOneHundred) {
  Window::CreateData d;
  CocoaTestWindow* w = make(d);
  GP::Rect frame;
  w->getImpl()->getRect(frame, false);
  EXPECT_EQ(frame.left, 100);
  EXPECT_EQ(frame.top, 100);
  EXPECT_EQ(w->getSize(true), (GP::Point{400, 300}));
  // A resizable standalone window may go full screen, once.
  EXPECT_EQ(w->nsWindow()->collectionBehavior(), NSWindowCollectionBehaviorFullScreenPrimary);
  int sizes = w->count(EVENT_WINDOW_SIZE);
  w->getImpl()->setFullScreenMode(GP::Point{});
  EXPECT_TRUE(w->getImpl()->isFullScreenMode());
  EXPECT_GT(w->count(EVENT_WINDOW_SIZE), sizes);
  sizes = w->count(EVENT_WINDOW_SIZE);
  // Asking again while already in full screen mode must change nothing, so the size count taken
  // just before stays the same.
  w->getImpl()->setFullScreenMode(GP::Point{});
  EXPECT_EQ(w->count(EVENT_WINDOW_SIZE), sizes);
  w->getImpl()->resetFullScreenMode();
  EXPECT_FALSE(w->getImpl()->isFullScreenMode());
}

TEST_F(CocoaWindow, GeometryOperationsWorkInTopLeftScreenCoordinates) {
  CocoaTestWindow* w = make();
  QZ::UIA::DETAIL::WindowImpl* impl = w->getImpl();
  // The flag selects what is placed: false the frame, true the content. With the frame at y = 50
  // the content starts at 50 + 22 = 72.
  impl->setPosition(GP::Point{200, 50}, false);
  EXPECT_EQ(impl->getPosition(false), (GP::Point{200, 50}));
  EXPECT_EQ(impl->getPosition(true), (GP::Point{200, 72}));
  impl->setPosition(GP::Point{300, 300}, true);
  EXPECT_EQ(impl->getPosition(true), (GP::Point{300, 300}));
  // setSize keeps the top edge where it is.
  impl->setSize(GP::Point{500, 200}, true);
  EXPECT_EQ(impl->getPosition(true), (GP::Point{300, 300}));
  EXPECT_EQ(impl->getSize(true), (GP::Point{500, 200}));
  EXPECT_EQ(w->view()->frame().size, NSMakeSize(500, 200));
  // Right and bottom are exclusive edges, so this is a content area of 100 x 50 at 10, 20. The
  // conversions below add or subtract that origin: 5, 6 becomes 15, 26.
  impl->setRect(GP::Rect{10, 20, 110, 70}, true);
  GP::Rect r;
  impl->getRect(r, true);
  EXPECT_EQ(r, (GP::Rect{10, 20, 110, 70}));
  GP::Point p{5, 6};
  impl->toScreen(p);
  EXPECT_EQ(p, (GP::Point{15, 26}));
  impl->fromScreen(p);
  EXPECT_EQ(p, (GP::Point{5, 6}));
  GP::Rect rr{0, 0, 10, 10};
  impl->toScreen(rr);
  EXPECT_EQ(rr, (GP::Rect{10, 20, 20, 30}));
}

TEST_F(CocoaWindow, SavedStatesComeBackAndAnImpossibleSizeIsNotTaken) {
  CocoaTestWindow* w = make();
  QZ::UIA::DETAIL::WindowImpl* impl = w->getImpl();
  WindowState s;
  impl->getState(s);
  EXPECT_EQ(s.showState, 1);
  // A state mixes two measures: the position is that of the frame, the size that of the content.
  // Restoring has to use them the same way, or the window would shift by its title bar each time.
  EXPECT_EQ(s.position, (GP::Point{100, 100}));
  EXPECT_EQ(s.size, (GP::Point{627, 335}));
  EXPECT_EQ(s.kind, 3);

  WindowState moved = s;
  moved.position = GP::Point{-10000, 40};
  moved.size = GP::Point{300, 200};
  // Position and size are judged separately. The unusable position is skipped while the size of
  // 300 x 200 is taken.
  impl->restoreState(moved);
  EXPECT_EQ(impl->getPosition(false), (GP::Point{100, 100})); // -10000: the position stays
  EXPECT_EQ(impl->getSize(true), (GP::Point{300, 200}));

  // Wider than every display: the fix-up rejects it and the size stays
  // (never 0 x 0).
  WindowState huge = s;
  huge.size = GP::Point{5000, 200};
  huge.position = GP::Point{50, 60};
  impl->restoreState(huge);
  // The size that stays is the one from the previous step, not the 627 x 335 first saved.
  EXPECT_EQ(impl->getSize(true), (GP::Point{300, 200}));
  EXPECT_EQ(impl->getPosition(false), (GP::Point{50, 60}));

  WindowState mini = s;
  mini.showState = 2;
  impl->restoreState(mini);
  EXPECT_TRUE(impl->isMinimized());
  // Overwrites s, so the states copied from it later start from the minimized window.
  impl->getState(s);
  EXPECT_EQ(s.showState, 2);
  // Brings the window back from the Dock first, so that the hiding below is tested on a normal
  // window.
  impl->normalSize();
  WindowState hidden = s;
  hidden.showState = 0;
  impl->restoreState(hidden);
  EXPECT_FALSE(w->isVisible());
}

TEST_F(CocoaWindow, DestroySendsTheDestroyedEventOnceAndFreesTheNativeWindow) {
  bool gone = false;
  CocoaTestWindow* w = make(updaterRecord(), &gone);
  int destroyed = 0;
  // The counter lives in the test because the window deletes itself in destroy(), and its own
  // count() can't be asked afterwards.
  w->handlers[EVENT_WINDOW_DESTROYED] = [&] { ++destroyed; };
  // Taken after the window exists, so a lower number later means that native objects were really
  // released and not merely closed.
  long live = foundation::NSObject::liveObjectCount();
  w->destroy();
  EXPECT_TRUE(gone);
  EXPECT_EQ(destroyed, 1);
  EXPECT_TRUE(NSApplication::sharedApplication()->windows().empty());
  EXPECT_LT(foundation::NSObject::liveObjectCount(), live); // window and view were freed
}

TEST_F(CocoaWindow, AWindowObjectDeletedWithoutDestroyTakesItsNativeWindowAlong) {
  auto* w = new CocoaTestWindow;
  w->create(updaterRecord());
  w->show(true);
  // Makes sure the native window was listed at all. Without this, the empty list after the delete
  // would prove nothing.
  ASSERT_EQ(NSApplication::sharedApplication()->windows().size(), 1u);
  delete w;
  EXPECT_TRUE(NSApplication::sharedApplication()->windows().empty());
}

// A standalone window whose native window has no view of the framework's
// (the delegate object stands in for it).
class ViewlessWindowImpl : public COCOA::StandaloneWindowImpl {
public:
  using StandaloneWindowImpl::StandaloneWindowImpl;
  // Takes the place of the inherited step and passes false to createWindow, which leaves the
  // window without a view; the test confirms that getNSView() is null. The class comes in as an
  // int and is cast back to the enumeration.
  void createWindowAndAttach(const WindowBase::CreateData& data, int windowClass) override {
    createWindow(data, static_cast<eWindowClass>(windowClass), false);
  }
  static QZ::UIA::DETAIL::WindowImpl* make(Window& owner) { return new ViewlessWindowImpl(owner); }
};

TEST_F(CocoaWindow, AWindowWithoutViewLetsGoOfItsNativeWindowOnceOnEveryPath) {
  struct Case {
    const char* path;
    std::function<void(CocoaTestWindow*)> end;
  };
  const Case cases[] = {
      {"destroy", [](CocoaTestWindow* w) { w->destroy(); }},
      {"deleted without destroy", [](CocoaTestWindow* w) { delete w; }},
      {"closed by the user", [](CocoaTestWindow* w) { w->nsWindow()->close(); }},
  };
  for (const Case& c : cases) {
    // The factory is shared by all standalone windows. The setter returns the one it replaces,
    // which is put back right after create() and before any ASSERT, so a failure can't leave later
    // tests with viewless windows.
    QZ::UIA::DETAIL::StandaloneWindowImplFactory previous = QZ::UIA::DETAIL::setStandaloneWindowImplFactory(&ViewlessWindowImpl::make);
    bool gone = false;
    auto* w = new CocoaTestWindow(&gone);
    // With this the framework's object deletes itself when the window is destroyed or closed,
    // which is why gone is expected on those paths as well as after the plain delete.
    w->setAutoDelete(true);
    w->create(updaterRecord());
    QZ::UIA::DETAIL::setStandaloneWindowImplFactory(previous);
    ASSERT_NE(w->nsWindow(), nullptr) << c.path;
    EXPECT_EQ(w->getNSView(), nullptr) << c.path;
    w->show(true);
    long live = foundation::NSObject::liveObjectCount();
    {
      // The pool is drained at the end of this block. Autoreleased references to the native window
      // are gone by then, and the object count below can be compared.
      foundation::NSAutoreleasePool pool;
      c.end(w);
    }
    EXPECT_TRUE(gone) << c.path;
    EXPECT_TRUE(NSApplication::sharedApplication()->windows().empty()) << c.path;
    EXPECT_LT(foundation::NSObject::liveObjectCount(), live) << c.path; // the native window was freed
  }
}

TEST_F(CocoaWindow, AClosedWindowAsksFirstAndAVetoKeepsItOpen) {
  bool gone = false;
  CocoaTestWindow* w = make(updaterRecord(), &gone);
  int destroyed = 0;
  w->handlers[EVENT_WINDOW_DESTROYED] = [&] { ++destroyed; };
  NSWindow* n = w->nsWindow();
  // The application's answer decides: while it refuses, performClose asks once and the window
  // stays open and visible.
  m_app->allowQuit = false;
  n->performClose(nullptr);
  EXPECT_FALSE(gone);
  EXPECT_EQ(w->count(EVENT_WINDOW_QUERY_CLOSE), 1);
  EXPECT_TRUE(n->isVisible());
  m_app->allowQuit = true;
  // This time the close goes through and deletes the window object, so the checks from here on use
  // only the flag, the counter and the application, not w.
  n->performClose(nullptr);
  EXPECT_TRUE(gone);
  EXPECT_EQ(destroyed, 1);
  EXPECT_TRUE(m_app->getQuitFlag()); // the main window's end quits
}

TEST_F(CocoaWindow, ClosingAnotherWindowFromInsideACloseEndsBothOnce) {
  bool goneA = false, goneB = false;
  CocoaTestWindow* a = make(updaterRecord(), &goneA);
  CocoaTestWindow* b = make(updaterRecord(), &goneB);
  int destroyedA = 0, destroyedB = 0;
  // Fetched while a is alive, since the handler below runs in the middle of b's end and needs only
  // the native window.
  NSWindow* nativeA = a->nsWindow();
  a->handlers[EVENT_WINDOW_DESTROYED] = [&] { ++destroyedA; };
  b->handlers[EVENT_WINDOW_DESTROYED] = [&] {
    ++destroyedB;
    nativeA->close(); // the user's close of B closes A as well
  };
  // The closes are nested: b's destroyed event closes a, whose whole end runs before b's is
  // finished. Each window must still send its event once and be deleted once.
  b->nsWindow()->close();
  EXPECT_TRUE(goneA);
  EXPECT_TRUE(goneB);
  EXPECT_EQ(destroyedA, 1);
  EXPECT_EQ(destroyedB, 1);
  EXPECT_TRUE(NSApplication::sharedApplication()->windows().empty());
}

TEST_F(CocoaWindow, AVisibleWindowWithAHiddenViewIsNotVisible) {
  CocoaTestWindow* w = make();
  EXPECT_TRUE(w->getImpl()->isVisible());
  // The native window is still on screen; the hidden view alone makes the framework's window count
  // as not visible.
  w->view()->setHidden(YES);
  EXPECT_FALSE(w->getImpl()->isVisible());
  w->show(false);
  EXPECT_FALSE(w->nsWindow()->isVisible());
}

TEST_F(CocoaWindow, RelativeMouseModeHidesTheCursorOnceAndAnEndedWindowShowsItAgain) {
  CocoaTestWindow* w = make();
  w->startRelativeMouseMove();
  // AppKit balances hides against unhides, so the second start must not hide again. One stop would
  // then leave the cursor hidden.
  w->startRelativeMouseMove();
  EXPECT_EQ(NSCursor::hideCount(), 1);
  w->stopRelativeMouseMove();
  // The surplus stop must not push the count below zero either.
  w->stopRelativeMouseMove();
  EXPECT_EQ(NSCursor::hideCount(), 0);
  w->startRelativeMouseMove();
  // Relative mode is still on here. The cursor belongs to the whole application, so the ending
  // window has to give it back.
  w->destroy();
  EXPECT_EQ(NSCursor::hideCount(), 0);
}

TEST_F(CocoaWindow, KeyFocusMakesTheWindowKeyAndTheViewFirstResponder) {
  CocoaTestWindow* w = make();
  w->setKeyFocus();
  EXPECT_TRUE(w->nsWindow()->isKeyWindow());
  EXPECT_EQ(w->nsWindow()->firstResponder(), w->view());
  EXPECT_EQ(w->count(EVENT_WINDOW_BECAME_KEY), 1);
  EXPECT_TRUE(w->releaseKeyFocus());
  // Releasing the focus empties the first responder.
  EXPECT_EQ(w->nsWindow()->firstResponder(), nullptr);
  w->getImpl()->setModified(true);
  EXPECT_TRUE(w->nsWindow()->isDocumentEdited());
}

// A picture with a known pattern: red left half, blue right half, a green
// top row.
void pattern(Picture& p, int w, int h) {
  // A failed ASSERT leaves only this helper, not the test that called it.
  ASSERT_TRUE(p.setSize(w, h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.getRow(y)[x] = y == 0 ? 0xFF00FF00u : x < w / 2 ? 0xFFFF0000u : 0xFF0000FFu;
}

TEST_F(CocoaWindow, APaintedPictureReachesTheBackingStoreTopRowFirst) {
  CocoaTestWindow* w = make();
  Picture picture;
  pattern(picture, 627, 335);
  int paints = 0;
  w->onPaint = [&](const PaintEventData& d) {
    ++paints;
    EXPECT_EQ(d.width, 627);
    EXPECT_EQ(d.height, 335);
    d.context->updateFromPicture(picture, false);
  };
  // Creating and showing the window doesn't paint by itself while the handler is missing; the
  // pending paint comes with the run loop, after onPaint is set.
  cf::testing::runUntilIdle();
  EXPECT_EQ(paints, 1);
  NSWindow* n = w->nsWindow();
  // Row 0 of the picture is green, so finding green at the top proves that the image isn't upside
  // down. The other two points lie left and right of the colour change at x = 313.
  EXPECT_EQ(NSHeadlessWindowServer::pixel(n, 0, 0), 0xFF00FF00u);
  EXPECT_EQ(NSHeadlessWindowServer::pixel(n, 10, 1), 0xFFFF0000u);
  EXPECT_EQ(NSHeadlessWindowServer::pixel(n, 620, 334), 0xFF0000FFu);
  // A marked rectangle repaints just that rectangle, clipped to it.
  picture.getRow(100)[10] = 0xFFFFFFFFu;
  w->getImpl()->invalidateRect(GP::Rect{10, 100, 11, 101});
  paints = 0;
  w->onPaint = [&](const PaintEventData& d) {
    ++paints;
    EXPECT_EQ(d.x, 10);
    EXPECT_EQ(d.y, 100);
    EXPECT_EQ(d.width, 1);
    d.context->updateFromPicture(picture, false);
  };
  // Paints at once, without the run loop. The handler draws the full picture again, and the clip
  // keeps it to the one marked pixel.
  w->getImpl()->update();
  EXPECT_EQ(paints, 1);
  EXPECT_EQ(NSHeadlessWindowServer::pixel(n, 10, 100), 0xFFFFFFFFu);
}

TEST(DeviceContext, APictureAtBackingScaleTwoCoversHalfItsPixelsInPoints) {
  coregraphics::CGColorSpaceRef space = coregraphics::CGColorSpaceCreateDeviceRGB();
  // Little-endian with alpha first puts the bytes of a pixel in the order blue, green, red, alpha.
  // That is why the checks read + 2 for red and + 3 for alpha.
  coregraphics::CGContextRef c = coregraphics::CGBitmapContextCreate(nullptr, 300, 20, 8, 0, space,
                                                                     coregraphics::kCGBitmapByteOrder32Little |
                                                                         coregraphics::kCGImageAlphaPremultipliedFirst);
  Picture p;
  ASSERT_TRUE(p.setSize(300, 20));
  p.clear(0xFFFF0000u);
  // Flipped, as a view's context is.
  coregraphics::CGContextTranslateCTM(c, 0, 20);
  // Together with the shift, y becomes 20 - y, so the drawing's origin is at the top, like the
  // first row in memory.
  coregraphics::CGContextScaleCTM(c, 1, -1);
  DeviceContext dc(0, 0);
  // Attaching also sets the drawing state checked next: no antialiasing, thin lines and no
  // interpolation, which would blur pixels copied one to one.
  dc.attachOSHandle(c);
  auto state = coregraphics::DETAIL::CGContextGetStateView(c);
  EXPECT_FALSE(state.antialias);
  EXPECT_DOUBLE_EQ(state.lineWidth, 0.1);
  EXPECT_EQ(coregraphics::CGContextGetInterpolationQuality(c), coregraphics::kCGInterpolationNone);
  // 300 x 20 pixels at scale 2 cover 150 x 10 points. This context has one pixel per point, so
  // columns 0 to 149 and rows 0 to 9 are painted.
  dc.setBackingScale(2);
  dc.updateFromPicture(p, false);
  dc.detachOSHandle();
  // Detaching undoes the saved graphics state, so the context goes back to its owner with no save
  // left open.
  EXPECT_EQ(coregraphics::DETAIL::CGContextGetStateView(c).saveDepth, 0);
  const std::uint8_t* px = coregraphics::CGBitmapContextGetData(c);
  std::size_t bpr = coregraphics::CGBitmapContextGetBytesPerRow(c);
  EXPECT_EQ(px[149 * 4 + 2], 0xFF);  // red up to x = 149
  EXPECT_EQ(px[150 * 4 + 3], 0x00);  // nothing from x = 150
  EXPECT_EQ(px[19 * bpr + 2], 0x00); // and only 10 rows high
  EXPECT_EQ(px[9 * bpr + 2], 0xFF);
  // px points into the context's own memory, so the release comes after the last read.
  coregraphics::CGContextRelease(c);
  coregraphics::CGColorSpaceRelease(space);
}

TEST(CGImageProvider, AStraightAlphaPictureIsNeverLabelledPremultiplied) {
  Picture p;
  ASSERT_TRUE(p.setSize(1, 1));
  p.setAlphaChannel(true);
  p.getRow(0)[0] = 0x80FF0000u; // half-transparent red, straight
  {
    QZ::UIA::DETAIL::CGImageProvider asked(p, true);
    // 0x2004 is little-endian 32 bit (0x2000) with straight alpha first (4). Asking with true
    // doesn't change the label: calling these pixels premultiplied would draw them too bright.
    EXPECT_EQ(coregraphics::CGImageGetBitmapInfo(asked.image()), 0x2004u);
    QZ::UIA::DETAIL::CGImageProvider plain(p, false);
    EXPECT_EQ(coregraphics::CGImageGetBitmapInfo(plain.image()), 0x2004u);
  }
  p.setAlphaChannel(false);
  QZ::UIA::DETAIL::CGImageProvider opaque(p, true);
  // Without an alpha channel the low part becomes 6, alpha skipped, and the 0x80 stored in the
  // pixel no longer counts.
  EXPECT_EQ(coregraphics::CGImageGetBitmapInfo(opaque.image()), 0x2006u);
  // Drawn into an image, the red is halved by its alpha, not overbright.
  p.setAlphaChannel(true);
  NSImage* img = QZ::UIA::DETAIL::createNSImageFromPicture(p, true);
  const std::uint8_t* px = coregraphics::CGBitmapContextGetData(img->bitmapContext());
  EXPECT_EQ(px[3], 0x80);
  // The image's own bitmap is premultiplied: 255 x 128 / 255 = 128, which is 0x80. An unhalved
  // 0xFF would mean the alpha was never applied.
  EXPECT_EQ(px[2], 0x80);
  img->release();
}

} // namespace
