// Layout: the style pass, the recursive align step with its clip
// rectangles, the stacking of children, the collection of the areas to
// repaint and the painting of a subtree.

#include <vwk/Layout.h>

#include <vwk/Canvas.h>
#include <vwk/DrawingCache.h>
#include <vwk/Lib.h>
#include <vwk/ManagerContainer.h>
#include <vwk/PaintContext.h>
#include <vwk/Pane.h>
#include <vwk/Property.h>
#include <vwk/StyleSheetManager.h>

#include <uia/Picture.h>

#include <algorithm>

namespace QZ::VWK {

// Brings a widget tree from style values to pixels: styles give margins and size limits, the align
// step gives absolute positions and clip rectangles, and painting uses both. align works from
// parent to child: it runs a pending style pass, updates the clip rectangle, lets onAlign arrange
// the children and only then descends, so a child reads finished values of its parent.
// collectInvalidRegions and paint rely on the m_absPos and m_clipRect left by that step. Bits in
// m_flags link the stages: eClipUpdated tells children that their parent was recalculated, and
// ePostPaintPending holds work over for postPaint.
unsigned getHorizontalAlignment(const std::string& word) {
  if (word == "left") return 0x1000;
  if (word == "right") return 0x1;
  if (word == "center") return 0;
  // Any other word, the empty one included, gives the same value as "left". The comparison is
  // exact, so "Left" also ends here.
  return 0x1000;
}

unsigned getVerticalAlignment(const std::string& word) {
  if (word == "top") return 0x100;
  if (word == "bottom") return 0x10;
  // Centre is the absence of both edge bits, 0x100 for top and 0x10 for bottom.
  if (word == "center") return 0;
  return 0x1000;
}

namespace Algorithm {

// The table is built on the first call and lives as long as the process, so the returned reference
// can be kept.
const qz::symbol& getMarginPropertyName(MarginType type, MarginBorder border) {
  static const qz::symbol s_names[2][5] = {
      {qz::symbol(std::string("margin")), qz::symbol(std::string("margin-left")),
       qz::symbol(std::string("margin-right")), qz::symbol(std::string("margin-top")),
       qz::symbol(std::string("margin-bottom"))},
      {qz::symbol(std::string("outer-margin")), qz::symbol(std::string("outer-margin-left")),
       qz::symbol(std::string("outer-margin-right")), qz::symbol(std::string("outer-margin-top")),
       qz::symbol(std::string("outer-margin-bottom"))},
  };
  // Values outside the table are mapped into it: a type above 1 reads the second row, a border
  // above 4 reads column 0, the name for all four sides.
  return s_names[type > 1 ? 1u : unsigned(type)][border > 4 ? 0u : unsigned(border)];
}

// The value for all sides goes first and the single sides override it. With margin 4 and
// margin-left 10 the result is 10 on the left and 4 elsewhere; in the reverse order the 10 would
// be lost.
void adjustMarginToStyle(Margin& margin, MarginType type, const tIntLookup& lookup) {
  bool found = false;
  const int all = lookup(getMarginPropertyName(type, eBorderAll), 0, &found);
  // Only a value that was really found replaces the margin. Without this test the default 0 would
  // wipe margins set earlier.
  if (found) margin = Margin{all, all, all, all};
  // The present value serves as default, so a side without its own property stays as it is.
  margin.left = lookup(getMarginPropertyName(type, eBorderLeft), margin.left, nullptr);
  margin.right = lookup(getMarginPropertyName(type, eBorderRight), margin.right, nullptr);
  margin.top = lookup(getMarginPropertyName(type, eBorderTop), margin.top, nullptr);
  margin.bottom = lookup(getMarginPropertyName(type, eBorderBottom), margin.bottom, nullptr);
}

} // namespace Algorithm

// ---- style pass --------------------------------------------------------------

void Widget::onStyleSheetChanged() {
  namespace n = properties;
  // The paint values are refilled in the same pass as the geometry. Without a manager container
  // only this step is left out.
  if (ManagerContainer* mc = Lib::getManagerContainer())
    mc->getStyleSheetManager().getDrawingCache(*this).rebuildCache();

  const Algorithm::tIntLookup lookup = [this](const qz::symbol& name, int def, bool* found) {
    return getStyleProperty<int>(name, def, found);
  };
  Algorithm::adjustMarginToStyle(m_margin, Algorithm::eInnerMargin, lookup);
  Algorithm::adjustMarginToStyle(m_outerMargin, Algorithm::eOuterMargin, lookup);

  // Each limit is its own default, so a property the style lacks leaves the earlier limit in
  // place.
  m_minSize.x = getStyleProperty<int>(n::minWidth, m_minSize.x);
  m_maxSize.x = getStyleProperty<int>(n::maxWidth, m_maxSize.x);
  m_minSize.y = getStyleProperty<int>(n::minHeight, m_minSize.y);
  m_maxSize.y = getStyleProperty<int>(n::maxHeight, m_maxSize.y);
  bool found = false;
  const int w = getStyleProperty<int>(n::width, 0, &found);
  // A fixed width closes the range from both ends and so overrides the limits just read: min-width
  // 50 with width 80 gives 80 to 80.
  if (found) m_minSize.x = m_maxSize.x = w;
  const int h = getStyleProperty<int>(n::height, 0, &found);
  if (found) m_minSize.y = m_maxSize.y = h;

  const bool foreground = getStyleProperty<bool>(n::drawForeground, false, &found);
  // If the style has the property, exactly one of the two paint bits ends up set. If not, both
  // keep their state, and a widget may then have both or neither.
  if (found) {
    setFlagBits(ePaintAfterChildren, foreground);
    setFlagBits(ePaintBeforeChildren, !foreground);
  }

  const LazyPicture picture = getStyleProperty<LazyPicture>(n::picture, LazyPicture());
  if (!picture.isEmpty()) {
    if (const UIA::Picture* p = picture.resolve(1.0f)) {
      const bool includesMargin = getStyleProperty<bool>(n::pictureIncludesMargin, false);
      // A picture that cannot stretch fixes the size and overrides a styled height. A frame 20
      // high with margins 3 and 2 gives 25, or 20 if the picture already includes the margin.
      if (!p->isVertResizable()) {
        const int fh = static_cast<int>(p->getAnimationHeight()) +
                       (includesMargin ? 0 : m_margin.top + m_margin.bottom);
        m_minSize.y = m_maxSize.y = fh;
      }
      if (!p->isHorzResizable()) {
        const int fw = static_cast<int>(p->getAnimationWidth()) +
                       (includesMargin ? 0 : m_margin.left + m_margin.right);
        m_minSize.x = m_maxSize.x = fw;
      }
    }
  }

  // The present size goes through setSize again now that the limits are final. Code that changes
  // m_minSize or m_maxSize in this pass belongs above this line.
  setSize(m_size);

  bool foundX = false, foundY = false;
  const int x = getStyleProperty<int>(n::x, 0, &foundX);
  const int y = getStyleProperty<int>(n::y, 0, &foundY);
  // One coordinate is enough, and the other becomes 0: x 30 alone places the widget at (30, 0).
  if (foundX || foundY) {
    setPos(GP::Point{x, y});
    setNoAlign(true);
  }

  const int z = getStyleProperty<int>(n::zIndex, m_zIndex, &found);
  // An unchanged index is skipped, so a repeated style pass does not discard the parent's order or
  // request another align.
  if (found && z != m_zIndex) {
    m_zIndex = z;
    if (m_pParent) {
      m_pParent->m_zOrdered.clear();
      m_pParent->setAlign();
      setAlign();
    }
  }

  // align runs this pass before it calls takeNeedsAlign, so the request made here is served in the
  // same step.
  m_needsAlign.store(1, std::memory_order_release);
  m_flags &= ~static_cast<std::uint64_t>(eStylePassPending);
}

// ---- align step --------------------------------------------------------------

void Widget::align(Pane& pane, const GP::Rect& parentClip, GP::Region& collector) {
  if (!(m_flags & eActive)) {
    // An inactive widget costs work only while it is still shown or belongs to another pane. Its
    // children are not visited from here in either case.
    if (isShown() || getPane() != &pane) {
      // Hiding the focus widget or one of its ancestors gives the focus back
      // to the parent (a root has none to give it to).
      for (Widget* f = pane.getFocusWidget(); f; f = f->m_pParent) {
        if (f == this) {
          if (m_pParent) m_pParent->setFocus();
          break;
        }
      }
      activate(&pane, false, false);
    }
    return;
  }

  if (!isShown()) activate(&pane, true, false);
  // The parent has already been through its own step, so the enabled state travels the whole way
  // down in one pass.
  if (m_pParent) setFlagBits(eAncestorsEnabled, m_pParent->isEnabled());
  if (m_flags & eStylePassPending) onStyleSheetChanged();
  getZOrderedChildren();
  // The request is taken once and kept, because both the collecting of areas and onAlign depend on
  // it.
  const bool requested = takeNeedsAlign();
  // A recalculated parent forces the same on its children even if they asked for nothing, since
  // their absolute positions build on its position.
  if (requested || (m_pParent && (m_pParent->m_flags & eClipUpdated))) {
    updateClipRect(parentClip, collector, requested);
    m_flags |= eClipUpdated | ePostPaintPending;
  }
  if (m_pendingTimer > 0) {
    pane.getTimers()[this] = m_pendingTimer;
    m_pendingTimer = 0;
  }
  // This stands before the loop over the children, so positions assigned by onAlign reach their
  // clip rectangles in the same pass.
  if (requested) onAlign();

  // The area left to the children: a widget at (100, 50), 200 by 100 with margins of 10, gives
  // (110, 60) to (290, 140), cut to its own clip.
  GP::Rect client{m_absPos.x + m_margin.left, m_absPos.y + m_margin.top, m_absPos.x + m_size.x - m_margin.right,
                  m_absPos.y + m_size.y - m_margin.bottom};
  client = client.intersection(m_clipRect);
  if (client.isEmpty()) client = GP::Rect{};

  // By index, each child held: a child's own steps may change the tree.
  for (std::size_t i = 0; i < m_children.size(); ++i) {
    std::shared_ptr<Widget> child = m_children[i];
    child->align(pane, client, collector);
  }
  onChildsAligned();
  // Cleared only after the loop, because each child tests this bit of its parent.
  m_flags &= ~static_cast<std::uint64_t>(eClipUpdated);
}

void Widget::updateClipRect(const GP::Rect& parentClip, GP::Region& collector, bool collect) {
  // A parent at x 100 with left margin 10 and a child at 5 give 115. A root sits at the origin
  // whatever its m_pos holds.
  if (m_pParent)
    m_absPos = GP::Point{m_pParent->m_absPos.x + m_pParent->m_margin.left + m_pos.x,
                         m_pParent->m_absPos.y + m_pParent->m_margin.top + m_pos.y};
  else
    m_absPos = GP::Point{0, 0};
  GP::Rect clip = parentClip.intersection(getAbsoluteRect());
  if (clip.isEmpty() || m_size.x <= 0 || m_size.y <= 0) clip = GP::Rect{};
  // m_absPos is already updated here, so a widget that moves while fully clipped still has the
  // right position.
  if (clip == m_clipRect) return;
  if (collect) {
    // The old place must be redrawn because the widget uncovers it, the new one because it now
    // appears there.
    if (!m_clipRect.isEmpty()) collector.addFast(m_clipRect);
    if (!clip.isEmpty()) collector.addFast(clip);
  }
  m_clipRect = clip;
}

// ---- stacking ------------------------------------------------------------------

void Widget::arrangeChilds(eWidgetAlignment alignment, int spacing) {
  const Margin& in = m_margin;
  // Positions count from inside the margin, as updateClipRect adds the parent's left and top
  // margin, so the forward directions begin at 0.
  int x = 0, y = 0;
  int bottom = m_size.y - in.bottom;
  int right = m_size.x - in.right;
  for (std::size_t i = 0; i < m_children.size(); ++i) {
    std::shared_ptr<Widget> c = m_children[i];
    // Skipped children take neither room nor spacing, so the rest close up.
    if ((c->m_flags & (eActive | eAncestorsActive | eNoAlign)) != (eActive | eAncestorsActive)) continue;
    const Margin& out = c->m_outerMargin;
    switch (alignment) {
    case eAlignLeftToRight:
      c->setPos(GP::Point{x + out.left, out.top});
      c->setArrangedHeight(m_size.y - in.top - in.bottom - out.top - out.bottom);
      // Children 30 and 40 wide with spacing 5 and no outer margins land at 0 and 35. The width is
      // read after setArrangedHeight, so a width that changes with the height is counted.
      x += c->m_size.x + out.left + out.right + spacing;
      break;
    case eAlignTopToBottom:
      c->setPos(GP::Point{out.left, y + out.top});
      c->setArrangedWidth(m_size.x - in.left - in.right - out.left - out.right);
      y += c->m_size.y + out.top + out.bottom + spacing;
      break;
    case eAlignBottomToTop:
      c->setPos(GP::Point{out.left, bottom - c->m_size.y - out.bottom});
      c->setArrangedWidth(m_size.x - in.left - in.right - out.left - out.right);
      bottom = c->m_pos.y - out.top - spacing;
      break;
    case eAlignRightToLeft:
      c->setPos(GP::Point{right - c->m_size.x - out.right, out.top});
      c->setArrangedHeight(m_size.y - in.top - in.bottom - out.top - out.bottom);
      right = c->m_pos.x - out.left - spacing;
      break;
    default:
      return;
    }
  }
}

// ---- invalid areas -------------------------------------------------------------

void Widget::clearInvalidSubtree() {
  for (auto& c : m_children) {
    if (!(c->m_flags & (eActive | eShown))) continue;
    c->m_invalid.store(0, std::memory_order_relaxed);
    c->m_invalidRegion.clear();
    c->clearInvalidSubtree();
  }
}

void Widget::collectInvalidRegions(GP::Region& region) {
  const std::uint32_t mask = takeInvalidAspects();
  GP::Region own;
  const int kind = getInvalidRegion(own, mask);
  // Kind 1, or kind 0 with invalid aspects, repaints the whole rectangle. Kind 2 uses the region
  // just filled in, and otherwise the stored region counts.
  if (kind == 1 || (kind == 0 && mask != 0)) {
    const GP::Rect whole = getAbsoluteRect();
    if (!whole.isEmpty()) region.addFast(whole);
    // Children are clipped to this widget, so its rectangle covers them and their own requests can
    // be dropped.
    clearInvalidSubtree();
  } else {
    if (kind == 2) {
      // Regions are kept relative to the widget and must be moved to absolute coordinates before
      // they are joined.
      own.moveBy(m_absPos.x, m_absPos.y);
      GP::Region::add(region, region, own);
    } else if (!m_invalidRegion.isEmpty()) {
      m_invalidRegion.moveBy(m_absPos.x, m_absPos.y);
      GP::Region::add(region, region, m_invalidRegion);
    }
    for (std::size_t i = 0; i < m_children.size(); ++i) {
      Widget& c = *m_children[i];
      if (c.m_flags & (eActive | eShown)) c.collectInvalidRegions(region);
    }
  }
  // Cleared on every path. The stored region may have been moved in place above and must not be
  // collected again.
  m_invalidRegion.clear();
}

// ---- painting ------------------------------------------------------------------

void Widget::paint(Canvas& canvas, const GP::Region& region) {
  if (m_clipRect.isEmpty() || (m_flags & (eActive | eAncestorsActive | ePaintable)) !=
                                  (eActive | eAncestorsActive | ePaintable))
    return;
  PaintContext ctx(canvas, region, m_clipRect);
  if (m_flags & ePaintBeforeChildren) {
    // With the origin at the widget, onPaint draws from (0, 0). Clip and origin are reset
    // afterwards so that nothing leaks into the children, which set absolute origins themselves.
    canvas.setOrigin(m_absPos);
    onPaint(ctx);
    canvas.resetClip();
    canvas.resetOrigin();
  }
  for (const std::shared_ptr<Widget>& c : getZOrderedChildren())
    if (region.testRect(c->m_clipRect) != GP::Region::eOutside) c->paint(canvas, region);
  if (m_flags & ePaintAfterChildren) {
    // A widget with both paint bits gets onPaint twice, and the pass number lets it tell the call
    // after the children from the first.
    ctx.setPass(2);
    canvas.setOrigin(m_absPos);
    onPaint(ctx);
    canvas.resetClip();
    canvas.resetOrigin();
  }
}

void Widget::postPaint() {
  if ((m_flags & (eActive | eAncestorsActive | ePaintable)) != (eActive | eAncestorsActive | ePaintable)) return;
  // The bit is set by align and survives while the widget cannot be painted, so the work waits for
  // a later call.
  if (!(m_flags & ePostPaintPending)) return;
  onPostPaintAlign();
  m_flags &= ~static_cast<std::uint64_t>(ePostPaintPending);
}

} // namespace QZ::VWK
