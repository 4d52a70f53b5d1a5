/*
 * Handles an application's event routing, its quit handshake and the window list. sendEvent offers
 * a command to the main window first and falls back to onEvent, where an allowed quit command sets
 * m_quit; a quit command is then posted through the platform object m_impl. Timers also go to
 * m_impl, while the window list is one per process and not tied to an Application object.
 */
#include <uia/AppModule.h>
#include <uia/Application.h>
#include <uia/Display.h>
#include <uia/DragDrop.h>
#include <uia/EventData.h>
#include <uia/EventIds.h>
#include <uia/Window.h>

#include "macos/src/Application/ImplApplication_UIA_MACOS.h"

#include <algorithm>

namespace QZ::UIA {

namespace {
std::vector<Window*>& windowList() {
  static std::vector<Window*> list;
  return list;
}
} // namespace

Application::Application()
    : m_powerManager([this] { onSystemSleep(); }, [this] { onSystemWake(); }) {
  setDragDropDelegate(makeWindowingDragDropDelegate());
  m_impl = new DETAIL::ImplApplication(this);
}

Application::~Application() {
  delete m_impl;
  m_impl = nullptr;
}

Application* Application::getApplication() {
  AppModule* module = AppModule::getCurrentModule();
  return module ? dynamic_cast<Application*>(module->getApplication()) : nullptr;
}

bool Application::sendEvent(unsigned id, EventData* data) {
  // Only a change of m_quit from false to true posts the command, so a quit handled when the flag
  // is already set posts nothing more.
  bool quitBefore = m_quit;
  bool handled = onWndEvent(id, data, WndEventExtra{m_mainWindow});
  if (!quitBefore && m_quit) m_impl->postCommandExecuteEvent(COMMAND_QUIT);
  return handled;
}

bool Application::onWndEvent(unsigned id, EventData* data, const WndEventExtra& extra) {
  if (isCommandEvent(id) && extra.mainWindow && extra.mainWindow->sendEvent(id, data)) return true;
  return onEvent(id, data);
}

bool Application::onEvent(unsigned id, EventData* data) {
  if (id == EVENT_COMMAND && data && fromEventData<CommandEventData>(data)->command == COMMAND_QUIT) {
    // The query goes back through onEvent with a pointer to this flag. Left untouched it stays
    // true and the quit proceeds; a handler that clears it cancels the quit, yet the command still
    // counts as handled.
    bool allow = true;
    onEvent(EVENT_APP_QUERY_QUIT, toEventData(&allow));
    if (allow) {
      m_mainWindow = nullptr;
      m_quit = true;
    }
    return true;
  }
  return false;
}

bool Application::init() {
  DisplayManager::init();
  return true;
}

void Application::deInit(bool) { DisplayManager::deInit(); }

void Application::postQuit() {
  m_quit = true;
  m_impl->postCommandExecuteEvent(COMMAND_QUIT);
}

TimerHandle Application::executeAfter(std::chrono::microseconds delay, std::function<void()> fn) {
  return m_impl->executeAfter(delay, std::move(fn));
}

void Application::cancelTimer(TimerHandle timer) { m_impl->cancelTimer(timer); }

void Application::addWindow(Window* window) {
  auto& list = windowList();
  if (window && std::find(list.begin(), list.end(), window) == list.end()) list.push_back(window);
}

void Application::removeWindow(Window* window) {
  auto& list = windowList();
  list.erase(std::remove(list.begin(), list.end(), window), list.end());
}

void Application::destroyAllWindows() {
  if (Application* app = getApplication()) app->setMainWindow(nullptr);
  auto& list = windowList();
  // Each window leaves the list before it is destroyed, and no iterator is held across destroy(),
  // which may itself change the list.
  while (!list.empty()) {
    Window* w = list.front();
    list.erase(list.begin());
    if (w->getImpl()) w->destroy();
  }
}

const std::vector<Window*>& Application::getWindows() { return windowList(); }

} // namespace QZ::UIA
