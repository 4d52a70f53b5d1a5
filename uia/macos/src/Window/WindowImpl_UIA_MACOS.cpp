/*
 * Drives one native window or one embedded view for a framework window: creation, geometry, focus,
 * saved state and teardown. Where a native window is attached, size and position go to it;
 * otherwise they fall back to the view, and with neither the calls do nothing or give an empty
 * result. AppKit measures y upwards from the bottom and the framework downwards from the top, so
 * screen coordinates are flipped against screenTop(). Creation attaches the window last, so
 * m_window stays null when it fails. Teardown cuts the native side's way back to this object
 * before closing the window, and then the object deletes itself.
 */
#include "macos/src/Window/WindowImpl_UIA_MACOS.h"

#include "macos/src/Window/View_UIA_MACOS.h"

#include <uia/Application.h>
#include <uia/Cursor.h>
#include <uia/DeviceContext.h>
#include <uia/EventIds.h>

#include "appkit/NSApplication.h"
#include "appkit/NSCursor.h"
#include "appkit/NSScreen.h"
#include "coregraphics/CGRemoteOperation.h"

namespace QZ::UIA {

// The caller does not have to delete the result after destroy(): onViewDestroyed ends with the
// object deleting itself.
DETAIL::WindowImpl* DETAIL::makePlatformStandaloneWindowImpl(Window& owner) {
  return new COCOA::StandaloneWindowImpl(owner);
}

namespace COCOA {

using namespace appkit;
namespace cg = coregraphics;

namespace {
// Null text becomes an empty string. The result is autoreleased, which is why the callers open a
// pool first.
NSString* utf8(const char* text) { return NSString::stringWithUTF8String(text ? text : ""); }

// Cuts towards zero, so 10.9 gives 10 and -0.5 gives 0.
int trunc(double v) { return static_cast<int>(v); }
} // namespace

// The y that flips between the two coordinate systems subtract from. Without a screen it is 0, so
// flipped positions come out negative instead of failing.
double WindowImplBase::screenTop() {
  NSScreen* first = NSScreen::mainScreen();
  if (!first) return 0;
  return static_cast<float>(first->frame().origin.y + first->frame().size.height);
}

// Flips a screen rectangle. With a screen top of 900, origin (100, 200) and size 300 x 400 give
// top 900 - 200 - 400 = 300, so the result is left 100, top 300, right 400, bottom 700. Width and
// height are cut on their own, so a fractional origin cannot change the size by a pixel.
GP::Rect WindowImplBase::toFramework(const NSRect& r) {
  int left = trunc(r.origin.x), top = trunc(screenTop() - r.origin.y - r.size.height);
  return GP::Rect{left, top, left + trunc(r.size.width), top + trunc(r.size.height)};
}

WindowImplBase::WindowImplBase(WindowBase& owner)
    : DETAIL::WindowImpl(owner), m_paintContext(new DeviceContext(0, 0)) {}

WindowImplBase::~WindowImplBase() {
  // Comes before the close below, so that the view, which is also the window's delegate, has no
  // way back into an object that is half destroyed.
  if (m_view) View::detachImpl(m_view);
  // Deleted without destroy(): the native window would stay on the screen
  // with nobody behind it, so it closes (it no longer reaches this object).
  if (m_window && !m_window->DETAIL_isClosed()) {
    foundation::NSAutoreleasePool pool;
    // Without a view the delegate is a separate object, so it is taken off the window here.
    if (!m_view) m_window->setDelegate(nullptr);
    m_window->close();
  }
  // A window that goes while the cursor is hidden for relative motion
  // gives the cursor back.
  if (m_relativeMouseMode) NSCursor::unhide();
  delete m_paintContext;
}

void WindowImplBase::attach(NSView* view, NSWindow* window) {
  m_view = view;
  m_window = window;
}
// Used for a window made without a view: m_view stays null, and geometry and invalidation work on
// the window alone.
void WindowImplBase::attachWindow(NSWindow* window) { m_window = window; }

// One paint context, owned by this object, is lent out for each paint. Pair the call with
// detachDC(), or the context keeps a handle whose drawing pass is over.
DeviceContext* WindowImplBase::attachDCTo(cg::CGContextRef context) {
  m_paintContext->attachOSHandle(context);
  return m_paintContext;
}
void WindowImplBase::detachDC() { m_paintContext->detachOSHandle(); }

// The window the view sits in, which may be a host's window; m_window is set only for a window
// attached to this object.
NSWindow* WindowImplBase::getViewWindowParentRef() const { return m_view ? m_view->window() : nullptr; }

// With a native window, both it and the view must be showing. An embedded view answers from its
// own hidden flag alone, so a hidden superview does not count.
bool WindowImplBase::isVisible() {
  if (m_window) {
    if (!m_window->isVisible()) return false;
    return m_view ? !m_view->isHidden() : true;
  }
  return m_view ? !m_view->isHidden() : false;
}

void WindowImplBase::setTitle(const char* text) {
  if (!m_window) return;
  foundation::NSAutoreleasePool pool;
  m_window->setTitle(utf8(text));
}

void WindowImplBase::setCursor(void* cursor) {
  m_cursor = cursor;
  CursorManager::setSystemCursor(cursor);
}

void WindowImplBase::resetCursor() {
  m_cursor = nullptr;
  CursorManager::resetSystemCursor();
}

// orderFront raises the window without making it key; setKeyFocus() does that.
void WindowImplBase::show(bool visible) {
  if (!m_window) return;
  if (visible)
    m_window->orderFront(nullptr);
  else
    m_window->orderOut(nullptr);
}

void WindowImplBase::activate() {
  if (m_window) m_window->orderFront(nullptr);
}

// The event goes out first, while window and view are still attached, so handlers can still query
// them. The object no longer exists when this returns.
void WindowImplBase::destroy() {
  EventData none;
  sendEvent(EVENT_WINDOW_DESTROYED, &none, false);
  // The window is let go of here, once: the destructor (reached through
  // onViewDestroyed) must not find it again, with or without a view.
  NSWindow* window = m_window;
  // Cleared before close(), so a call that comes back in during the close finds no window.
  m_window = nullptr;
  if (m_view) {
    View::detachImpl(m_view);
    m_view = nullptr;
  }
  {
    foundation::NSAutoreleasePool pool;
    if (window) window->close();
  }
  onViewDestroyed();
}

// Owner and flag are copied to locals before calling out. The owner is told before it may be
// deleted, and deleting this object comes last because no member can be read after it.
void WindowImplBase::onViewDestroyed() {
  WindowBase& owner = m_owner;
  bool deleteOwner = m_deleteWindowObject;
  owner.onImplDestroyed();
  if (deleteOwner) delete &owner;
  delete this;
}

void WindowImplBase::minimize() {
  if (m_window) m_window->miniaturize(nullptr);
}

void WindowImplBase::normalSize() {
  if (m_window && m_window->isMiniaturized()) m_window->deminiaturize(nullptr);
}

// zoom() is a toggle, so an already zoomed window is left alone; a second call would otherwise
// shrink it again.
void WindowImplBase::idealSize() {
  if (m_window && !m_window->isMiniaturized() && !m_window->isZoomed()) m_window->zoom(nullptr);
}

bool WindowImplBase::isMinimized() { return m_window && m_window->isMiniaturized(); }
// A zoomed window counts as normal too, and so does having no window: only the minimized state is
// excluded.
bool WindowImplBase::isNormalSize() { return !m_window || !m_window->isMiniaturized(); }
bool WindowImplBase::isIdealSize() { return m_window ? m_window->isZoomed() : DETAIL::WindowImpl::isIdealSize(); }

void WindowImplBase::invalidate() {
  if (m_view)
    m_view->setNeedsDisplay(YES);
  else if (m_window && m_window->contentView())
    m_window->contentView()->setNeedsDisplay(YES);
}

void WindowImplBase::invalidateRect(const GP::Rect& r) {
  // The rectangle is in the view's own coordinates. The framework view is flipped, so top and
  // bottom need no conversion.
  if (m_view) m_view->setNeedsDisplayInRect(NSMakeRect(r.left, r.top, r.right - r.left, r.bottom - r.top));
}

void WindowImplBase::update() {
  if (m_window) m_window->displayIfNeeded();
}

void WindowImplBase::onSetParent(WindowBase* parent) {
  if (!m_view || !parent) return;
  auto* parentView = static_cast<NSView*>(parent->getNSView());
  if (!parentView) return;
  // The superview may hold the only reference, as createWindow gives up its own. Without this
  // retain, removing the view could destroy it before it is added to the new parent.
  m_view->retain();
  m_view->removeFromSuperview();
  parentView->addSubview(m_view);
  m_view->release();
}

void WindowImplBase::getRect(GP::Rect& r, bool client) {
  if (m_window) {
    NSRect f = m_window->frame();
    r = toFramework(client ? m_window->contentRectForFrameRect(f) : f);
    return;
  }
  if (!m_view) {
    r = GP::Rect{};
    return;
  }
  // For an embedded view the way is view to window, then window to screen by adding the content
  // origin, then the flip.
  NSRect inWindow = m_view->convertRect_toView(m_view->bounds(), nullptr);
  if (NSWindow* w = m_view->window()) {
    NSRect content = w->contentRectForFrameRect(w->frame());
    inWindow = cg::CGRectOffset(inWindow, content.origin.x, content.origin.y);
  }
  r = toFramework(inWindow);
}

void WindowImplBase::setRect(const GP::Rect& r, bool client) {
  // Marks the old area before the view changes, so the superview repaints what the view uncovers.
  if (m_view && m_view->superview()) m_view->superview()->setNeedsDisplayInRect(m_view->frame());
  if (m_window) {
    double h = r.bottom - r.top;
    // The reverse of toFramework: with a screen top of 900, top 300 and bottom 700 give h = 400
    // and y = 900 - 400 - 300 = 200.
    NSRect f = NSMakeRect(r.left, screenTop() - h - r.top, r.right - r.left, h);
    if (client) f = m_window->frameRectForContentRect(f);
    m_window->setFrame_display(f, YES);
  } else if (m_view) {
    // The mask is set aside only for this explicit resize and then restored, so the view goes on
    // following its superview.
    NSAutoresizingMaskOptions mask = m_view->autoresizingMask();
    m_view->setAutoresizingMask(NSViewNotSizable);
    m_view->setFrameSize(NSMakeSize(r.right - r.left, r.bottom - r.top));
    m_view->setAutoresizingMask(mask);
    m_view->setNeedsDisplay(YES);
  }
}

GP::Point WindowImplBase::getPosition(bool client) {
  GP::Rect r;
  getRect(r, client);
  return GP::Point{r.left, r.top};
}

void WindowImplBase::setPosition(const GP::Point& p, bool client) {
  if (m_window) {
    NSRect f = m_window->frame();
    if (!client) {
      m_window->setFrameOrigin(NSMakePoint(p.x, screenTop() - f.size.height - p.y));
      return;
    }
    // Here p is the corner of the content area. The content rectangle is placed first, and the
    // frame origin that belongs to it is then worked out from it.
    NSRect c = m_window->contentRectForFrameRect(f);
    c.origin = NSMakePoint(p.x, screenTop() - c.size.height - p.y);
    m_window->setFrameOrigin(m_window->frameRectForContentRect(c).origin);
  } else if (m_view) {
    NSAutoresizingMaskOptions mask = m_view->autoresizingMask();
    m_view->setAutoresizingMask(NSViewNotSizable);
    // An embedded view is placed in its superview's coordinates, so the screen flip does not
    // apply.
    m_view->setFrameOrigin(NSMakePoint(p.x, p.y));
    m_view->setAutoresizingMask(mask);
    m_view->setNeedsDisplay(YES);
  }
}

GP::Point WindowImplBase::getSize(bool client) {
  if (m_window) {
    NSRect f = m_window->frame();
    if (client) f = m_window->contentRectForFrameRect(f);
    return GP::Point{trunc(f.size.width), trunc(f.size.height)};
  }
  if (m_view) return GP::Point{trunc(m_view->frame().size.width), trunc(m_view->frame().size.height)};
  return GP::Point{0, 0};
}

void WindowImplBase::setSize(const GP::Point& s, bool client) {
  if (m_view && m_view->superview()) m_view->superview()->setNeedsDisplayInRect(m_view->frame());
  if (m_window) {
    // The origin is the bottom edge, so it must move by the change in height. From y 200 and
    // height 400 to height 300, y becomes 200 - (300 - 400) = 300, and the top stays at 600.
    NSRect f = m_window->frame();
    if (client) f = m_window->contentRectForFrameRect(f);
    // The top edge stays where it is.
    NSRect n = NSMakeRect(f.origin.x, f.origin.y - (s.y - f.size.height), s.x, s.y);
    if (client) n = m_window->frameRectForContentRect(n);
    m_window->setFrame_display(n, YES);
  } else if (m_view) {
    NSAutoresizingMaskOptions mask = m_view->autoresizingMask();
    m_view->setAutoresizingMask(NSViewNotSizable);
    m_view->setFrameSize(NSMakeSize(s.x, s.y));
    m_view->setAutoresizingMask(mask);
    m_view->setNeedsDisplay(YES);
  }
}

float WindowImplBase::getBackingScaleFactor() {
  Application* app = Application::getApplication();
  if (!app || !app->useBackingScale() || !m_view) return 1.0f;
  // Measures one point in backing pixels: a display with two pixels per point gives 2. The guard
  // above returns 1 unless the application has opted in and a view exists.
  return static_cast<float>(m_view->convertSizeToBacking(NSMakeSize(1, 1)).width);
}

void WindowImplBase::getState(WindowState& s) {
  if (!m_window) return;
  // 2 is minimized, 1 visible, 0 hidden. Minimized is tested first because a minimized window does
  // not report itself as visible.
  s.showState = m_window->isMiniaturized() ? 2 : m_window->isVisible() ? 1 : 0;
  GP::Rect frame = toFramework(m_window->frame());
  s.position = GP::Point{frame.left, frame.top};
  // The position saved is the frame's but the size is the content's; restoreState passes the
  // matching client flags, and the two must stay in step.
  NSRect c = m_window->contentRectForFrameRect(m_window->frame());
  s.size = GP::Point{trunc(c.size.width), trunc(c.size.height)};
  s.kind = dynamic_cast<NSPanel*>(m_window) ? 5 : m_window->level() == NSFloatingWindowLevel ? 4 : 3;
}

void WindowImplBase::restoreState(const WindowState& s) {
  if (!m_window) return;
  if (s.size.x > 0 && s.size.y > 0) {
    // The fix-up may reject the size (0 x 0): then the size stays.
    WindowState fixed = WindowBase::fixupWindowState(s);
    if (fixed.size.x > 0 && fixed.size.y > 0) setSize(fixed.size, true);
  }
  // A coordinate below -9999 on either axis means the position is not applied, while moderately
  // negative ones, as on a second screen, are kept.
  if (s.position.x >= -9999 && s.position.y >= -9999) setPosition(s.position, false);
  if (s.showState == 0) {
    m_window->orderOut(nullptr);
    return;
  }
  if (!m_window->isVisible()) m_window->orderFront(nullptr);
  // Runs after the window has been ordered front, so a minimized state is restored from a shown
  // window.
  if (s.showState == 2) m_window->miniaturize(nullptr);
}

void WindowImplBase::toScreen(GP::Point& p) {
  if (!m_view) return;
  // Finds the view's top left corner on the screen and adds it to p. With a screen top of 900 and
  // the view at (100, 200), 400 high, the corner is (100, 300), so (5, 5) becomes (105, 305).
  NSRect r = m_view->frame();
  if (m_view->superview()) r = m_view->superview()->convertRect_toView(r, nullptr);
  if (NSWindow* w = m_view->window()) r = w->convertRectToScreen(r);
  p.x += trunc(r.origin.x);
  p.y += trunc(screenTop() - (r.origin.y + m_view->frame().size.height));
}

void WindowImplBase::toScreen(GP::Rect& r) {
  GP::Point o{0, 0};
  toScreen(o);
  r = GP::Rect{r.left + o.x, r.top + o.y, r.right + o.x, r.bottom + o.y};
}

void WindowImplBase::fromScreen(GP::Point& p) {
  // Converting (0, 0) yields the view's screen corner, and subtracting it reverses toScreen.
  // Without a view the corner stays zero and p is unchanged.
  GP::Point o{0, 0};
  toScreen(o);
  p.x -= o.x;
  p.y -= o.y;
}

void WindowImplBase::setKeyFocus() {
  if (m_window) m_window->makeKeyWindow();
  if (m_view && m_view->window()) m_view->window()->makeFirstResponder(m_view);
}

bool WindowImplBase::releaseKeyFocus() {
  if (m_view && m_view->window()) m_view->window()->makeFirstResponder(nullptr);
  return true;
}

void WindowImplBase::setTrackMouseGlobal(bool on) {
  if (auto* v = dynamic_cast<QZCocoaView*>(m_view)) v->setAlwaysInterceptMouse(on);
}

// The cursor is hidden once per relative run, however often it is started
// or stopped.
void WindowImplBase::startRelativeMouseMove() {
  if (m_relativeMouseMode) return;
  m_relativeMouseMode = true;
  NSCursor::hide();
  std::int32_t dx, dy;
  cg::CGGetLastMouseDelta(&dx, &dy);
}

void WindowImplBase::stopRelativeMouseMove() {
  // AppKit counts hide and unhide calls, so an unmatched unhide must not be sent; the flag keeps
  // the pairs balanced, also with the destructor.
  if (!m_relativeMouseMode) return;
  m_relativeMouseMode = false;
  NSCursor::unhide();
}

void WindowImplBase::setViewMovedToWindowListener(std::function<void()> listener) {
  m_viewMovedListener = std::move(listener);
}

void WindowImplBase::runViewMovedToWindowListener() {
  // The listener is moved out before it runs, so it fires once per registration and may register a
  // new one from inside without losing it.
  std::function<void()> listener;
  listener.swap(m_viewMovedListener);
  if (listener) listener();
}

void WindowImplBase::textInputResetMarkedRange() {
  if (m_view) m_view->inputContext()->discardMarkedText();
}

void WindowImplBase::setModified(bool modified) {
  if (m_window) m_window->setDocumentEdited(modified);
}

// Creation -----------------------------------------------------------------------------

NSWindowStyleMask styleMaskFor(unsigned style, WindowImplBase::eWindowClass c) {
  using CD = WindowBase::CreateData;
  // Zero is a borderless window, and bits are added from there. A dialog gets only what its style
  // asks for, while other classes start with title, close and minimize buttons and lose them by
  // flag.
  NSWindowStyleMask mask = 0;
  if (c == WindowImplBase::eClassDialog) {
    if (!(style & (CD::eStyleBorderless | CD::eStyleNoTitleBar))) {
      mask = NSWindowStyleMaskTitled;
      if (style & CD::eStyleClosable) mask |= NSWindowStyleMaskClosable;
    }
    if (style & CD::eStyleResizable) mask |= NSWindowStyleMaskResizable;
  } else if (!(style & CD::eStyleBorderless)) {
    constexpr NSWindowStyleMask kFixed =
        NSWindowStyleMaskTitled | NSWindowStyleMaskClosable | NSWindowStyleMaskMiniaturizable;
    // Fixed size counts only when resizable is not set as well; with both flags, or neither, the
    // window can be resized.
    mask = ((style & CD::eStyleFixedSize) && !(style & CD::eStyleResizable)) ? kFixed
                                                                              : kFixed | NSWindowStyleMaskResizable;
    if (style & CD::eStyleNoTitleBar) mask &= ~NSWindowStyleMaskTitled;
    if (style & CD::eStyleNoCloseButton) mask &= ~NSWindowStyleMaskClosable;
    if (style & CD::eStyleNonActivating) mask |= NSWindowStyleMaskNonactivatingPanel;
  } else if (style & CD::eStyleNonActivating) {
    mask |= NSWindowStyleMaskNonactivatingPanel;
  }
  if (c == WindowImplBase::eClassPanel || c == WindowImplBase::eClassOverlayPanel)
    mask |= NSWindowStyleMaskUtilityWindow;
  return mask;
}

NSWindowLevel levelFor(unsigned style, WindowImplBase::eWindowClass c) {
  using CD = WindowBase::CreateData;
  // -1 means that no level was chosen, and createWindow then keeps the window's default. The
  // pop-up flag matters only for panels and floating windows, and topmost overrides both.
  NSWindowLevel level = -1;
  if (c == WindowImplBase::eClassPanel || c == WindowImplBase::eClassOverlayPanel || (style & CD::eStyleFloating))
    level = (style & CD::eStylePopUp) ? NSPopUpMenuWindowLevel : NSFloatingWindowLevel;
  if (style & CD::eStyleTopmost) level = NSScreenSaverWindowLevel;
  return level;
}

// Runs before the base destructor, which may close the native window, so that close cannot reach
// the delegate.
WindowImpl::~WindowImpl() { detachDelegate(); }

// The window does not own its delegate, so it must forget it before the release drops the
// reference from allocInstance(). A second call, or a window whose view is the delegate, finds
// null and returns.
void WindowImpl::detachDelegate() {
  if (!m_delegate) return;
  if (m_window) m_window->setDelegate(nullptr);
  m_delegate->pImpl = nullptr;
  m_delegate->release();
  m_delegate = nullptr;
}

void WindowImpl::destroy() {
  detachDelegate();
  WindowImplBase::destroy();
}

void WindowImpl::createWindowAndAttach(const WindowBase::CreateData& data, int windowClass) {
  createWindow(data, static_cast<eWindowClass>(windowClass), true);
}

void WindowImpl::createWindow(const WindowBase::CreateData& d, eWindowClass c, bool withView) {
  using CD = WindowBase::CreateData;
  foundation::NSAutoreleasePool pool;
  double width = 400, height = 300;
  // The given rectangle's size is the content size, while its left and top are later used for the
  // outer frame.
  if (d.flags & CD::eSizeValid) width = d.rect.right - d.rect.left, height = d.rect.bottom - d.rect.top;
  NSWindowStyleMask mask = styleMaskFor(d.style, c);
  // Read back in onViewDestroyed, which then deletes the owner as well.
  if (m_owner.isAutoDelete()) m_deleteWindowObject = true;

  double T = screenTop();
  NSRect content = NSMakeRect(0, T - height, width, height);
  NSWindow* window = nullptr;
  if (c == eClassOverlayPanel)
    window = OverlayPanel::allocInstance();
  else if (c == eClassPanel)
    window = Panel::allocInstance();
  else
    window = Window::allocInstance();
  window = window->initWithContentRect_styleMask_backing_defer(content, mask, NSBackingStoreBuffered, YES);
  if (!window) return;
  // As a child window the overlay stays above its parent and moves with it.
  if (c == eClassOverlayPanel && (d.flags & CD::eParentValid) && d.parent && d.parent->getOSHandle())
    static_cast<NSWindow*>(d.parent->getOSHandle())->addChildWindow_ordered(window, NSWindowAbove);
  if (c == eClassPanel && (d.style & CD::eStylePopUp))
    if (auto* panel = dynamic_cast<NSPanel*>(window)) panel->setWorksWhenModal(YES);
  // close() drops the creation reference, so teardown closes the window and never releases it
  // itself.
  window->setReleasedWhenClosed(YES);

  NSWindowLevel level = levelFor(d.style, c);
  if (level >= 0) window->setLevel(level);

  GP::Point topLeft = (d.flags & CD::ePositionValid) ? GP::Point{d.rect.left, d.rect.top} : GP::Point{100, 100};
  // Uses the real frame height, title bar included. With T = 900, a frame 328 high and a top of
  // 100, y is 900 - 328 - 100 = 472.
  window->setFrameOrigin(NSMakePoint(topLeft.x, T - window->frame().size.height - topLeft.y));

  if (d.style & CD::eStyleTransparent) {
    window->setOpaque(NO);
    window->setBackgroundColor(NSColor::clearColor());
    m_owner.setAlphaBlending(true);
  }
  if (d.flags & CD::eTitleValid) window->setTitle(utf8(d.getTitle()));

  if (withView) {
    NSView* view = View::createWithImplAndSize(this, NSMakeSize(width, height));
    if (!view) {
      window->close();
      return;
    }
    // Makes the view fill the content area as the window is resized.
    view->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
    window->contentView()->addSubview(view);
    attach(view, window);
    window->setDelegate(static_cast<QZCocoaView*>(view));
    window->setInitialFirstResponder(nullptr);
    window->makeFirstResponder(nullptr);
    // The content view now holds the view, so the creation reference can go.
    view->release();
  } else {
    m_delegate = WindowDelegate::allocInstance();
    m_delegate->pImpl = this;
    window->setDelegate(m_delegate);
    window->setInitialFirstResponder(nullptr);
    window->makeFirstResponder(nullptr);
    attachWindow(window);
  }
  // Sent last, so that handlers find the window, the delegate and any view in place. A failed
  // creation returns earlier and sends nothing.
  EventData none;
  sendEvent(EVENT_WINDOW_CREATED, &none, false);
}

// The standalone window ------------------------------------------------------------------

StandaloneWindowImpl::StandaloneWindowImpl(UIA::Window& owner) : WindowImpl(owner) {}

void StandaloneWindowImpl::createWindowAndAttach(const WindowBase::CreateData& data, int windowClass) {
  createWindow(data, static_cast<eWindowClass>(windowClass), true);
  // The window is null if creation failed. Fixed size windows do not get the full screen
  // behaviour.
  if (m_window && !(data.style & WindowBase::CreateData::eStyleFixedSize))
    m_window->setCollectionBehavior(NSWindowCollectionBehaviorFullScreenPrimary);
}

bool StandaloneWindowImpl::isFullScreenMode() {
  return m_window && (m_window->styleMask() & NSWindowStyleMaskFullScreen);
}

void StandaloneWindowImpl::setFullScreenMode(const GP::Point&) {
  // toggleFullScreen() switches either way, so the state is checked first; otherwise a repeated
  // call would leave full screen again.
  if (!m_window || isFullScreenMode()) return;
  m_window->toggleFullScreen(nullptr);
  int zero = 0;
  m_owner.sendEvent(EVENT_WINDOW_SIZE, toEventData(&zero));
}

void StandaloneWindowImpl::resetFullScreenMode() {
  if (!isFullScreenMode()) return;
  m_window->toggleFullScreen(nullptr);
  int zero = 0;
  m_owner.sendEvent(EVENT_WINDOW_SIZE, toEventData(&zero));
}

void DialogImpl::stopModal() {
  // The application's stopModal() ends whichever modal session is current, so the flag lets it
  // through only once per run of this dialog.
  if (!m_modalRunning) return;
  m_modalRunning = false;
  NSApplication::sharedApplication()->stopModal();
}

} // namespace COCOA
} // namespace QZ::UIA
