#pragma once
// The alert face for a person on X11: a small modal panel with the message,
// the informative text and the buttons (the first at the right), drawn with
// the panels' fonts (PanelText.h). Return presses the default button;
// Escape answers as closing the panel does (the cancel button, else no
// answer); Tab and Shift-Tab move the focus ring between the buttons (it
// starts on the default one) and Space presses the focused one; a click
// presses any. The panel runs as a modal window, so the run loop's timers
// keep running while it is up.

#include "appkit/NSAlert.h"

#include <memory>
#include <string>

namespace appkit {

class NSAlertX11Face : public NSAlertFace {
public:
  NSAlertX11Face();
  ~NSAlertX11Face() override;
  long runModal(const NSAlert& alert) override;

  // The panel of the alert that runs now, null otherwise (tests).
  static class NSPanel* currentPanel();

  struct Fonts; // the faces, loaded at the first alert, and the text layout

private:
  std::unique_ptr<Fonts> m_fonts;
};

} // namespace appkit
