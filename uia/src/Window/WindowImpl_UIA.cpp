/*
 * Builds the platform-independent half of a window implementation on a few primitives. Position
 * and size are both derived from getRect() and setRect(), events go to the owner window and then,
 * if asked, to the application, and a replaceable factory decides which implementation a
 * standalone window gets.
 */
#include <uia/Application.h>
#include <uia/EventIds.h>
#include <uia/WindowImpl.h>

namespace QZ::UIA::DETAIL {

namespace {
StandaloneWindowImplFactory s_factory = &makePlatformStandaloneWindowImpl;
} // namespace

StandaloneWindowImplFactory setStandaloneWindowImplFactory(StandaloneWindowImplFactory factory) {
  StandaloneWindowImplFactory previous = s_factory;
  // Null selects the platform factory, so s_factory can be called without a check.
  s_factory = factory ? factory : &makePlatformStandaloneWindowImpl;
  return previous;
}

WindowImpl* makeStandaloneWindowImpl(Window& owner) { return s_factory(owner); }

bool WindowImpl::sendEvent(unsigned id, EventData* data, bool toApp) {
  if (m_owner.sendEvent(id, data)) return true; // may end the owner and this object
  if (!toApp) return false;
  Application* app = Application::getApplication();
  return app && app->sendEvent(id, data);
}

void WindowImpl::idealSize() {
  if (!isNormalSize()) return;
  GP::Point ideal{0, 0};
  if (sendEvent(EVENT_WINDOW_QUERY_IDEAL_SIZE, toEventData(&ideal), false)) setSize(ideal, true);
}

bool WindowImpl::isIdealSize() {
  if (!isNormalSize()) return false;
  GP::Point ideal{0, 0};
  // A window that does not answer the query has no ideal size to miss, so its current size counts
  // as ideal.
  if (!sendEvent(EVENT_WINDOW_QUERY_IDEAL_SIZE, toEventData(&ideal), false)) return true;
  return getSize(true) == ideal;
}

void WindowImpl::invalidateRegion(const GP::Region& region) {
  if (region.isEmpty()) return;
  // A region can be non-empty and still have no items; its extents are then the whole area.
  if (region.getItemCount() == 0) {
    invalidateRect(region.getExtents());
    return;
  }
  for (const GP::Region::ListItem* item = region.getFirstItem(); item; item = item->next) invalidateRect(item->value);
}

GP::Point WindowImpl::getPosition(bool client) {
  GP::Rect r;
  getRect(r, client);
  return GP::Point{r.left, r.top};
}

void WindowImpl::setPosition(const GP::Point& p, bool client) {
  GP::Rect r;
  getRect(r, client);
  setRect(GP::Rect{p.x, p.y, p.x + r.width(), p.y + r.height()}, client);
}

GP::Point WindowImpl::getSize(bool client) {
  GP::Rect r;
  getRect(r, client);
  return GP::Point{r.width(), r.height()};
}

void WindowImpl::setSize(const GP::Point& s, bool client) {
  GP::Rect r;
  getRect(r, client);
  // The top left corner stays put: left 10 with a width of 50 gives right 60.
  r.right = r.left + s.x;
  r.bottom = r.top + s.y;
  setRect(r, client);
}

} // namespace QZ::UIA::DETAIL
