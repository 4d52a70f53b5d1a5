#pragma once
// A text panel that reacts to the mouse: presses, releases, clicks, double
// presses, right clicks, hovering and auto-repeat, through nine signals.

#include <vwk/TextPanel.h>

#include <gp/Geometry.h>

#include <boost/signals2/signal.hpp>

#include <cstdint>

namespace QZ::UIA {
struct MouseEventData;
}

namespace QZ::VWK {

namespace ButtonImpl {
struct tSignalData {
  std::uint32_t modifiers = 0;
  std::uint8_t firstPress = 1; // 0 for a key's automatic repeat
  std::uint8_t isDouble = 0;   // 1 when the event belongs to a double press
};
} // namespace ButtonImpl

class Button : public TextPanel<Button> {
public:
  using tSignalData = ButtonImpl::tSignalData;

  qz::symbol getClass() const override;
  void onMouse(unsigned id, UIA::MouseEventData* data) override;
  bool onKey(unsigned id, UIA::KeyEventData* data) override;
  void onTimer() override;

  // Hoverable, the Button painter, the common style tail, then the text.
  Button& style(const std::string& text, const char* styleName);

  boost::signals2::signal<void(const tSignalData*, GP::Point)> m_onPressed;
  boost::signals2::signal<void(const tSignalData*)> m_onClicked;
  boost::signals2::signal<void(const tSignalData*)> m_onDoubleClicked;
  boost::signals2::signal<void()> m_onMouseEnter;
  boost::signals2::signal<void(UIA::MouseEventData*)> m_onRightClicked;
  boost::signals2::signal<void()> m_onRepeat;
  boost::signals2::signal<void()> m_onHover;
  boost::signals2::signal<void()> m_onMouseLeave;
  boost::signals2::signal<void()> m_onReleased;

  bool isDoublePress() const { return m_doublePress; }

private:
  void flushHover();

  std::int32_t m_keyMode = 0;   // 1 Return clicks, 2 Return double-clicks
  std::int32_t m_hoverDelay = 0; // ticks; 0 none
  bool m_doublePress = false;
  bool m_hoverPending = false;
  bool m_separateDoubleClicks = false;
};

} // namespace QZ::VWK
