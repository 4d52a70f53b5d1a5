// The pane's bookkeeping of hovered, pressed, focused and key-input widgets,
// its request word and the widgets' countdown timers.

#include <vwk/Pane.h>

#include <vwk/Lib.h>
#include <vwk/ManagerContainer.h>
#include <vwk/StyleSheetManager.h>
#include <vwk/Widget.h>

#include <vector>

namespace QZ::VWK {

Pane::Pane() = default;

Pane::~Pane() {
  if (m_root) m_root->paneDestroyed();
}

void Pane::killFocus() {
  m_pPrevFocus = m_pFocus;
  m_pFocus = nullptr;
}

void Pane::setRoot(const std::shared_ptr<Widget>& root, const std::string& name) {
  // Keep the old root alive across its own setPane(nullptr).
  std::shared_ptr<Widget> old = m_root;
  if (old) old->setPane(nullptr);
  m_root = root;
  if (root) {
    root->setId(qz::symbol(name));
    root->setPane(this);
    root->setStyleSheetChanged();
    root->setAlign();
  }
}

void Pane::setSize(const GP::Point& size) {
  if (size == m_size) return;
  m_size = size;
  if (m_root) m_root->setAlign();
}

StyleSheet* Pane::getStyleSheet() const {
  if (m_pStyleSheet) return m_pStyleSheet;
  ManagerContainer* mc = Lib::getManagerContainer();
  return mc ? &mc->getStyleSheetManager().getDefaultSheet() : nullptr;
}

ManagerContainer* Pane::getManagerContainer() const { return Lib::getManagerContainer(); }

void Pane::setInput(const std::shared_ptr<Widget>& w) {
  Widget* next = w.get();
  if (next == m_pInput) return;
  m_pInput = next;
  if (next) next->onInput();
}

void Pane::setFocusWidget(Widget* w) {
  for (; w; w = w->getParent())
    if (w->getFlags() & Widget::eFocusable) break;
  if (w == m_pFocus) return;
  m_pPrevFocus = m_pFocus;
  m_pFocus = w;
}

void Pane::executeTimers() {
  std::vector<Widget*> due;
  for (auto it = m_timers.begin(); it != m_timers.end();) {
    if (it->second <= 0) {
      it = m_timers.erase(it);
      continue;
    }
    if (--it->second == 0) due.push_back(it->first);
    ++it;
  }
  ++m_timerDepth;
  for (Widget* w : due) {
    // A widget removed by an earlier onTimer of this run is no longer listed.
    auto it = m_timers.find(w);
    if (it == m_timers.end() || it->second != 0) continue;
    w->onTimer();
  }
  --m_timerDepth;
}

void Pane::onWidgetRemoved(Widget& widget) {
  Widget* w = &widget;
  if (m_pOver == w) m_pOver = nullptr;
  if (m_pEntered == w) m_pEntered = nullptr;
  if (m_pDown == w) m_pDown = nullptr;
  if (m_pFocus == w) m_pFocus = nullptr;
  if (m_pPrevFocus == w) m_pPrevFocus = nullptr;
  if (m_pInput == w) m_pInput = nullptr;
  m_timers.erase(w);
}

} // namespace QZ::VWK
