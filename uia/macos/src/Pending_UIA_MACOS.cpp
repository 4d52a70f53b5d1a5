// Native halves that the macOS backend supplies with its system services and
// keyboard code. Until those exist, these do the least that keeps the
// framework core working without them: no standard cursors, no modifier keys
// held, an empty display list, no panel, no URL opener, no power messages,
// no native standalone window, no native drag session (a drag ends at once
// with nothing dropped), and a quit that stops the main run loop (in place
// of the application object's terminate:).

#include <uia/Cursor.h>
#include <uia/Display.h>
#include <uia/DragDrop.h>
#include <uia/EventData.h>
#include <uia/FileDialog.h>
#include <uia/InputState.h>
#include <uia/Keys.h>
#include <uia/PowerManager.h>
#include <uia/WindowImpl.h>

#include "macos/src/Application/ImplApplication_UIA_MACOS.h"

#include "corefoundation/CFRunLoop.h"

namespace QZ::UIA {

bool DETAIL::Keys::init() { return true; }
void DETAIL::Keys::deInit() {}

PowerManager::PowerManager(std::function<void()>, std::function<void()>) {}
PowerManager::~PowerManager() {}

DETAIL::WindowImpl* DETAIL::makePlatformStandaloneWindowImpl(Window&) { return nullptr; }

void DragDropManager::startNativeDrag(const ClipBoardFormat&, unsigned, std::shared_ptr<DragImage>) {
  handleDragFinishedEvent(DragDropSupport::eOther);
}

void DETAIL::ImplApplication::postCommandExecuteEvent(int command) {
  if (command != COMMAND_QUIT) return;
  namespace cf = corefoundation;
  cf::CFRunLoopRef main = cf::CFRunLoopGetMain();
  cf::CFRunLoopTimerRef t = cf::CFRunLoopTimerCreateWithHandler(
      nullptr, cf::CFAbsoluteTimeGetCurrent(), 0, 0, 0, [main](cf::CFRunLoopTimerRef) { cf::CFRunLoopStop(main); });
  cf::CFRunLoopAddTimer(main, t, cf::kCFRunLoopDefaultMode);
  cf::CFRelease(t);
}

unsigned InputState::getSyncModifierKeys() { return 0; }

void CursorManager::registerDefaultCursors() { s_hStdCursors.fill(nullptr); }
void CursorManager::destroyDefaultCursors() { s_hStdCursors.fill(nullptr); }
void CursorManager::setSystemCursor(void*) {}
void CursorManager::resetSystemCursor() {}

void Cursor::setCursorPos(const GP::Point&) {}

bool DisplayManager::init() { return !s_collDisplays.empty(); }
void DisplayManager::deInit() {}
void DisplayManager::onDisplayChange() {}

bool FileDialog::doModal(int action, WindowBase*) {
  m_result.clear();
  m_action = action;
  return false;
}

bool External::openURL(const char*) { return false; }

} // namespace QZ::UIA
