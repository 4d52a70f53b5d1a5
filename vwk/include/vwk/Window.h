#pragma once
// A framework window that is also a windowing pane: it owns the canvas the
// widget tree paints into and, on every master-timer tick, runs the widget
// timers, the update pass and the paint of what changed, then has the
// platform show the canvas picture. Built for UIA::StandaloneWindow.

#include <vwk/Canvas.h>
#include <vwk/WindowingPane.h>

#include <uia/Application.h>

#include <uia/EventTarget.h>
#include <uia/Window.h>

#include <gp/Region.h>

#include <memory>

namespace QZ::VWK {

template <class T> class Window : public T, public WindowingPane {
public:
  Window();
  ~Window() override;

  // The window's and the pane's handler in one.
  bool onEvent(unsigned id, UIA::EventData* data) override;
  UIA::WindowBase* getWindow() override { return this; }

  // Paints the redraw region (all of it when empty) into the canvas and,
  // in offscreen-picture mode, hands the picture to the window.
  void performRedraw(bool force);
  // The update pass, then the whole tree painted.
  void redrawWholeWindow();

  BackgroundDrawingCanvas& getCanvas() { return *m_pCanvas; }
  bool isTicking() const { return static_cast<bool>(m_timer); }

private:
  bool onTick();

  UIA::HEventTimer m_timer;
  std::unique_ptr<BackgroundDrawingCanvas> m_pCanvas;
  GP::Region m_redraw;
  // Set while an event is handled: the destructor marks it, so that a window
  // deleted from inside its own handling stops at once.
  bool* m_pDeleted = nullptr;
};

extern template class Window<UIA::StandaloneWindow>;

// The widget library's application class.
class App : public UIA::Application {};

} // namespace QZ::VWK
