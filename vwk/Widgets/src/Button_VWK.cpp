// The Button: mouse and Return handling, hover delay and auto-repeat,
// reported through its signals.

#include <vwk/Button.h>

#include <vwk/PaintContext.h>
#include <vwk/Pane.h>

#include <uia/EventData.h>
#include <uia/EventIds.h>

namespace QZ::VWK {

// Turns mouse, key and timer events into the button's signals. One timer serves both the hover
// delay and the auto-repeat, and m_hoverPending tells onTimer which of the two has run out.
// Pressing therefore reports a waiting hover first and then starts the timer again for the repeat;
// release and click stop it. m_doublePress carries a double press over to the click that follows
// it.
qz::symbol Button::getClass() const {
  static const qz::symbol s_class(std::string("Button"));
  return s_class;
}

Button& Button::style(const std::string& text, const char* styleName) {
  setCanOver(true);
  setPainter([](const Button& b, PaintContext& ctx) {
    const GP::Rect r{0, 0, b.getSize().x, b.getSize().y};
    b.m_drawer.drawPanelRect(b, r, eRoleBackground, ctx);
    b.m_drawer.drawDyeMask(b, r, ctx);
    const Margin& m = b.getMargin();
    const GP::Rect text{m.left, m.top, b.getSize().x - m.right, b.getSize().y - m.bottom};
    // The text comes last, on top of the panel and mask, and inside the margin.
    b.m_drawer.drawTextItemInRect(b, b.m_text, text, ctx, b.m_rotation);
  });
  setInvalid();
  styleDefault(styleName);
  setText(text);
  return *this;
}

void Button::flushHover() {
  if (!m_hoverPending) return;
  // Cleared before the signal, so that a handler leading back here doesn't report the hover twice.
  m_hoverPending = false;
  m_onHover();
}

void Button::onMouse(unsigned id, UIA::MouseEventData* data) {
  // Signal handlers may drop the tree's last reference to this button.
  std::shared_ptr<Widget> keep = shared_from_this();
  const unsigned modifiers = data ? data->modifiers : 0;
  const GP::Point position = data ? data->position : GP::Point{};
  Pane* pane = getPane();
  const int repeatDelay = pane ? pane->getCommonTimeInterval(Pane::eButtonRepeatDelay) : 5;
  switch (id) {
  case Pane::kMouseEnter:
    m_onMouseEnter();
    // A delay below 1 means that no hover is reported.
    if (m_hoverDelay >= 1) {
      m_hoverPending = true;
      setTimer(m_hoverDelay);
    }
    break;
  case Pane::kMouseLeave:
    m_onMouseLeave();
    m_doublePress = false;
    // The timer is stopped only for a waiting hover; an auto-repeat already running goes on when
    // the mouse leaves.
    if (m_hoverPending) {
      m_hoverPending = false;
      setTimer(0);
    }
    break;
  case Pane::kPress + 1: {
    m_doublePress = false;
    flushHover();
    // Replaces a hover time still running: the next timer event is the first repeat.
    setTimer(repeatDelay);
    const tSignalData d{modifiers, 1, 0};
    m_onPressed(&d, position);
    break;
  }
  case Pane::kRelease + 1:
    flushHover();
    setTimer(0);
    m_doublePress = false;
    m_onReleased();
    break;
  case Pane::kClick + 1: {
    flushHover();
    setTimer(0);
    // The last field is 1 when this click ends a double press, so m_doublePress must be read
    // before it is cleared below.
    const tSignalData d{modifiers, 1, static_cast<std::uint8_t>(m_doublePress ? 1 : 0)};
    m_onClicked(&d);
    m_doublePress = false;
    break;
  }
  case Pane::kClick + 2:
    m_onRightClicked(data);
    break;
  // Reported as a press like any other, then at once as a double click or, unless these are kept
  // separate, as a click.
  case Pane::kDoublePress + 1: {
    m_doublePress = true;
    flushHover();
    setTimer(repeatDelay);
    const tSignalData d{modifiers, 1, 1};
    m_onPressed(&d, position);
    if (m_separateDoubleClicks)
      m_onDoubleClicked(&d);
    else
      m_onClicked(&d);
    break;
  }
  default:
    break;
  }
}

void Button::onTimer() {
  // Handlers of the hover and repeat signals may release the button too, and its members are used
  // after them.
  std::shared_ptr<Widget> keep = shared_from_this();
  // A hover uses up the timer without starting it again, so it never leads into a repeat.
  if (m_hoverPending) {
    m_hoverPending = false;
    m_onHover();
    return;
  }
  m_onRepeat();
  // Asked for after the signal, because a handler may have taken the button out of its pane. The
  // timer then goes on until a release or click sets it to 0.
  Pane* pane = getPane();
  setTimer(pane ? pane->getCommonTimeInterval(Pane::eButtonRepeatPeriod) : 1);
}

bool Button::onKey(unsigned id, UIA::KeyEventData* data) {
  if (id != UIA::EVENT_KEY_DOWN || !data) return false;
  // The key code is in the low 17 bits and the modifiers in the top byte: 0x01000005 gives code 5
  // and modifiers 0x01000000.
  const int code = static_cast<int>(data->key & 0x1FFFF);
  if (code != 5) return false;
  // The second field is 0 when a held key repeats, so handlers can tell it from the first press.
  const tSignalData d{data->key & 0xFF000000u, static_cast<std::uint8_t>(data->firstPress ? 1 : 0), 0};
  if (m_keyMode == 1) m_onClicked(&d);
  else if (m_keyMode == 2) m_onDoubleClicked(&d);
  // The key counts as handled even if m_keyMode selects no signal.
  return true;
}

} // namespace QZ::VWK
