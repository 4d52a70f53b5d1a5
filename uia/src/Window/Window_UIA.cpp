/*
 * Connects window objects to their platform implementation and to the application. WindowBase owns
 * the implementation and forwards calls to it; without one, calls do nothing or return a neutral
 * value such as false, null or a scale of 1. StandaloneWindow::create() makes and attaches the
 * implementation, then registers the window and makes it the application's main window. MainWindow
 * turns its destruction into a quit and passes close queries and drag events on to the
 * application.
 */
#include <uia/Application.h>
#include <uia/Display.h>
#include <uia/EventData.h>
#include <uia/EventIds.h>
#include <uia/Window.h>
#include <uia/WindowImpl.h>

#include <cstring>

namespace QZ::UIA {

bool Window::s_bInitialized = false;

bool Window::globalInit() {
  s_bInitialized = true;
  return true;
}

void Window::globalDeinit() { s_bInitialized = false; }

void WindowBase::CreateData::setTitle(const char* utf8) {
  if (!utf8) utf8 = "";
  std::size_t n = std::strlen(utf8);
  // The extra byte is the terminating zero, so "abc" takes 4 bytes and a null title, treated as
  // empty, takes 1.
  title.assign(n + 1, '\0');
  std::memcpy(title.data(), utf8, n);
  flags |= eTitleValid;
}

WindowBase::~WindowBase() {
  delete m_impl;
  m_impl = nullptr;
}

void WindowBase::setCursor(void* nativeCursor) {
  if (m_impl) m_impl->setCursor(nativeCursor);
}

void WindowBase::resetCursor() {
  if (m_impl) m_impl->resetCursor();
}

void WindowBase::destroy() {
  if (m_impl) m_impl->destroy(); // may delete this object (auto-delete)
}

void WindowBase::setAutoDelete(bool autoDelete) {
  m_autoDelete = autoDelete;
  if (m_impl) m_impl->setDeleteWindowObject(autoDelete);
}

bool WindowBase::isVisible() const { return m_impl && m_impl->isVisible(); }

void WindowBase::setWindowIcon(AppModule* module, int resourceId) {
  if (m_impl) m_impl->setWindowIcon(module, resourceId);
}

void WindowBase::show(bool visible) {
  // The show event goes out only on the change from hidden to visible, and before the
  // implementation shows the window. A window without an implementation counts as hidden, so it
  // gets the event as well.
  if (visible && (!m_impl || !m_impl->isVisible())) {
    EventData none;
    sendEvent(EVENT_WINDOW_SHOW, &none);
  }
  if (m_impl) m_impl->show(visible);
}

void WindowBase::invalidate() {
  if (m_impl) m_impl->invalidate();
}

void WindowBase::invalidateRegion(const GP::Region& region) {
  if (m_impl) m_impl->invalidateRegion(region);
}

GP::Point WindowBase::getSize(bool client) const { return m_impl ? m_impl->getSize(client) : GP::Point{}; }

void WindowBase::toScreen(GP::Point& p) const {
  if (m_impl) m_impl->toScreen(p);
}

void WindowBase::setKeyFocus() {
  if (m_impl) m_impl->setKeyFocus();
}

bool WindowBase::releaseKeyFocus() { return m_impl && m_impl->releaseKeyFocus(); }

void WindowBase::startRelativeMouseMove() {
  if (m_impl) m_impl->startRelativeMouseMove();
}

void WindowBase::stopRelativeMouseMove() {
  if (m_impl) m_impl->stopRelativeMouseMove();
}

float WindowBase::getBackingScaleFactor() const { return m_impl ? m_impl->getBackingScaleFactor() : 1.0f; }

void WindowBase::textInputResetMarkedRange() {
  if (m_impl) m_impl->textInputResetMarkedRange();
}

bool WindowBase::updateOffscreenPicture(const Picture& picture) {
  return m_offscreenPicture && m_impl && m_impl->updateOffscreenPicture(picture);
}

void* WindowBase::getOSHandle() const { return m_impl ? m_impl->getNativeWindow() : nullptr; }

void* WindowBase::getNSView() const { return m_impl ? m_impl->getNativeView() : nullptr; }

WindowState WindowBase::fixupWindowState(WindowState state) {
  const GP::Rect& all = DisplayManager::s_rectDisplayBounds;
  // A size that is negative or larger than the bounds of all displays becomes 0 by 0, while the
  // rest of the state is kept. With bounds of 1920 by 1080, a size of 2000 by 500 is reset
  // although its height would fit.
  if (state.size.x < 0 || state.size.y < 0 || state.size.x > all.width() || state.size.y > all.height())
    state.size = GP::Point{0, 0};
  return state;
}

MainWindow::~MainWindow() {
  // The application must not offer events to a window that is gone.
  Application* app = Application::getApplication();
  // create() makes the newest window the main one, so an older window must not clear a pointer
  // that now names another.
  if (app && app->getMainWindow() == this) app->setMainWindow(nullptr);
}

bool MainWindow::onEvent(unsigned id, EventData* data) {
  Application* app = Application::getApplication();
  if (!app) return false;
  if (id == EVENT_WINDOW_DESTROYED) {
    // With the quit flag set a quit is already under way, and this window's end must not post a
    // second one.
    if (app->getQuitFlag()) return false;
    app->postQuit();
    return true;
  }
  if (id == EVENT_WINDOW_QUERY_CLOSE) {
    // Stays true unless a handler of the query writes false, so an unanswered query lets the
    // window close.
    bool allow = true;
    app->sendWndEvent(EVENT_APP_QUERY_QUIT, toEventData(&allow), Application::WndEventExtra{this});
    if (data) *fromEventData<bool>(data) = allow;
    return true;
  }
  if (isDragEvent(id)) return app->sendWndEvent(id, data, Application::WndEventExtra{this});
  return false;
}

StandaloneWindow::~StandaloneWindow() { Application::removeWindow(this); }

void StandaloneWindow::create(const Window::CreateData& data) {
  if (getImpl()) return; // one platform window per window object
  DETAIL::WindowImpl* impl = DETAIL::makeStandaloneWindowImpl(*this);
  if (!impl) return;
  // From here on the window owns the implementation, and ~WindowBase deletes it.
  attachImpl(impl);
  impl->createWindowAndAttach(data, 0);
  Application::addWindow(this);
  if (Application* app = Application::getApplication()) app->setMainWindow(this);
}

} // namespace QZ::UIA
