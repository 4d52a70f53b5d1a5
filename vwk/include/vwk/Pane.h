#pragma once
// The top of one widget tree: owns the root, routes the window's mouse and
// key events to widgets, keeps the widgets that are hovered, pressed,
// focused and receiving keys, runs the widgets' countdown timers, and turns
// the widgets' requests into layout and pixels once per tick (update pass,
// then paint pass). The base class knows no window; WindowingPane binds the
// window operations.

#include <gp/Geometry.h>
#include <gp/Region.h>

#include <boost/filesystem/path.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace QZ::UIA {
struct EventData;
struct MouseEventData;
struct MouseButtonEventData;
struct KeyEventData;
struct DragDropRequestEventData;
class TextInputBase;
class WindowBase;
} // namespace QZ::UIA

namespace QZ::VWK {

class Widget;
class Canvas;
class StyleSheet;
class ManagerContainer;
class OverlaySignal;

class Pane {
public:
  enum eRequests : std::uint32_t { eRepaint = 1, eRealign = 2 };
  enum ePaintMode : unsigned { ePaintClearOnly = 0, ePaintRoot = 1, ePaintOverlays = 2, ePaintAll = 3 };
  // Index 0 is the button's repeat delay, 1 its repeat period (ticks).
  enum eCommonTimeIntervals : unsigned {
    eButtonRepeatDelay = 0,
    eButtonRepeatPeriod = 1,
    eCommonInterval2 = 2,
    eCommonInterval3 = 3,
    eCommonInterval4 = 4,
  };
  // Standard cursor numbers index CursorManager::s_hStdCursors.
  using eStdCursor = unsigned;
  using tTarget = std::pair<bool, Widget*>; // (captured, widget)
  using tFileChosen = std::function<void(const boost::filesystem::path&)>;

  // Widget-level mouse ids; add the button (1 left, 2 right, 4 middle).
  static constexpr unsigned kMouseMove = 1002, kMouseEnter = 1004, kMouseLeave = 1005, kMouseRelative = 1006;
  static constexpr unsigned kPress = 100001, kRelease = 100007, kClick = 100013, kDoublePress = 100019,
                            kDrag = 100025;
  static constexpr int kMaxAlignPasses = 5;

  Pane();
  virtual ~Pane();
  Pane(const Pane&) = delete;
  Pane& operator=(const Pane&) = delete;

  // The rectangle (0, 0, width, height).
  virtual GP::Rect getOverlayArea() const;
  virtual void invalidateOverlayArea();
  virtual void setCursor(eStdCursor) {}
  virtual void setCursorPos(const GP::Point&) {}
  virtual void setCursor(void*) {}
  virtual void resetCursor() {}
  virtual GP::Point translateToScreen(GP::Point p) { return p; }
  virtual GP::Point translateToWindow(GP::Point p) { return p; }
  // Lays the tree out against a fixed area so that sizes exist before the
  // first tick; the next update lays it out against the real area.
  virtual void forceAlign();
  virtual UIA::WindowBase* getWindow() { return nullptr; }
  virtual void startRelativeMouseMove() {}
  virtual void stopRelativeMouseMove() {}
  virtual std::string getTextFromClipboard() { return {}; }
  virtual void copyToClipboard(const std::string&) {}
  virtual void textInputStart(UIA::TextInputBase*) {}
  virtual void textInputEnd() {}
  virtual void textInputResetMarkedRange() {}
  virtual void openFileDialog(bool /*save*/, const std::string& /*caption*/,
                              const boost::filesystem::path& /*initialFile*/, tFileChosen /*onChosen*/) {}
  virtual void addOverlayWidget(const std::shared_ptr<Widget>& widget);
  virtual void removeOverlayWidget(Widget& widget);
  virtual bool onKey(unsigned id, UIA::KeyEventData* data);
  // 1000-1099 mouse, 1100-1199 keys; anything else is not handled.
  virtual bool onEvent(unsigned id, UIA::EventData* data);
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

  // Mouse routing; true whenever there is a root.
  bool onMouse(unsigned id, UIA::MouseEventData* data);
  tTarget filterMouseEventAndLocateTarget(unsigned id, UIA::MouseEventData* data);
  tTarget filterDragDropRequestEventAndLocateTarget(unsigned id, UIA::DragDropRequestEventData* data);
  // Hover rule: the widget under the mouse that hover applies to.
  void setOver(const std::shared_ptr<Widget>& widget) { setOverWidget(widget.get()); }
  void setOverWidget(Widget* widget);
  void setDown(const std::shared_ptr<Widget>& widget) { setDownWidget(widget.get()); }
  void setDownWidget(Widget* widget);
  void resetOverAndDown();
  void checkMouseLeaveEnter(Widget* target, const GP::Point& position, unsigned modifiers);

  // Hover, press, focus and key input.
  Widget* getOverWidget() const { return m_pOver; }
  Widget* getEnteredWidget() const { return m_pEntered; }
  Widget* getDownWidget() const { return m_pDown; }
  Widget* getFocusWidget() const { return m_pFocus; }
  Widget* getPreviousFocusWidget() const { return m_pPrevFocus; }
  Widget* getInputWidget() const { return m_pInput; }
  bool isDoubleClick() const { return m_doubleClick; }
  const GP::Point& getMousePosition() const { return m_mousePos; }
  // Key-input rule.
  void setInput(const std::shared_ptr<Widget>& widget);
  // Focus rule: the focus moves to the nearest focusable widget among `w`
  // and its ancestors; with none, a focus widget is killed.
  void setFocusWidget(Widget* w);
  bool isButtonHeld(unsigned button) const { return button < 5 && m_heldButtons[button] != 0; }
  void setButtonHeld(unsigned button, bool held) {
    if (button < 5) m_heldButtons[button] = held ? 1 : 0;
  }

  // Widget timers: ticks left per widget. Entries of widgets that leave the
  // pane are erased at once; entries that reached 0 by the next run.
  std::map<Widget*, int>& getTimers() { return m_timers; }
  // Counts every active widget's timer down one tick and runs onTimer of
  // those that reach 0.
  void executeTimers();
  int getCommonTimeInterval(eCommonTimeIntervals which) const;

  // Layout (at most five align passes) and the areas to repaint, collected
  // into `region`, cut to the pane.
  void update(GP::Region& region);
  // Clears and paints the region (the whole root when empty) into the canvas.
  void paint(Canvas& canvas, const GP::Region& region, ePaintMode mode);

  // Overlay widgets: hit first, painted last.
  const std::vector<std::shared_ptr<Widget>>& getOverlayWidgets() const { return m_overlays; }
  void eraseAllOverlayWidgets();
  // Emitted with true when the first overlay widget comes, false when the
  // last one goes.
  OverlaySignal& getOverlaySignal();

  float getBackingScaleFactor() const { return m_backingScale; }
  void setBackingScaleFactor(float s) { m_backingScale = s; }

  // A widget leaves the pane: forget every pointer to it.
  virtual void onWidgetRemoved(Widget& widget);

protected:
  void onMouseButtonPressedEvent(Widget* target, UIA::MouseButtonEventData& data);
  void onMouseButtonReleasedEvent(Widget* target, UIA::MouseButtonEventData& data);
  // Hands one widget-level mouse event to the widget's drag source and then
  // to its onMouse; the widget stays alive for the call. False when the
  // pane itself was destroyed by the handler (its caller must stop at once).
  bool sendMouse(Widget& widget, unsigned id, UIA::MouseEventData* data);
  void clearHeldButtons();
  // The align passes of one update; returns the requests left to act on.
  std::uint32_t runAlignPasses(const GP::Rect& area, GP::Region& collector, std::uint32_t requests);

  GP::Point m_size;
  StyleSheet* m_pStyleSheet = nullptr;
  std::shared_ptr<Widget> m_root;
  std::vector<std::shared_ptr<Widget>> m_overlays;
  Widget* m_pOver = nullptr;
  Widget* m_pEntered = nullptr;
  Widget* m_pDown = nullptr;
  bool m_doubleClick = false;
  Widget* m_pFocus = nullptr;
  Widget* m_pPrevFocus = nullptr;
  Widget* m_pInput = nullptr;
  std::atomic<std::uint32_t> m_requests{0};
  std::uint8_t m_heldButtons[5] = {0, 0, 0, 0, 0};
  GP::Point m_mousePos;
  double m_wheelRemainder[2] = {0.0, 0.0};
  std::map<Widget*, int> m_timers;
  int m_timerDepth = 0;
  std::unique_ptr<OverlaySignal> m_pOverlaySignal;
  float m_backingScale = 1.0f;
  std::int32_t m_commonIntervals[5] = {5, 1, 5, 10, 5};
  // False once the pane is destroyed; handlers that may destroy the window
  // the pane belongs to are followed by a look at a copy of it.
  std::shared_ptr<bool> m_pAlive = std::make_shared<bool>(true);
};

} // namespace QZ::VWK
