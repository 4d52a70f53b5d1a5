// The widget tree: insertion and removal, state flags, style lookups,
// invalidation and alignment requests, the countdown timer.

#include <vwk/Widget.h>

#include <vwk/DrawingCache.h>
#include <vwk/Lib.h>
#include <vwk/ManagerContainer.h>
#include <vwk/Pane.h>
#include <vwk/Property.h>
#include <vwk/StyleSheet.h>
#include <vwk/StyleSheetManager.h>

#include <gp/DebugTrace.h>

#include <uia/Font.h>

#include <algorithm>

namespace QZ::VWK {

// Keeps a tree in which parents own their children through shared pointers, and ties it to a pane.
// Entering or leaving a pane goes through setPane(), which works from the leaves up and lets the
// old pane forget a widget before its pointer is changed. Changes of geometry, style or state
// mostly end in setAlign() or setInvalid(), which mark the widget and post a request that the pane
// serves in its next update. Style values come through the pane's sheet, so a widget without a
// pane gets the caller's default.
const std::uint32_t Widget::s_uDefaultInvalidAspects = 0xFFFFFFFFu;

// Returns whether the map changed. Widget::setAttribute() restyles the subtree only then, so
// writing the same value again costs no new pass.
bool AttributesMap::setAttribute(const qz::symbol& name, const std::string& value) {
  auto [it, inserted] = m_map.try_emplace(name, value);
  if (inserted) return true;
  if (it->second == value) return false;
  it->second = value;
  return true;
}

const std::string* AttributesMap::getAttribute(const qz::symbol& name) const {
  auto it = m_map.find(name);
  return it == m_map.end() ? nullptr : &it->second;
}

namespace {

// Null when the library has no manager container. Widgets may outlive it, so the callers skip
// their cache work in that case.
StyleSheetManager* styleSheetManager() {
  ManagerContainer* mc = Lib::getManagerContainer();
  return mc ? &mc->getStyleSheetManager() : nullptr;
}

} // namespace

Widget::Widget() = default;

Widget::~Widget() {
  // The children are detached first, so one that is still referenced elsewhere keeps no pointer to
  // this parent.
  clearChildren();
  if (StyleSheetManager* m = styleSheetManager()) {
    m->removeFromCache(this);
    m->eraseDrawingCache(this);
  }
}

// The default passes the wheel up to the parent; at the root it is dropped.
void Widget::onWheel(UIA::MouseWheelEventData* data) {
  if (m_pParent) m_pParent->onWheel(data);
}

void Widget::setArrangedWidth(int width) { setSize(GP::Point{width, m_size.y}); }
void Widget::setArrangedHeight(int height) { setSize(GP::Point{m_size.x, height}); }

// The default is the union of the children's opaque areas; the widget claims nothing for itself.
void Widget::getOpaqueRegion(GP::Region& region) {
  for (auto& c : m_children) {
    GP::Region r;
    c->getOpaqueRegion(r);
    GP::Region::add(region, region, r);
  }
}

int Widget::getInvalidRegion(GP::Region&, unsigned) { return 0; }

// ---- tree -------------------------------------------------------------------

bool Widget::insertChildWidget(const std::shared_ptr<Widget>& childRef, const std::string& name) {
  // Our own reference: the caller's may be the old parent's last owner.
  std::shared_ptr<Widget> child = childRef;
  if (!child) return false;
  // The walk starts at this widget, so inserting a widget into itself is refused as well as
  // inserting an ancestor. Otherwise the tree would contain a loop that owns itself.
  for (const Widget* w = this; w; w = w->m_pParent) {
    if (w == child.get()) {
      GP::DebugTrace::printLine("VWK", "Widget::insertChildWidget - refused: \"" + name +
                                           "\" would become its own descendant");
      return false;
    }
  }
  child->m_id = qz::symbol(name);
  // A move within the same pane also leaves it first, so the child gets onShow(false) and loses
  // hover, press and key input.
  if (Widget* old = child->m_pParent) {
    auto it = std::find(old->m_children.begin(), old->m_children.end(), child);
    if (it != old->m_children.end()) old->eraseChild(it);
  }
  child->m_pParent = this;
  child->setPane(getPane());
  // The child takes the rules of its new place, also inside the same pane.
  child->dropSubtreeCachedProperties();
  child->setStyleSheetChanged();
  dropOwnCachedProperties();
  setAlign();
  m_children.push_back(std::move(child));
  m_zOrdered.clear();
  return true;
}

std::shared_ptr<Widget> Widget::takeChild(std::size_t index) {
  // The index must be valid. The child is out of the list before its pane is cleared, so handlers
  // called from there no longer find it among the children.
  std::shared_ptr<Widget> child = std::move(m_children[index]);
  m_children.erase(m_children.begin() + static_cast<std::ptrdiff_t>(index));
  m_zOrdered.clear();
  // The pane goes before the parent, because onWidgetRemoved() hands the focus on to the parent.
  child->setPane(nullptr);
  child->m_pParent = nullptr;
  return child;
}

bool Widget::eraseChild(tChildren::const_iterator it) {
  if (it == m_children.cend()) return false;
  std::shared_ptr<Widget> child = takeChild(static_cast<std::size_t>(it - m_children.cbegin()));
  setAlign();
  child.reset(); // may destroy the child
  return true;
}

void Widget::clearChildren() {
  tChildren children;
  // Swapped out first, so code called while the children are detached sees an empty list and
  // cannot disturb this loop.
  children.swap(m_children);
  m_zOrdered.clear();
  for (auto& c : children) {
    c->setPane(nullptr);
    c->m_pParent = nullptr;
  }
  children.clear();
  setAlign();
}

const Widget::tChildren& Widget::getZOrderedChildren() {
  // Only the counts are compared. A change that keeps the count, such as a new z-index or one
  // child replaced by another, must therefore clear m_zOrdered itself.
  if (m_zOrdered.size() != m_children.size()) {
    m_zOrdered = m_children;
    // Stable, so children with equal z-index keep their insertion order.
    std::stable_sort(m_zOrdered.begin(), m_zOrdered.end(),
                     [](const std::shared_ptr<Widget>& a, const std::shared_ptr<Widget>& b) {
                       return a->m_zIndex < b->m_zIndex;
                     });
  }
  return m_zOrdered;
}

void Widget::setPane(Pane* pane) {
  // The children are visited even when this widget's own pane does not change, since theirs may
  // differ.
  for (auto& c : m_children) c->setPane(pane);
  Pane* old = getPane();
  if (pane == old) return;
  if (old) {
    onShow(false);
    old->onWidgetRemoved(*this);
  }
  // Stored after onWidgetRemoved(), which still needs the old pane. The release order pairs with
  // the acquire load in setInvalid(), which may run on another thread.
  m_pPane.store(pane, std::memory_order_release);
  // With the bit cleared, the next activate() that shows the widget counts as a change and calls
  // onShow(true).
  m_flags &= ~static_cast<std::uint64_t>(eShown);
}

void Widget::paneDestroyed() {
  // Pointers are cleared without onShow() or onWidgetRemoved(), because the pane is already being
  // destroyed.
  for (auto& c : m_children) c->paneDestroyed();
  m_pPane.store(nullptr, std::memory_order_release);
}

// ---- geometry and state ---------------------------------------------------

void Widget::setPos(const GP::Point& pos) {
  if (pos == m_pos) return;
  if (m_pParent && (m_flags & ePaintable) && (m_pParent->m_flags & ePaintable)) {
    // The old place is noted in the parent's coordinates, from the absolute positions. A parent at
    // 100,50 and a widget at 110,70 sized 30 by 20 give the rectangle 10,20 to 40,40.
    GP::Point rel{m_absPos.x - m_pParent->m_absPos.x, m_absPos.y - m_pParent->m_absPos.y};
    m_pParent->m_invalidRegion.addFast(GP::Rect{rel.x, rel.y, rel.x + m_size.x, rel.y + m_size.y});
  }
  m_pos = pos;
  setAlign();
}

void Widget::setSize(const GP::Point& requested) {
  GP::Point s = requested;
  // The minimum is applied before the maximum, so the maximum wins if they conflict; a maximum of
  // 0 means no limit. With a minimum of 18 and no maximum, a request for 5 becomes 18.
  s.x = std::max(s.x, m_minSize.x);
  s.y = std::max(s.y, m_minSize.y);
  if (m_maxSize.x > 0) s.x = std::min(s.x, m_maxSize.x);
  if (m_maxSize.y > 0) s.y = std::min(s.y, m_maxSize.y);
  if (s == m_size) return;
  const GP::Point oldSize = m_size;
  m_size = s;
  // A widget that takes part in alignment has its parent lay out again. One with eNoAlign leaves
  // the parent's layout alone, so its old area is added to the parent's invalid region by hand.
  if (!isNoAlign()) {
    setParentAlign();
    return;
  }
  // The old place, relative to the parent, is repainted (a root has none).
  if (m_pParent && (m_flags & ePaintable) && (m_pParent->m_flags & ePaintable)) {
    GP::Point rel{m_absPos.x - m_pParent->m_absPos.x, m_absPos.y - m_pParent->m_absPos.y};
    m_pParent->m_invalidRegion.addFast(GP::Rect{rel.x, rel.y, rel.x + oldSize.x, rel.y + oldSize.y});
  }
  setAlign();
}

void Widget::setMargin(const Margin& margin) {
  if (margin == m_margin) return;
  m_margin = margin;
  setAlign();
}

void Widget::setZIndex(std::int32_t z) {
  if (z == m_zIndex) return;
  m_zIndex = z;
  // The number of children stays the same, so getZOrderedChildren() would not notice the new
  // order.
  if (m_pParent) m_pParent->m_zOrdered.clear();
  setParentAlign();
}

void Widget::setNoAlign(bool on) { setFlagBits(eNoAlign, on); }

void Widget::setActive(bool active) {
  std::uint64_t before = m_flags;
  setFlagBits(eActive, active);
  // The bit is taken from the parent again here, as it may have changed since it was last set. The
  // comparison covers both bits.
  if (m_pParent) setFlagBits(eAncestorsActive, m_pParent->isActive());
  if (before != m_flags) setParentAlign();
}

void Widget::setEnabled(bool enabled) {
  if (enabled == isEnabled()) return;
  setFlagBits(eEnabled, enabled);
  setAlign();
}

void Widget::setCanOver(bool on) {
  setFlagBits(eHoverable, on);
  if (!on)
    if (Pane* p = getPane(); p && p->getOverWidget() == this) p->setOverWidget(nullptr);
}

void Widget::setFocus() {
  Pane* p = getPane();
  if (!p) return;
  // Key input is given up before the focus moves, even if no focusable widget is found afterwards.
  p->setInput(nullptr);
  Widget* w = this;
  while (w && !(w->m_flags & eFocusable)) w = w->m_pParent;
  if (w)
    p->setFocusWidget(w);
  else if (p->getFocusWidget())
    p->killFocus();
}

bool Widget::isOver() const {
  Pane* p = getPane();
  return p && p->getOverWidget() == this;
}
bool Widget::isDown() const {
  Pane* p = getPane();
  // The down widget can be pressed with another button; this reports the pressed state for button
  // 1 only.
  return p && p->getDownWidget() == this && p->isButtonHeld(1);
}
bool Widget::isFocus() const {
  Pane* p = getPane();
  return p && p->getFocusWidget() == this;
}
bool Widget::isInput() const {
  Pane* p = getPane();
  return p && p->getInputWidget() == this;
}

float Widget::getBackingScaleFactor() const {
  Pane* p = getPane();
  return p ? p->getBackingScaleFactor() : 1.0f;
}

void Widget::activate(Pane* pane, bool show, bool recursive) {
  if (pane != getPane()) {
    m_pPane.store(pane, std::memory_order_release);
    m_flags |= eStylePassPending;
    dropOwnCachedProperties();
  }
  // In the recursive call the parent hands down its own state; the first call has to read it from
  // the parent.
  if (recursive)
    setFlagBits(eAncestorsActive, show);
  else if (show && m_pParent)
    setFlagBits(eAncestorsActive, m_pParent->isActive());
  // onShow() and onCustomProcess() run on a change only, so repeated calls with the same state are
  // quiet.
  if (show != isShown()) {
    if (!show && pane) {
      // Climbs from the focus widget to see whether it lies in the subtree being hidden. If so,
      // key input and focus go before onShow(false) runs.
      for (Widget* f = pane->getFocusWidget(); f; f = f->m_pParent) {
        if (f == this) {
          pane->setInput(nullptr);
          pane->killFocus();
          break;
        }
      }
    }
    setFlagBits(eShown, show);
    onShow(show);
    onCustomProcess(show);
  }
  for (auto& c : m_children)
    if (!show || (c->m_flags & eActive)) c->activate(pane, show, true);
}

// ---- style -----------------------------------------------------------------

void Widget::setStyle(GP::CharSequence<char> name) {
  m_style = qz::symbol(name.data(), static_cast<std::size_t>(name.length()));
  removeFromCache();
}

void Widget::setAttribute(const qz::symbol& name, const std::string& value) {
  if (m_attributes.setAttribute(name, value)) setStyleSheetChanged();
}

namespace {

template <class T> bool holdsValue(const Property& p, T& out) {
  if (const T* v = std::get_if<T>(&p.getValue())) {
    out = *v;
    return true;
  }
  return false;
}

// Booleans go through getBoolValue() instead of the exact type match used for other types.
template <> bool holdsValue<bool>(const Property& p, bool& out) {
  if (auto b = p.getBoolValue()) {
    out = *b;
    return true;
  }
  return false;
}

template <class T> T zeroOf() { return T{}; }
template <> LazyPicture zeroOf<LazyPicture>() { return LazyPicture(); }

} // namespace

// The default is returned with found false when the pane, the sheet or the property is missing, or
// when the property holds another type.
template <class T> T Widget::getStyleProperty(const qz::symbol& name, const T& def, bool* found) const {
  if (found) *found = false;
  Pane* pane = getPane();
  if (!pane) return def;
  StyleSheet* sheet = pane->getStyleSheet();
  if (!sheet) return def;
  const Property* p = sheet->findProperty(*this, name);
  if (!p) return def;
  T value{};
  if (holdsValue<T>(*p, value)) {
    if (found) *found = true;
    return value;
  }
  if (p->getUnit() == Property::eString) {
    // The string "no" counts as a value for other types: an int property set to "no" gives 0 with
    // found true, not the default. For std::string the exact match above has already returned the
    // text itself.
    if (const std::string* s = std::get_if<std::string>(&p->getValue()); s && *s == "no") {
      if (found) *found = true;
      return zeroOf<T>();
    }
  }
  return def;
}

// The template's body is in this source file, so a type used elsewhere needs an instantiation here
// to link.
template bool Widget::getStyleProperty<bool>(const qz::symbol&, const bool&, bool*) const;
template int Widget::getStyleProperty<int>(const qz::symbol&, const int&, bool*) const;
template unsigned Widget::getStyleProperty<unsigned>(const qz::symbol&, const unsigned&, bool*) const;
template std::string Widget::getStyleProperty<std::string>(const qz::symbol&, const std::string&, bool*) const;
template const UIA::Font* Widget::getStyleProperty<const UIA::Font*>(const qz::symbol&, const UIA::Font* const&,
                                                                     bool*) const;
template LazyPicture Widget::getStyleProperty<LazyPicture>(const qz::symbol&, const LazyPicture&, bool*) const;

std::string Widget::getStyleProperty(const char* name, const std::string& def, bool* found) const {
  return getStyleProperty<std::string>(qz::symbol(name), def, found);
}

const UIA::Font* Widget::getFontProperty() const {
  const UIA::Font* f = getStyleProperty<const UIA::Font*>(properties::font, nullptr);
  if (f) return f;
  ManagerContainer* mc = Lib::getManagerContainer();
  return mc ? mc->getFont(ManagerContainer::getDefaultFontData()) : nullptr;
}

void Widget::styleDefault(const char* styleName) {
  if (styleName) setStyle(styleName);
  if (!(m_minSize == GP::Point{18, 18})) {
    m_minSize = GP::Point{18, 18};
    setSize(m_size);
  }
  // The widget shrinks as well as grows: one of 40 by 30 ends at 18 by 18, unless its maximum is
  // smaller.
  setSize(m_minSize);
  setStyleSheetChanged();
  dropOwnCachedProperties();
}

void Widget::setStyleSheetChanged() {
  m_flags |= eStylePassPending;
  setAlign();
  // The whole subtree is marked, since a rule for a descendant may depend on this widget.
  for (auto& c : m_children) c->setStyleSheetChanged();
}

void Widget::dropOwnCachedProperties() {
  if (StyleSheetManager* m = styleSheetManager()) m->removeFromCache(this);
}

void Widget::dropSubtreeCachedProperties() {
  dropOwnCachedProperties();
  for (auto& c : m_children) c->dropSubtreeCachedProperties();
}

void Widget::removeFromCache() {
  // Without a pane getStyleProperty() looks nothing up, and insertChildWidget() drops the
  // subtree's cached values when it is inserted.
  if (!getPane()) return;
  dropSubtreeCachedProperties();
}

// ---- invalidation and timers ----------------------------------------------

void Widget::setInvalid(unsigned aspects) {
  // Zero stands for all aspects.
  if (aspects == 0) aspects = s_uDefaultInvalidAspects;
  // One read of the pane pointer: the main thread may be changing it.
  if (Pane* p = m_pPane.load(std::memory_order_acquire)) p->orRequests(Pane::eRepaint);
  m_invalid.fetch_or(aspects, std::memory_order_acq_rel);
}

void Widget::setAlign() {
  Pane* p = getPane();
  if (p) p->exchangeRequests(Pane::eRepaint | Pane::eRealign);
  m_needsAlign.store(1, std::memory_order_release);
  m_invalid.fetch_or(s_uDefaultInvalidAspects, std::memory_order_acq_rel);
  // Posted again after the marks are set, so an update() that took the earlier request too soon
  // still finds this one.
  if (p) p->orRequests(Pane::eRepaint);
}

void Widget::setParentAlign() {
  // Does both, so a root without a parent is still aligned itself.
  if (m_pParent) m_pParent->setAlign();
  setAlign();
}

void Widget::setTimer(int ticks) {
  Pane* p = getPane();
  if (!p) {
    // There is no timer table without a pane, so the count is kept here; negative values become 0.
    m_pendingTimer = std::max(ticks, 0);
    return;
  }
  auto& timers = p->getTimers();
  if (ticks <= 0) {
    // Stopped by zeroing the count; executeTimers() erases the entry later.
    if (auto it = timers.find(this); it != timers.end()) it->second = 0;
    m_pendingTimer = 0;
    return;
  }
  // A running countdown is replaced and starts from the new count.
  timers[this] = ticks;
}

} // namespace QZ::VWK
