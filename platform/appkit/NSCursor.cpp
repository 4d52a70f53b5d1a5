/*
 * Keeps one process-wide current cursor and one hide count, and tells the window server, when
 * there is one, that a change of either needs showing. The standard cursors are built on first
 * request and handed out again from then on. The rest keeps the list of screens, read from the
 * window server on first request. A refresh releases the old screen objects and makes new ones, so
 * a screen pointer held across a refresh needs its own reference.
 */
#include "appkit/NSCursor.h"

#include "appkit/NSGraphics.h"
#include "appkit/NSScreen.h"
#include "appkit/NSWindowServer.h"

namespace appkit {

namespace {
NSCursor* s_current = nullptr; // retained
int s_hidden = 0;

// The standard cursors live for the whole process.
NSCursor* standard(NSCursor::Shape shape) {
  // Shape values serve as indices here, so eImage has to stay last in the enum. It must not be
  // passed in itself, as it lies one past the end.
  static NSCursor* cursors[NSCursor::eImage] = {};
  if (!cursors[shape]) cursors[shape] = new NSCursor(shape);
  return cursors[shape];
}
void changed() {
  if (DETAIL::hasWindowServer()) DETAIL::windowServer().cursorChanged();
}
} // namespace

NSCursor* NSCursor::arrowCursor() { return standard(eArrow); }
NSCursor* NSCursor::IBeamCursor() { return standard(eIBeam); }
NSCursor* NSCursor::crosshairCursor() { return standard(eCrosshair); }
NSCursor* NSCursor::pointingHandCursor() { return standard(ePointingHand); }
NSCursor* NSCursor::resizeLeftRightCursor() { return standard(eResizeLeftRight); }
NSCursor* NSCursor::resizeUpDownCursor() { return standard(eResizeUpDown); }
NSCursor* NSCursor::closedHandCursor() { return standard(eClosedHand); }
NSCursor* NSCursor::openHandCursor() { return standard(eOpenHand); }
NSCursor* NSCursor::operationNotAllowedCursor() { return standard(eOperationNotAllowed); }
NSCursor* NSCursor::resizeUpCursor() { return standard(eResizeUp); }
NSCursor* NSCursor::dragCopyCursor() { return standard(eDragCopy); }
NSCursor* NSCursor::dragLinkCursor() { return standard(eDragLink); }

NSCursor* NSCursor::initWithImage_hotSpot(NSImage* image, NSPoint hotSpot) {
  m_shape = eImage;
  m_image = foundation::objc_retain(image);
  m_hotSpot = hotSpot;
  return this;
}

NSCursor* NSCursor::currentCursor() { return s_current ? s_current : arrowCursor(); }

void NSCursor::set() {
  if (s_current == this) return;
  retain();
  foundation::objc_release(s_current);
  s_current = this;
  changed();
}

void NSCursor::hide() {
  // Only the step from 0 to 1 notifies: three hides in a row notify once, and the third unhide
  // notifies again.
  if (++s_hidden == 1) changed();
}

void NSCursor::unhide() {
  // An unhide without a hide is dropped. A negative count would make the next hide go from -1 to 0
  // and miss its notification.
  if (s_hidden == 0) return;
  if (--s_hidden == 0) changed();
}

int NSCursor::hideCount() { return s_hidden; }

void NSCursor::dealloc() {
  foundation::objc_release(m_image);
  NSObject::dealloc();
}

// Screens -------------------------------------------------------------------------------

namespace {
struct ScreenList {
  std::vector<NSScreen*> list;
  ~ScreenList() {
    for (NSScreen* s : list) s->release();
  }
};
std::vector<NSScreen*>& screenList() {
  static ScreenList screens;
  return screens.list;
}
bool s_screensRead = false;
} // namespace

const std::vector<NSScreen*>& NSScreen::screensList() {
  // The flag, not an empty list, decides whether to read, so a server that reports no screens is
  // not asked again on each call.
  if (!s_screensRead) refreshScreens();
  return screenList();
}

NSScreen* NSScreen::mainScreen() {
  const auto& list = screensList();
  return list.empty() ? nullptr : list.front();
}

void NSScreen::refreshScreens() {
  // The one vector is refilled in place: a reference from screensList stays valid across a
  // refresh, but its iterators and elements do not.
  auto& list = screenList();
  for (NSScreen* s : list) s->release();
  list.clear();
  for (const NSRect& f : DETAIL::windowServer().screenFrames()) list.push_back(new NSScreen(f));
  s_screensRead = true;
}

} // namespace appkit
