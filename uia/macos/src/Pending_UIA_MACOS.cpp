// Native halves that the macOS backend supplies with its system services.
// Until those exist, these do the least that keeps the framework core
// working without them: no standard cursors, an empty display list, no
// panel, no URL opener, no power messages, and no native drag session (a drag ends at once with nothing dropped).

#include <uia/Cursor.h>
#include <uia/Display.h>
#include <uia/DragDrop.h>
#include <uia/EventData.h>
#include <uia/FileDialog.h>
#include <uia/PowerManager.h>

namespace QZ::UIA {

PowerManager::PowerManager(std::function<void()>, std::function<void()>) {}
PowerManager::~PowerManager() {}

void DragDropManager::startNativeDrag(const ClipBoardFormat&, unsigned, std::shared_ptr<DragImage>) {
  handleDragFinishedEvent(DragDropSupport::eOther);
}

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
