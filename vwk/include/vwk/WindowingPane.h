#pragma once
// The pane bound to a framework window: cursor, screen coordinates,
// relative mouse mode, keyboard focus, text input and file dialog go through
// the window (none of them does anything while getWindow() is null); the
// clipboard is the process's, with or without a window. Plus the window's
// focus, key-status and drag events.

#include <vwk/Pane.h>

namespace QZ::UIA {
struct DragDropRequestEventData;
}

namespace QZ::VWK {

class WindowingPane : public Pane {
public:
  void setCursor(eStdCursor cursor) override;
  void setCursorPos(const GP::Point& p) override;
  void setCursor(void* nativeCursor) override;
  void resetCursor() override;
  GP::Point translateToScreen(GP::Point p) override;
  void startRelativeMouseMove() override;
  void stopRelativeMouseMove() override;
  std::string getTextFromClipboard() override;
  void copyToClipboard(const std::string& text) override;
  void textInputStart(UIA::TextInputBase* client) override;
  void textInputEnd() override;
  void textInputResetMarkedRange() override;
  void openFileDialog(bool save, const std::string& caption, const boost::filesystem::path& initialFile,
                      tFileChosen onChosen) override;
  // 1300-1399 drag and drop, 1000009 focus lost, 1000007 key status
  // resigned; everything else the pane's mouse and key routing.
  bool onEvent(unsigned id, UIA::EventData* data) override;
  void setModalKeyInput(bool modal) override;
  void setKeyFocus() override;
  void killFocus() override;

  // A drag request goes to the widget under it and then up its ancestors.
  bool onDragDrop(unsigned id, UIA::EventData* data);
};

} // namespace QZ::VWK
