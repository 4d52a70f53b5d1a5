// Native halves that the macOS backend supplies with its system services and
// keyboard code. Until those exist, these do the least that keeps the
// framework core working without them: no standard cursors, no modifier keys
// held, an empty display list, no panel, no URL opener, no power messages,
// and no native drag session (a drag ends at once with nothing dropped).
// Each says once, on the trace, that it is not available in this build.

#include <uia/Cursor.h>
#include <uia/Display.h>
#include <uia/DragDrop.h>
#include <uia/EventData.h>
#include <uia/FileDialog.h>
#include <uia/InputState.h>
#include <uia/Keys.h>
#include <uia/PowerManager.h>

#include <gp/DebugTrace.h>

#include <mutex>
#include <string>

namespace QZ::UIA {

namespace {

// Traces once per call site (each passes its own flag).
void notAvailable(std::once_flag& once, const char* what) {
  std::call_once(once, [what] {
    GP::DebugTrace::printLine("+UIA", std::string(what) + " is not available in this build");
  });
}

} // namespace

// A flag of its own at every call site.
#define QZ_UIA_NOT_AVAILABLE(what)                                                                                    \
  do {                                                                                                                 \
    static std::once_flag s_once;                                                                                      \
    notAvailable(s_once, what);                                                                                        \
  } while (false)

bool DETAIL::Keys::init() {
  QZ_UIA_NOT_AVAILABLE("the native keyboard (Keys::init)");
  return true;
}
void DETAIL::Keys::deInit() {}

PowerManager::PowerManager(std::function<void()>, std::function<void()>) {
  QZ_UIA_NOT_AVAILABLE("power notifications (PowerManager)");
}
PowerManager::~PowerManager() {}

void DragDropManager::startNativeDrag(const ClipBoardFormat&, unsigned, std::shared_ptr<DragImage>) {
  QZ_UIA_NOT_AVAILABLE("a native drag session (DragDropManager::startNativeDrag)");
  handleDragFinishedEvent(DragDropSupport::eOther);
}

unsigned InputState::getSyncModifierKeys() {
  QZ_UIA_NOT_AVAILABLE("the modifier keys' state (InputState::getSyncModifierKeys)");
  return 0;
}

void CursorManager::registerDefaultCursors() {
  QZ_UIA_NOT_AVAILABLE("standard cursors (CursorManager::registerDefaultCursors)");
  s_hStdCursors.fill(nullptr);
}
void CursorManager::destroyDefaultCursors() { s_hStdCursors.fill(nullptr); }
void CursorManager::setSystemCursor(void*) { QZ_UIA_NOT_AVAILABLE("the system cursor (CursorManager::setSystemCursor)"); }
void CursorManager::resetSystemCursor() {
  QZ_UIA_NOT_AVAILABLE("the system cursor (CursorManager::resetSystemCursor)");
}

void Cursor::setCursorPos(const GP::Point&) { QZ_UIA_NOT_AVAILABLE("moving the cursor (Cursor::setCursorPos)"); }

bool DisplayManager::init() {
  QZ_UIA_NOT_AVAILABLE("the display list (DisplayManager::init)");
  return !s_collDisplays.empty();
}
void DisplayManager::deInit() {}
void DisplayManager::onDisplayChange() {
  QZ_UIA_NOT_AVAILABLE("display changes (DisplayManager::onDisplayChange)");
}

bool FileDialog::doModal(int action, WindowBase*) {
  QZ_UIA_NOT_AVAILABLE("the file panel (FileDialog::doModal)");
  m_result.clear();
  m_action = action;
  return false;
}

bool External::openURL(const char*) {
  QZ_UIA_NOT_AVAILABLE("opening URLs (External::openURL)");
  return false;
}

} // namespace QZ::UIA

#undef QZ_UIA_NOT_AVAILABLE
