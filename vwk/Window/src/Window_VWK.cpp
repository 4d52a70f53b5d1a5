// The window template: the widget tree's per-tick cycle in a framework
// window (timers, update, paint of what changed, then the native window
// told), its creation, size, show, paint and backing-scale events.

#include <vwk/Window.h>

#include <vwk/Widget.h>

#include <uia/DeviceContext.h>
#include <uia/EventData.h>
#include <uia/EventIds.h>
#include <uia/Picture.h>

namespace QZ::VWK {

template <class T> Window<T>::Window() : m_pCanvas(std::make_unique<BackgroundDrawingCanvas>()) {}

template <class T> Window<T>::~Window() {
  if (m_pDeleted) *m_pDeleted = true;
  if (m_timer) this->killEventTimer(m_timer);
  m_timer = nullptr;
  m_pCanvas.reset();
  textInputEnd();
  m_redraw.clear();
}

template <class T> void Window<T>::performRedraw(bool force) {
  if (m_size.x < 1 || m_size.y < 1) return;
  paint(*m_pCanvas, m_redraw, ePaintAll);
  m_redraw.clear();
  if (this->useOffscreenPictureInsteadOfPaintEvent() && (this->isVisible() || force))
    this->updateOffscreenPicture(m_pCanvas->getPicture());
}

template <class T> void Window<T>::redrawWholeWindow() {
  update(m_redraw);
  GP::Region changed;
  changed.expropriate(m_redraw); // m_redraw is empty now: the whole root is painted
  // The canvas first, then the native window: a window server that paints
  // at once never shows the old picture.
  performRedraw(true);
  if (!changed.isEmpty()) this->invalidateRegion(changed);
}

template <class T> bool Window<T>::onTick() {
  bool deleted = false;
  bool* outer = m_pDeleted;
  m_pDeleted = &deleted;
  executeTimers();
  if (deleted) {
    if (outer) *outer = true;
    return true;
  }
  update(m_redraw);
  if (!m_redraw.isEmpty()) {
    GP::Region changed = m_redraw;
    performRedraw(false);
    this->invalidateRegion(changed);
  }
  m_pDeleted = outer;
  return true;
}

template <class T> bool Window<T>::onEvent(unsigned id, UIA::EventData* data) {
  bool deleted = false;
  bool* outer = m_pDeleted;
  m_pDeleted = &deleted;
  const bool base = T::onEvent(id, data);
  if (deleted) {
    if (outer) *outer = true;
    return true;
  }
  bool result = base;
  switch (id) {
  case UIA::EVENT_TIMER:
    result = onTick();
    break;
  case UIA::EVENT_WINDOW_CREATED:
    m_pCanvas->setBackingScaleFactor(T::getBackingScaleFactor());
    this->invalidate();
    if (!m_timer) m_timer = this->setEventTimer(0, -10);
    [[fallthrough]];
  case UIA::EVENT_WINDOW_SIZE:
    Pane::setSize(T::getSize(true));
    m_pCanvas->onSize(m_size);
    [[fallthrough]];
  case UIA::EVENT_WINDOW_SHOW:
    redrawWholeWindow();
    result = true;
    break;
  case UIA::EVENT_WINDOW_PAINT:
    if (!this->useOffscreenPictureInsteadOfPaintEvent()) {
      auto* paint = UIA::fromEventData<UIA::PaintEventData>(data);
      if (paint && paint->context) paint->context->updateFromPicture(m_pCanvas->getPicture(), this->hasAlphaBlending());
    }
    result = true;
    break;
  case UIA::EVENT_WINDOW_BACKING_SCALE:
    if (data) m_pCanvas->setBackingScaleFactor(*UIA::fromEventData<float>(data));
    // The canvas's picture was remade at the new scale: everything again.
    redrawWholeWindow();
    this->invalidate();
    break;
  case UIA::EVENT_WINDOW_SIZING:
  case UIA::EVENT_WINDOW_QUERY_IDEAL_SIZE:
    break;
  case UIA::EVENT_WINDOW_DESTROYED:
    if (m_timer) this->killEventTimer(m_timer);
    m_timer = nullptr;
    result = base || WindowingPane::onEvent(id, data);
    break;
  default:
    // By its qualified name: an unqualified call would come back here.
    result = base || WindowingPane::onEvent(id, data);
    break;
  }
  if (deleted) {
    if (outer) *outer = true;
    return true;
  }
  m_pDeleted = outer;
  return result;
}

template class Window<UIA::StandaloneWindow>;

} // namespace QZ::VWK
