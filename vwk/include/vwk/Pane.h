#pragma once
// The top of one widget tree: owns the root, keeps the widgets that are
// hovered, pressed, focused and receiving keys, the widgets' countdown
// timers, and the request word that tells its window what to do next tick.
// This holds the bookkeeping the widget tree relies on; event routing and
// the update and paint passes build on it.

#include <gp/Geometry.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace QZ::VWK {

class Widget;
class StyleSheet;
class ManagerContainer;

class Pane {
public:
  enum eRequests : std::uint32_t { eRepaint = 1, eRealign = 2 };

  Pane();
  virtual ~Pane();
  Pane(const Pane&) = delete;
  Pane& operator=(const Pane&) = delete;

  virtual void setModalKeyInput(bool) {}
  virtual void setKeyFocus() {}
  virtual void killFocus();

  // Installs a root under `name` (its id); the old root leaves the pane.
  void setRoot(const std::shared_ptr<Widget>& root, const std::string& name);
  const std::shared_ptr<Widget>& getRoot() const { return m_root; }
  void setSize(const GP::Point& size);
  const GP::Point& getSize() const { return m_size; }

  // The pane's sheet, or the style-sheet manager's default sheet.
  StyleSheet* getStyleSheet() const;
  ManagerContainer* getManagerContainer() const;

  // Requests (any thread).
  void orRequests(std::uint32_t bits) { m_requests.fetch_or(bits, std::memory_order_acq_rel); }
  void exchangeRequests(std::uint32_t bits) { m_requests.exchange(bits, std::memory_order_acq_rel); }
  std::uint32_t getRequests() const { return m_requests.load(std::memory_order_acquire); }
  std::uint32_t takeRequests() { return m_requests.exchange(0, std::memory_order_acq_rel); }

  // Hover, press, focus and key input.
  Widget* getOverWidget() const { return m_pOver; }
  Widget* getDownWidget() const { return m_pDown; }
  Widget* getFocusWidget() const { return m_pFocus; }
  Widget* getInputWidget() const { return m_pInput; }
  void setOverWidget(Widget* w) { m_pOver = w; }
  void setDownWidget(Widget* w) { m_pDown = w; }
  void setInput(const std::shared_ptr<Widget>& w);
  // Focus moves to the nearest focusable widget of `w` and its ancestors.
  void setFocusWidget(Widget* w);
  bool isButtonHeld(unsigned button) const { return button < 5 && m_heldButtons[button] != 0; }
  void setButtonHeld(unsigned button, bool held) {
    if (button < 5) m_heldButtons[button] = held ? 1 : 0;
  }

  // Widget timers: ticks left per widget; zero entries are erased by the
  // timer run.
  std::map<Widget*, int>& getTimers() { return m_timers; }
  // Counts every timer down one tick and runs onTimer of those that end.
  void executeTimers();

  float getBackingScaleFactor() const { return m_backingScale; }
  void setBackingScaleFactor(float s) { m_backingScale = s; }

  // A widget leaves the pane: forget every pointer to it.
  virtual void onWidgetRemoved(Widget& widget);

protected:
  GP::Point m_size;
  StyleSheet* m_pStyleSheet = nullptr;
  std::shared_ptr<Widget> m_root;
  Widget* m_pOver = nullptr;
  Widget* m_pEntered = nullptr;
  Widget* m_pDown = nullptr;
  bool m_doubleClick = false;
  Widget* m_pFocus = nullptr;
  Widget* m_pPrevFocus = nullptr;
  Widget* m_pInput = nullptr;
  std::atomic<std::uint32_t> m_requests{0};
  std::uint8_t m_heldButtons[5] = {0, 0, 0, 0, 0};
  std::map<Widget*, int> m_timers;
  int m_timerDepth = 0;
  float m_backingScale = 1.0f;
};

} // namespace QZ::VWK
