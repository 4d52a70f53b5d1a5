// The Bar: stacking with a spacing, automatic breadth, styled panel.

#include <vwk/Bar.h>

#include <vwk/Pane.h>
#include <vwk/PaintContext.h>
#include <vwk/Property.h>
#include <vwk/Selector.h>
#include <vwk/StyleSheet.h>
#include <vwk/StyleSheetErrorsLogSource.h>

#include <fmt/format.h>

#include <algorithm>

namespace QZ::VWK {

namespace {

// The "isHorizontal" attribute of selectors reads a Bar's direction.
std::optional<unsigned> barAlignment(const Widget& w) {
  // Widgets that aren't Bars give no value, which is different from either direction.
  if (const auto* bar = dynamic_cast<const Bar*>(&w)) return static_cast<unsigned>(bar->getAlignment());
  return std::nullopt;
}

} // namespace

// The hook is shared by all selectors. Setting it again with each new Bar does no harm, as the
// value is the same.
Bar::Bar() { AttibuteSelector::s_pBarAlignment = &barAlignment; }

qz::symbol Bar::getClass() const {
  static const qz::symbol s_class(std::string("Bar"));
  return s_class;
}

Bar& Bar::style(eWidgetAlignment alignment, const char* styleName) {
  // Children are aligned anew only when the direction really changes.
  if (alignment != m_alignment) {
    m_alignment = alignment;
    setAlign();
  }
  setPainter([](const Bar& b, PaintContext& ctx) {
    const GP::Rect r{0, 0, b.getSize().x, b.getSize().y};
    b.m_drawer.drawPanelRect(b, r, eRoleBackground, ctx);
    b.m_drawer.drawDyeMask(b, r, ctx);
  });
  setInvalid();
  styleDefault(styleName);
  return *this;
}

// The breadth is computed both before the children are arranged, through onAlign, and after
// alignment. A set m_layout also tells onStyleSheetChanged that the breadth is automatic.
Bar& Bar::styleBreadthMax() {
  m_layout = [](Bar& b) { b.setBreadthMax(); };
  setAfterAlign([](Bar& b) { b.setBreadthMax(); });
  setAlign();
  return *this;
}

// The breadth runs across the stacking direction, and the length is kept. In a horizontal Bar,
// children 20 and 30 high with outer margins of 2 above and below give 34; own margins of 5 and 5
// make it 44.
void Bar::setBreadthMax() {
  const bool horizontal = isHorizontal();
  int breadth = 0;
  for (const auto& c : getChildren()) {
    // Inactive children don't count. With none active, only the Bar's own margins remain.
    if (!c->hasFlags(eActive | eAncestorsActive)) continue;
    const Margin& o = c->getOuterMargin();
    const int extent = horizontal ? c->getSize().y + o.top + o.bottom : c->getSize().x + o.left + o.right;
    breadth = std::max(breadth, extent);
  }
  const Margin& m = getMargin();
  if (horizontal)
    setSize(GP::Point{getSize().x, breadth + m.top + m.bottom});
  else
    setSize(GP::Point{breadth + m.left + m.right, getSize().y});
}

void Bar::onAlign() {
  // The breadth must be settled first, since arranging works on the Bar's size.
  if (m_layout) m_layout(*this);
  arrangeChilds(m_alignment, m_spacing);
}

void Bar::onStyleSheetChanged() {
  // The present spacing is the default, so a sheet that doesn't mention it changes nothing.
  m_spacing = getStyleProperty<int>(properties::spacing, m_spacing);
  Widget::onStyleSheetChanged();
  // What follows only looks for a sheet rule that competes with the automatic breadth.
  if (!m_layout) return;
  const qz::symbol& name = isHorizontal() ? properties::height : properties::width;
  Pane* pane = getPane();
  StyleSheet* sheet = pane ? pane->getStyleSheet() : nullptr;
  if (!sheet) return;
  const auto rules = sheet->collectPropertyRules(*this, name);
  if (rules.empty()) return;
  // Only the first matching rule is named, and it is reported, not removed.
  const Selector& first = rules.front()->first;
  const std::string where = fmt::format("{0}:{1}", first.getFile().string(), first.getLine());
  StyleSheetErrorsLogSource::send(fmt::format("Layout contradiction - {0} of Bar {1} is given at line {2} of the "
                                              "stylesheet but also computed automatically by styleBreadthXXX!!!",
                                              name.string(), getId().string(), where));
}

} // namespace QZ::VWK
