// The pane: mouse and key routing to widgets with capture, hover, press,
// focus and key input; the widgets' countdown timers; the update pass
// (align passes, then the areas to repaint) and the paint pass.

#include <vwk/Pane.h>

#include <vwk/Canvas.h>
#include <vwk/Lib.h>
#include <vwk/ManagerContainer.h>
#include <vwk/OverlaySignal.h>
#include <vwk/StyleSheetManager.h>
#include <vwk/Widget.h>

#include <uia/DragDrop.h>
#include <uia/EventData.h>
#include <uia/EventIds.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace QZ::VWK {

namespace {

// Routes pointer and key events to one widget tree plus a list of overlays, and drives their
// timers, layout and painting. A mouse event is first located, overlays before the root, and the
// widget found becomes the hover, press or focus target; a press then ties later drags and the
// release to that widget. Handlers may remove widgets or destroy the pane, so targets are held by
// shared pointers and m_pAlive is checked before members are used again. Widgets post requests,
// which update() takes to align and collect areas for paint(). onWidgetRemoved() clears the raw
// pointers when a widget leaves.
bool contains(const GP::Rect& r, const GP::Point& p) {
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

GP::Point localTo(const Widget& w, const GP::Point& p) {
  return GP::Point{p.x - w.getAbsolutePos().x, p.y - w.getAbsolutePos().y};
}

// Target location in one widget's subtree; `filter(widget, inside)` is the
// widget's capture test.
template <class F> Pane::tTarget locateIn(Widget& w, const GP::Point& pos, F& filter) {
  // A missing bit rules out the whole subtree, since the children are reached only through this
  // widget.
  constexpr std::uint64_t kTakesPart = Widget::eActive | Widget::eAncestorsActive | Widget::ePaintable |
                                       Widget::eEnabled | Widget::eAncestorsEnabled;
  if ((w.getFlags() & kTakesPart) != kTakesPart) return {false, nullptr};
  const bool inside = contains(w.getClipRect(), pos);
  // The filter runs before the inside test, so a widget can capture a position outside its own
  // clip rectangle. It also runs before the children are tried, so a parent's capture wins over
  // theirs.
  if (filter(w, inside)) return {true, &w};
  if (!inside) return {false, nullptr};
  const Widget::tChildren& children = w.getZOrderedChildren();
  // Walked backwards, so the highest z-index is tried first and, among equals, the child inserted
  // last.
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    Pane::tTarget t = locateIn(**it, pos, filter);
    if (t.second) return t;
  }
  // No child took the position, so it belongs to this widget, without capture.
  return {false, &w};
}

template <class F>
Pane::tTarget locate(const std::vector<std::shared_ptr<Widget>>& overlays, const std::shared_ptr<Widget>& root,
                     const GP::Point& pos, F filter) {
  // The overlay added last is tried first. Once one yields a widget, the overlays below it and the
  // root are not asked.
  for (auto it = overlays.rbegin(); it != overlays.rend(); ++it) {
    Pane::tTarget t = locateIn(**it, pos, filter);
    if (t.second) return t;
  }
  if (root) return locateIn(*root, pos, filter);
  return {false, nullptr};
}

// Null gives null. The widget must already be owned by a shared pointer, or shared_from_this()
// throws.
std::shared_ptr<Widget> holdOf(Widget* w) { return w ? w->shared_from_this() : nullptr; }

} // namespace

Pane::Pane() = default;

Pane::~Pane() {
  *m_pAlive = false;
  // The widgets lose their pane pointer before they are released, so their destructors do not call
  // back into this half-destroyed pane.
  if (m_root) m_root->paneDestroyed();
  for (auto& o : m_overlays) o->paneDestroyed();
  m_overlays.clear();
  m_timers.clear();
  m_root.reset();
}

GP::Rect Pane::getOverlayArea() const { return GP::Rect{0, 0, m_size.x, m_size.y}; }

void Pane::invalidateOverlayArea() {
  if (m_root) m_root->setInvalid();
}

// Clears the focus here too (the windowing pane does the same and also
// releases the window's key focus), so that a hidden widget never keeps it.
void Pane::killFocus() {
  // The widget that loses the focus stays known as the previous one; a call without a focus makes
  // that null too.
  m_pPrevFocus = m_pFocus;
  m_pFocus = nullptr;
}

// ---- root, size, overlays --------------------------------------------------------

void Pane::setRoot(const std::shared_ptr<Widget>& root, const std::string& name) {
  // The overlays go first, while their parents are still in this pane and can erase them as
  // ordinary children.
  eraseAllOverlayWidgets();
  // Our own reference: the old root's setPane(nullptr) may run code that
  // drops the caller's last one.
  std::shared_ptr<Widget> old = std::move(m_root);
  m_root.reset();
  if (old) old->setPane(nullptr);
  m_root = root;
  if (root) {
    // The pane is set before size and style, because the align requests those calls post go to the
    // widget's current pane.
    root->setPane(this);
    root->setId(qz::symbol(name));
    root->setSize(m_size);
    root->setStyleSheetChanged();
    forceAlign();
  }
  // The old root is let go last, so if this destroys it, its destructor runs with the new root
  // already in place.
  old.reset();
}

void Pane::setSize(const GP::Point& size) {
  if (size == m_size) return;
  m_size = size;
  if (m_root) {
    m_root->setSize(size);
    // Needed besides setSize(), which returns early when the root's minimum or maximum clamps the
    // new size to the one it already has.
    m_root->setAlign();
  }
  eraseAllOverlayWidgets();
}

// The pane's own sheet comes before the manager's default sheet. The result is null when there is
// neither a sheet here nor a manager container, and callers must test for it.
StyleSheet* Pane::getStyleSheet() const {
  if (m_pStyleSheet) return m_pStyleSheet;
  ManagerContainer* mc = Lib::getManagerContainer();
  return mc ? &mc->getStyleSheetManager().getDefaultSheet() : nullptr;
}

ManagerContainer* Pane::getManagerContainer() const { return Lib::getManagerContainer(); }

OverlaySignal& Pane::getOverlaySignal() {
  // Created on first request. Until then the overlay methods find a null pointer and signal
  // nothing.
  if (!m_pOverlaySignal) m_pOverlaySignal = std::make_unique<OverlaySignal>();
  return *m_pOverlaySignal;
}

void Pane::addOverlayWidget(const std::shared_ptr<Widget>& widget) {
  if (!widget) return;
  // Read before the erase below, so adding the sole overlay again moves nothing and does not
  // signal a second opening.
  const bool wasEmpty = m_overlays.empty();
  // A widget already listed is taken out first: it moves to the top and is not listed twice.
  m_overlays.erase(std::remove(m_overlays.begin(), m_overlays.end(), widget), m_overlays.end());
  m_overlays.push_back(widget);
  if (wasEmpty && m_pOverlaySignal) (*m_pOverlaySignal)(true);
}

void Pane::removeOverlayWidget(Widget& widget) {
  auto it = std::find_if(m_overlays.begin(), m_overlays.end(),
                         [&](const std::shared_ptr<Widget>& w) { return w.get() == &widget; });
  if (it == m_overlays.end()) return;
  // Keeps the widget alive through the signal, as the list may have held its last reference.
  std::shared_ptr<Widget> keep = *it;
  m_overlays.erase(it);
  if (m_overlays.empty() && m_pOverlaySignal) (*m_pOverlaySignal)(false);
}

void Pane::eraseAllOverlayWidgets() {
  // Each round must shorten the list. Erasing the child from its parent leads through
  // setPane(nullptr) and onWidgetRemoved() to removeOverlayWidget(); the check at the end of the
  // round covers the cases where that path did not run.
  while (!m_overlays.empty()) {
    std::shared_ptr<Widget> w = m_overlays.back();
    Widget* parent = w->getParent();
    if (parent) {
      const auto& kids = parent->getChildren();
      auto it = std::find(kids.begin(), kids.end(), w);
      if (it != kids.end()) parent->eraseChild(it);
    }
    // Still listed (no parent, or a parent in no pane): removed directly.
    if (!m_overlays.empty() && m_overlays.back() == w) removeOverlayWidget(*w);
  }
}

// ---- events ------------------------------------------------------------------------

bool Pane::onEvent(unsigned id, UIA::EventData* data) {
  if (id >= 1000 && id <= 1099) return onMouse(id, UIA::fromEventData<UIA::MouseEventData>(data));
  if (id >= 1100 && id <= 1199) return onKey(id, UIA::fromEventData<UIA::KeyEventData>(data));
  return false;
}

// The boolean in the result says whether a widget captured the event, the pointer which widget it
// is for. The filters get the event data with its position still in pane coordinates.
Pane::tTarget Pane::filterMouseEventAndLocateTarget(unsigned id, UIA::MouseEventData* data) {
  if (!data) return {false, nullptr};
  return locate(m_overlays, m_root, data->position,
                [&](Widget& w, bool inside) { return w.filterMouseEvent(inside, id, data); });
}

Pane::tTarget Pane::filterDragDropRequestEventAndLocateTarget(unsigned id, UIA::DragDropRequestEventData* data) {
  if (!data) return {false, nullptr};
  return locate(m_overlays, m_root, data->position,
                [&](Widget& w, bool inside) { return w.filterDragDropRequestEvent(inside, id, data); });
}

// The result says whether the pane still exists, not whether the widget used the event. On false
// the caller must return without touching a member. A nonzero answer from the drag source handling
// keeps the event from onMouse().
bool Pane::sendMouse(Widget& widget, unsigned id, UIA::MouseEventData* data) {
  std::shared_ptr<Widget> keep = widget.shared_from_this();
  std::shared_ptr<bool> alive = m_pAlive;
  if (widget.handleDragDropSourceMouse(id, data, this) != 0) return *alive;
  widget.onMouse(id, data);
  return *alive;
}

void Pane::clearHeldButtons() { std::fill(std::begin(m_heldButtons), std::end(m_heldButtons), 0); }

// Changes the hover state and its repaint only. The enter and leave messages are sent by
// checkMouseLeaveEnter(), which compares against m_pEntered.
void Pane::setOverWidget(Widget* w) {
  if (w == m_pOver) return;
  if (m_pOver && (m_pOver->getFlags() & Widget::eHoverable)) m_pOver->setInvalid();
  m_pOver = w;
  // The new widget is repainted only if it can show hover, so a disabled one is skipped. The old
  // one above is tested for eHoverable alone, since it may have been disabled while lit.
  constexpr std::uint64_t kLit = Widget::eHoverable | Widget::eEnabled | Widget::eAncestorsEnabled;
  if (w && (w->getFlags() & kLit) == kLit) w->setInvalid();
}

void Pane::setDownWidget(Widget* w) {
  if (w == m_pDown) return;
  if (m_pDown) m_pDown->setInvalid();
  m_pDown = w;
  if (w) w->setInvalid();
}

// m_pEntered is left as it is, so the widget that got kMouseEnter can still get its kMouseLeave on
// a later move.
void Pane::resetOverAndDown() {
  if (m_pOver && (m_pOver->getFlags() & Widget::eHoverable)) m_pOver->setInvalid();
  m_pOver = nullptr;
  if (m_pDown) m_pDown->setInvalid();
  m_pDown = nullptr;
}

void Pane::checkMouseLeaveEnter(Widget* target, const GP::Point& position, unsigned modifiers) {
  setOverWidget(target);
  // Drags and presses change m_pOver without sending messages, so the comparison is with the
  // widget last told of an enter. The next move then catches up.
  if (m_pOver == m_pEntered) return;
  std::shared_ptr<Widget> left = holdOf(m_pEntered);
  std::shared_ptr<Widget> entered = holdOf(m_pOver);
  if (left) {
    UIA::MouseEventData d{localTo(*left, position), modifiers};
    if (!sendMouse(*left, kMouseLeave, &d)) return;
  }
  // The leave handler may have taken the new widget out of the pane.
  if (entered && entered->getPane() == this) {
    UIA::MouseEventData d{localTo(*entered, position), modifiers};
    if (!sendMouse(*entered, kMouseEnter, &d)) return;
    // Set after the handler has run and only if the widget is still here; otherwise a pointer to a
    // removed widget would remain.
    m_pEntered = entered->getPane() == this ? entered.get() : nullptr;
  } else {
    m_pEntered = nullptr;
  }
}

bool Pane::onMouse(unsigned id, UIA::MouseEventData* data) {
  if (!m_root || !data) return false;
  m_mousePos = data->position;
  tTarget t{false, nullptr};
  // An exit has no target, so the position is not searched and no filter sees it.
  if (id != UIA::EVENT_MOUSE_EXIT) t = filterMouseEventAndLocateTarget(id, data);
  // Held for the whole event: a handler may take it out of the tree.
  std::shared_ptr<Widget> target = holdOf(t.second);

  // A capture with no press under way hides the event from normal routing: even a button press is
  // handled as an exit, which ends the hover. During a press the event keeps its id.
  if (!m_pDown && t.first) id = UIA::EVENT_MOUSE_EXIT;

  switch (id) {
  case UIA::EVENT_MOUSE_BUTTON: {
    auto* b = static_cast<UIA::MouseButtonEventData*>(data);
    // Double clicks take the press path too, which tells them apart by the state.
    if (b->state == UIA::eMouseButtonUp)
      onMouseButtonReleasedEvent(target.get(), *b);
    else
      onMouseButtonPressedEvent(target.get(), *b);
    break;
  }
  case UIA::EVENT_MOUSE_DRAG: {
    // Picks the lowest held button; 5 means none is held.
    unsigned b = 0;
    while (b < 5 && !m_heldButtons[b]) ++b;
    // Buttons can still be held without a down widget, for instance when that widget left the pane
    // during the drag. The drag then goes to the hovered widget.
    if (!m_pDown) {
      if (b == 5) break;
      if (target) setOverWidget(target.get());
      if (std::shared_ptr<Widget> over = holdOf(m_pOver)) {
        UIA::MouseEventData d{localTo(*over, data->position), data->modifiers};
        sendMouse(*over, kDrag + b, &d);
      }
    } else {
      std::shared_ptr<Widget> down = holdOf(m_pDown);
      // Off the pressed widget its look may change, so it is repainted even though the drag still
      // goes to it.
      if (target.get() != down.get()) down->setInvalid();
      if (b == 5) break;
      UIA::MouseEventData d{localTo(*down, data->position), data->modifiers};
      sendMouse(*down, kDrag + b, &d);
    }
    break;
  }
  case UIA::EVENT_MOUSE_MOVE: {
    // checkMouseLeaveEnter() does not report a destroyed pane, so the token is taken before the
    // call and tested after it.
    std::shared_ptr<bool> alive = m_pAlive;
    checkMouseLeaveEnter(target.get(), data->position, data->modifiers);
    if (!*alive) return true;
    if (std::shared_ptr<Widget> over = holdOf(m_pOver)) {
      UIA::MouseEventData d{localTo(*over, data->position), data->modifiers};
      sendMouse(*over, kMouseMove, &d);
    }
    break;
  }
  case UIA::EVENT_MOUSE_WHEEL: {
    // The wheel does nothing while a widget is pressed.
    if (!target || m_pDown) break;
    auto* w = static_cast<UIA::MouseWheelEventData*>(data);
    const int axis = w->axis == 0 ? 0 : 1;
    const double step = -static_cast<double>(w->delta) / UIA::MouseWheelEventData::getDeltaUnit();
    double& rem = m_wheelRemainder[axis];
    // Steps in the same direction add up, and a change of direction starts afresh. Two events of
    // half a unit give remainders of -0.5 and -1.0, so the second delivers -1 and leaves 0. After
    // a remainder of 0.5, a step of -0.25 gives -0.25, not 0.25.
    if ((rem < 0) == (step < 0) && (rem > 0) == (step > 0))
      rem += step;
    else
      rem = step;
    if (std::fabs(rem) >= 1.0) {
      const double whole = std::trunc(rem);
      rem -= whole;
      UIA::MouseWheelEventData d;
      d.position = localTo(*target, data->position);
      d.modifiers = data->modifiers;
      d.delta = static_cast<int>(whole);
      d.axis = w->axis;
      target->onWheel(&d);
    }
    break;
  }
  case UIA::EVENT_MOUSE_ENTER:
    // No kMouseEnter here: the first move sends it, because m_pEntered still differs.
    setOverWidget(target.get());
    break;
  case UIA::EVENT_MOUSE_EXIT:
    checkMouseLeaveEnter(nullptr, data->position, data->modifiers);
    m_doubleClick = false;
    break;
  case UIA::EVENT_MOUSE_RELATIVE:
    // The data goes on as it came, without conversion to the widget's coordinates.
    if (std::shared_ptr<Widget> over = holdOf(m_pOver)) sendMouse(*over, kMouseRelative, data);
    break;
  default:
    break;
  }
  // True whether or not a widget used the event; false is kept for a pane without a root or a call
  // without data.
  return true;
}

void Pane::onMouseButtonPressedEvent(Widget* target, UIA::MouseButtonEventData& data) {
  const unsigned b = static_cast<unsigned>(data.button);
  // Buttons 1 to 4 are accepted and used as indexes into m_heldButtons; slot 0 is not filled here.
  if (!target || !target->isEnabled() || b == 0 || b > 4) return;
  std::shared_ptr<Widget> hold = target->shared_from_this();
  // Only the first press of a series moves focus and key input and picks the down widget. Further
  // buttons join it.
  if (!m_pDown) {
    std::shared_ptr<bool> alive = m_pAlive;
    setFocusWidget(target);
    setInput(hold);
    // Focus and key-input handlers may have taken the target out.
    if (!*alive || target->getPane() != this) return;
    m_pDown = target;
    target->setInvalid();
    clearHeldButtons();
  }
  m_heldButtons[b] = 1;
  setOverWidget(target);
  std::shared_ptr<Widget> down = holdOf(m_pDown);
  if (!down) return;
  // The press goes to the down widget (the first press's target), in its
  // coordinates.
  UIA::MouseButtonEventData d;
  d.position = localTo(*down, data.position);
  d.modifiers = data.modifiers;
  d.button = data.button;
  d.state = data.state;
  if (!sendMouse(*down, kPress + b, &d)) return;
  m_doubleClick = false;
  // The double press follows the ordinary press, and only if that handler left the widget down.
  // The flag set afterwards suppresses the click on release.
  if (data.state == UIA::eMouseButtonDoubleClick && m_pDown == down.get()) {
    if (!sendMouse(*down, kDoublePress + b, &d)) return;
    m_doubleClick = true;
  }
}

void Pane::onMouseButtonReleasedEvent(Widget* target, UIA::MouseButtonEventData& data) {
  // The pressed widget gets the release even when the pointer has left it.
  std::shared_ptr<Widget> receiver = holdOf(m_pDown ? m_pDown : target);
  if (!receiver) {
    m_doubleClick = false;
    clearHeldButtons();
    return;
  }
  setOverWidget(target);
  // One button going up ends the press for all held ones. With buttons 1 and 2 held, releasing
  // either sends kRelease + 1 and then kRelease + 2.
  for (unsigned b = 0; b < 5; ++b) {
    if (!m_heldButtons[b]) continue;
    // A handler that took the receiver out of the pane ends the release.
    if (receiver->getPane() != this) break;
    UIA::MouseButtonEventData d;
    d.position = localTo(*receiver, data.position);
    d.modifiers = data.modifiers;
    d.button = static_cast<UIA::eMouseButton>(b);
    d.state = UIA::eMouseButtonUp;
    if (!sendMouse(*receiver, kRelease + b, &d)) return;
    // A click needs the pointer over the widget that was pressed, and no double click. It is
    // tested after the release handler, which may have changed either pointer.
    if (m_pOver == m_pDown && m_pDown == receiver.get() && !m_doubleClick && !sendMouse(*receiver, kClick + b, &d))
      return;
  }
  m_doubleClick = false;
  if (m_pDown) m_pDown->setInvalid();
  m_pDown = nullptr;
  clearHeldButtons();
}

// ---- focus and key input -------------------------------------------------------

void Pane::setFocusWidget(Widget* w) {
  // The nearest focusable widget upwards takes the focus, so clicking a plain child focuses its
  // container. If there is none, the focus is dropped.
  for (; w; w = w->getParent())
    if (w->getFlags() & Widget::eFocusable) break;
  if (!w) {
    if (m_pFocus) killFocus();
    return;
  }
  if (w == m_pFocus) return;
  if (m_pFocus) m_pFocus->setInvalid();
  m_pPrevFocus = m_pFocus;
  m_pFocus = w;
  w->setInvalid();
  setKeyFocus();
}

void Pane::setInput(const std::shared_ptr<Widget>& widget) {
  Widget* w = widget.get();
  if (w == m_pInput) return;
  Widget* candidate = w;
  while (candidate && !(candidate->getFlags() & Widget::eKeyInput)) candidate = candidate->getParent();
  if (candidate && candidate == m_pInput) return;
  // The search stops at the first key-input widget. If that one is disabled the input becomes
  // null; no ancestor further up is tried.
  Widget* next = (candidate && candidate->isEnabled()) ? candidate : nullptr;
  std::shared_ptr<Widget> old = holdOf(m_pInput);
  std::shared_ptr<Widget> hold = holdOf(next);
  // Set before the handlers run, so isInput() already gives the new answer inside the old widget's
  // onInput().
  m_pInput = next;
  setModalKeyInput(next != nullptr);
  if (old) {
    old->setInvalid();
    old->onInput();
  }
  // The old widget's handler may have moved the input elsewhere, in which case the later choice
  // stands.
  if (hold && m_pInput == hold.get()) {
    setFocusWidget(hold.get());
    hold->setInvalid();
    hold->onInput();
  }
}

// The input widget is asked first, then its ancestors, then the focus widget and its ancestors,
// until one returns true. A disabled or unsuited widget is passed over without ending the climb.
bool Pane::onKey(unsigned id, UIA::KeyEventData* data) {
  constexpr std::uint64_t kInputChain = Widget::eKeyInput | Widget::eEnabled | Widget::eAncestorsEnabled;
  constexpr std::uint64_t kFocusChain = Widget::eFocusable | Widget::eEnabled | Widget::eAncestorsEnabled;
  if (std::shared_ptr<Widget> input = holdOf(m_pInput)) {
    if (input->onKey(id, data)) return true;
    for (Widget* w = input->getParent(); w; w = w->getParent()) {
      if ((w->getFlags() & kInputChain) != kInputChain) continue;
      std::shared_ptr<Widget> hold = w->shared_from_this();
      if (w->onKey(id, data)) return true;
    }
  }
  if (std::shared_ptr<Widget> focus = holdOf(m_pFocus)) {
    for (Widget* w = focus.get(); w; w = w->getParent()) {
      if ((w->getFlags() & kFocusChain) != kFocusChain) continue;
      std::shared_ptr<Widget> hold = w->shared_from_this();
      if (w->onKey(id, data)) return true;
    }
  }
  return false;
}

// ---- timers ----------------------------------------------------------------------

int Pane::getCommonTimeInterval(eCommonTimeIntervals which) const {
  // Values from 5 up give 0 instead of reading past the table.
  return which < 5 ? m_commonIntervals[which] : 0;
}

void Pane::executeTimers() {
  if (m_timers.empty()) return;
  // The walk goes over a copy of the keys and looks each up again, so that
  // an entry erased by an onTimer (its widget left the pane) is never
  // followed to its widget.
  std::vector<Widget*> keys;
  keys.reserve(m_timers.size());
  for (const auto& [w, ticks] : m_timers) keys.push_back(w);
  for (Widget* key : keys) {
    auto it = m_timers.find(key);
    if (it == m_timers.end()) continue;
    // A count of 3 fires on the third run. The entry then stays at zero, so the handler can set it
    // again; if it does not, a later run erases it.
    if (it->second != 0) {
      if (!key->isActive()) continue; // hidden widgets keep their count
      if (--it->second == 0) {
        std::shared_ptr<Widget> hold = key->shared_from_this();
        std::shared_ptr<bool> alive = m_pAlive;
        ++m_timerDepth;
        key->onTimer();
        // The handler may have destroyed the window this pane belongs to.
        if (!*alive) return;
        --m_timerDepth;
      }
    } else if (m_timerDepth < 1) {
      m_timers.erase(it);
    }
  }
}

// ---- update and paint -----------------------------------------------------------

void Pane::forceAlign() {
  if (!m_root) return;
  GP::Region scratch;
  // eRealign is added so that at least one pass runs. The areas gathered in scratch are thrown
  // away, and setAlign() then posts new requests so that the next update() reports them.
  runAlignPasses(GP::Rect{0, 0, 100, 100}, scratch, takeRequests() | eRealign);
  m_root->setAlign();
}

std::uint32_t Pane::runAlignPasses(const GP::Rect& area, GP::Region& collector, std::uint32_t requests) {
  int passes = 0;
  // Aligning may itself request another pass, so this repeats until no realign is wanted or
  // kMaxAlignPasses is reached. Repaint requests met on the way are kept for the caller.
  while ((requests & eRealign) && m_root) {
    std::shared_ptr<Widget> root = m_root;
    root->align(*this, area, collector);
    if (++passes >= kMaxAlignPasses) {
      // What is still requested after the last pass is dropped.
      takeRequests();
      requests &= ~static_cast<std::uint32_t>(eRealign);
      break;
    }
    requests = (requests & ~static_cast<std::uint32_t>(eRealign)) | takeRequests();
  }
  return requests;
}

void Pane::update(GP::Region& region) {
  if (!m_root) return;
  const GP::Rect area = getOverlayArea();
  std::uint32_t requests = takeRequests();
  if (requests == 0) return;
  requests = runAlignPasses(area, region, requests);
  if (requests & eRepaint) {
    for (auto it = m_overlays.rbegin(); it != m_overlays.rend(); ++it) (*it)->collectInvalidRegions(region);
    if (m_root) m_root->collectInvalidRegions(region);
  }
  // Widgets may report areas beyond the pane, and these are cut off. The region is added to, so
  // the caller's own content is cut as well.
  region.intersect(area);
}

void Pane::paint(Canvas& canvas, const GP::Region& region, ePaintMode mode) {
  if (!m_root) return;
  std::shared_ptr<Widget> root = m_root;
  m_backingScale = canvas.getBackingScaleFactor();
  GP::Region whole;
  const GP::Region* target = &region;
  // An empty region stands for the whole root. A root smaller than 1 in either direction leaves it
  // empty.
  if (region.isEmpty()) {
    const GP::Point s = root->getSize();
    if (s.x >= 1 && s.y >= 1) whole = GP::Region(GP::Rect{0, 0, s.x, s.y});
    target = &whole;
  }
  const GP::Rect& rootClip = root->getClipRect();
  // The background is reset only when the root is drawn too; doing it for overlays alone would
  // wipe out the content beneath them.
  if (mode != ePaintOverlays && !rootClip.isEmpty()) {
    canvas.resetOrigin();
    canvas.resetClip();
    for (GP::Region::const_intersector it(target, rootClip, GP::Point{0, 0}); !it.isDone(); ++it) {
      const GP::Rect piece = *it;
      if (!piece.isEmpty()) canvas.setAreaColor(piece, 0);
    }
  }
  if ((mode == ePaintRoot || mode == ePaintAll) && target->testRect(rootClip) != GP::Region::eOutside)
    root->paint(canvas, *target);
  if (mode == ePaintOverlays || mode == ePaintAll) {
    // A copy, since painting may change the list. It runs oldest first, the reverse of the hit
    // test, so the overlay that gets the pointer first is also drawn on top.
    const std::vector<std::shared_ptr<Widget>> overlays = m_overlays;
    for (const auto& o : overlays)
      if (target->testRect(o->getClipRect()) != GP::Region::eOutside) o->paint(canvas, *target);
  }
  root->postPaint();
}

// ---- removal ---------------------------------------------------------------------

void Pane::onWidgetRemoved(Widget& widget) {
  // setPane() calls this while the widget still has its pane and parent, and the steps below rely
  // on both.
  Widget* w = &widget;
  if (m_pEntered == w) m_pEntered = nullptr;
  if (m_root.get() == w) {
    // The caller holds its own reference (setRoot, or the widget itself).
    m_root.reset();
  }
  if (m_pOver == w) m_pOver = nullptr;
  if (m_pDown == w) {
    w->setInvalid();
    m_pDown = nullptr;
  }
  if (m_pFocus == w) {
    m_pFocus = nullptr;
    // A subtree leaves children first, so a focus inside it climbs from parent to parent until it
    // lies outside or finds no focusable widget.
    if (Widget* parent = w->getParent()) setFocusWidget(parent);
  }
  if (m_pPrevFocus == w) m_pPrevFocus = nullptr;
  if (m_pInput == w) m_pInput = nullptr;
  removeOverlayWidget(widget);
  // Erased, not zeroed: the table never keeps a pointer to a widget that
  // may be destroyed.
  m_timers.erase(w);
}

} // namespace QZ::VWK
