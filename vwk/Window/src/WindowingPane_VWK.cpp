// The windowing pane: the pane's window operations through the framework
// window, and the window's focus, key-status and drag-request events.

#include <vwk/WindowingPane.h>

#include <vwk/Widget.h>

#include <uia/ClipBoard.h>
#include <uia/Cursor.h>
#include <uia/DragDrop.h>
#include <uia/EventData.h>
#include <uia/EventIds.h>
#include <uia/FileDialog.h>
#include <uia/InputState.h>
#include <uia/Window.h>

namespace QZ::VWK {

// The index is checked before the table is read; a value past its end leaves the cursor unchanged.
// The table's entry then goes to the native-cursor overload.
void WindowingPane::setCursor(eStdCursor cursor) {
  if (cursor < static_cast<eStdCursor>(UIA::CursorManager::kStdCursorCount))
    setCursor(UIA::CursorManager::s_hStdCursors[cursor]);
}

void WindowingPane::setCursorPos(const GP::Point& p) {
  if (getWindow()) UIA::Cursor::setCursorPos(p);
}

// A pane may have no window, so this and the similar calls below quietly do nothing then.
void WindowingPane::setCursor(void* nativeCursor) {
  if (UIA::WindowBase* w = getWindow()) w->setCursor(nativeCursor);
}

void WindowingPane::resetCursor() {
  if (UIA::WindowBase* w = getWindow()) w->resetCursor();
}

// Two steps: pane to window, then window to screen. Without a window the result stays in window
// coordinates.
GP::Point WindowingPane::translateToScreen(GP::Point p) {
  p = translateToWindow(p);
  if (UIA::WindowBase* w = getWindow()) w->toScreen(p);
  return p;
}

void WindowingPane::startRelativeMouseMove() {
  if (UIA::WindowBase* w = getWindow()) w->startRelativeMouseMove();
}

void WindowingPane::stopRelativeMouseMove() {
  if (UIA::WindowBase* w = getWindow()) w->stopRelativeMouseMove();
}

// The general clipboard belongs to the process, not to a window: these work
// with or without one.
std::string WindowingPane::getTextFromClipboard() {
  UIA::TextClipBoardFormat text;
  return UIA::ClipBoard::getFormat(text) ? text.getValue() : std::string();
}

void WindowingPane::copyToClipboard(const std::string& text) {
  UIA::TextClipBoardFormat format;
  format.setValue(text);
  UIA::ClipBoard::setFormat(format);
}

void WindowingPane::textInputStart(UIA::TextInputBase* client) {
  if (UIA::WindowBase* w = getWindow()) w->setTextInput(client);
}

// Null detaches the client. The Window destructor calls this as well.
void WindowingPane::textInputEnd() {
  if (UIA::WindowBase* w = getWindow()) w->setTextInput(nullptr);
}

void WindowingPane::textInputResetMarkedRange() {
  if (UIA::WindowBase* w = getWindow()) w->textInputResetMarkedRange();
}

void WindowingPane::openFileDialog(bool save, const std::string& caption, const boost::filesystem::path& initialFile,
                                   tFileChosen onChosen) {
  if (!getWindow()) return;
  UIA::FileDialog dialog;
  dialog.setCaption(caption);
  dialog.setInitialFile(initialFile);
  // The callback runs before this method returns, and not at all when doModal reports false. An
  // empty callback is allowed.
  if (dialog.doModal(save ? 1 : 0, nullptr) && onChosen) onChosen(dialog.getFileName());
}

void WindowingPane::setModalKeyInput(bool modal) {
  if (UIA::InputState::getModalKeyInput()) UIA::InputState::setModalKeyInput(modal);
}

void WindowingPane::setKeyFocus() {
  if (UIA::WindowBase* w = getWindow()) w->setKeyFocus();
}

// The focused widget is marked for repainting while the pointer still names it, then remembered as
// the previous focus. The window is told last: if that brings a focus-lost event at once, onEvent
// finds m_pFocus already null.
void WindowingPane::killFocus() {
  if (!m_pFocus) return;
  m_pFocus->setInvalid();
  m_pPrevFocus = m_pFocus;
  m_pFocus = nullptr;
  if (UIA::WindowBase* w = getWindow()) w->releaseKeyFocus();
}

// Drag events are answered here whatever the outcome and do not go on to Pane.
bool WindowingPane::onEvent(unsigned id, UIA::EventData* data) {
  if (UIA::isDragEvent(id)) return onDragDrop(id, data);
  if (id == UIA::EVENT_WINDOW_FOCUS_LOST) {
    // Unlike killFocus, this leaves m_pPrevFocus alone and does not ask the window to release a
    // focus it has already lost.
    if (m_pFocus) {
      m_pFocus->setInvalid();
      m_pFocus = nullptr;
    }
    return true;
  }
  if (id == UIA::EVENT_WINDOW_RESIGNED_KEY) {
    resetOverAndDown();
    return true;
  }
  return Pane::onEvent(id, data);
}

// Only requests are offered to widgets; other drag events return false.
bool WindowingPane::onDragDrop(unsigned id, UIA::EventData* data) {
  if (id != UIA::EVENT_DRAG_REQUEST || !data) return false;
  auto* request = UIA::fromEventData<UIA::DragDropRequestEventData>(data);
  const GP::Point panePos = request->position;
  m_mousePos = panePos;
  const tTarget t = filterDragDropRequestEventAndLocateTarget(id, request);
  // The filter may settle the request itself, and then no widget is asked.
  if (t.first) return true;
  bool accepted = false;
  // The request climbs from the target through its parents until one accepts. Each sees the
  // position relative to itself: (120, 80) in the pane is (20, 30) for a widget at (100, 50).
  for (Widget* w = t.second; w && !accepted; w = w->getParent()) {
    // Keeps the widget alive while its handler runs, even if the handler removes it from the tree.
    std::shared_ptr<Widget> hold = w->shared_from_this();
    request->position = GP::Point{panePos.x - w->getAbsolutePos().x, panePos.y - w->getAbsolutePos().y};
    accepted = w->onEvent(UIA::EVENT_DRAG_REQUEST, data);
  }
  // The request belongs to the caller and was rewritten for each widget, so the pane position is
  // put back.
  request->position = panePos;
  return accepted;
}

} // namespace QZ::VWK
