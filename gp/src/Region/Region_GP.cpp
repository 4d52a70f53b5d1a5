/*
 * Represents an area as a set of rectangles and computes unions, intersections and hit tests on
 * it. A simple region is its extents alone; any other keeps a linked list of items sorted into
 * bands, which are rows of items with equal top and bottom, ordered downwards and from left to
 * right within a row. The two-region operations walk both lists band by band and write a new list,
 * while addFast() changes the list in place. The items come from one pool shared by all regions,
 * which init() and deInit() set up and tear down by counting.
 */
#include <gp/Region.h>

#include "src/Region/RegularAllocator_GP.h"

#include <algorithm>
#include <new>

namespace QZ::GP {

using Item = Region::ListItem;

// Number of outstanding init() calls, changed under the pool's mutex.
std::int32_t Region::s_iInitCnt = 0;

// ---------------------------------------------------------------------------
// The pool

DA::RegularAllocator& Region::heap() {
  // Never destroyed: regions in static storage may return their items while
  // the process exits, after this file's statics would be gone.
  static DA::RegularAllocator* const s_heap = new DA::RegularAllocator();
  return *s_heap;
}

// The first call sets up the pool and later ones just count. If the setup throws, the count is
// taken back so that it matches the successful calls.
bool Region::init() {
  auto& h = heap();
  std::lock_guard lock(h.mutex());
  ++s_iInitCnt;
  if (!h.isSetUp()) {
    try {
      h.setUp();
    } catch (...) {
      --s_iInitCnt;
      throw;
    }
  }
  return true;
}

void Region::deInit() {
  auto& h = heap();
  std::lock_guard lock(h.mutex());
  // A surplus call is ignored, so the count cannot go below zero.
  if (s_iInitCnt < 1) return;
  if (--s_iInitCnt == 0 && h.isSetUp()) h.tearDown();
}

Item* Region::implNewItem(const Rect& r) {
  void* mem = heap().allocateLocked();
  // Constructed inside pool memory, so an item must go back through implDeleteItem(), which runs
  // the destructor by hand; a plain delete would not fit.
  return new (mem) Item{nullptr, nullptr, r};
}

void Region::implDeleteItem(ListItem* item) {
  if (!item) return;
  item->~ListItem();
  heap().deallocateLocked(item);
}

// All figures are read under one lock so that they belong to the same moment.
Region::PoolStats Region::poolStats() {
  auto& h = heap();
  std::lock_guard lock(h.mutex());
  return PoolStats{s_iInitCnt, h.isSetUp(), h.packetCount(), h.slotsInUse(), h.bytesInUse()};
}

// ---------------------------------------------------------------------------
// The item list

namespace DETAIL {

CountedListImpl::Item* CountedListImpl::pushBack(const Rect& r) { return insertBefore(nullptr, r); }

// Links a new item in front of before; with null it goes to the end. The list's first and last
// pointers are updated when there is no neighbour on that side.
CountedListImpl::Item* CountedListImpl::insertBefore(Item* before, const Rect& r) {
  Item* item = Region::implNewItem(r);
  item->next = before;
  item->prev = before ? before->prev : m_last;
  if (item->prev) item->prev->next = item;
  else m_first = item;
  if (before) before->prev = item;
  else m_last = item;
  ++m_count;
  return item;
}

// Returns the item that followed, so a loop can erase while it walks. The item must not be null.
CountedListImpl::Item* CountedListImpl::erase(Item* item) {
  Item* next = item->next;
  if (item->prev) item->prev->next = next;
  else m_first = next;
  if (next) next->prev = item->prev;
  else m_last = item->prev;
  --m_count;
  Region::implDeleteItem(item);
  return next;
}

void CountedListImpl::clear() {
  Item* item = m_first;
  m_first = m_last = nullptr;
  m_count = 0;
  while (item) {
    // The successor is read first, since the item's memory is gone after the deletion.
    Item* next = item->next;
    Region::implDeleteItem(item);
    item = next;
  }
}

// Moves the whole chain without allocating and leaves the other list empty. Taking over itself
// must do nothing, because clear() would destroy the items first.
void CountedListImpl::takeOver(CountedListImpl& other) {
  if (&other == this) return;
  clear();
  m_first = other.m_first;
  m_last = other.m_last;
  m_count = other.m_count;
  other.m_first = other.m_last = nullptr;
  other.m_count = 0;
}

} // namespace DETAIL

// ---------------------------------------------------------------------------
// Forms

Region::Region(const Rect& r) {
  // An empty rectangle is not stored, so the region keeps its default extents.
  if (!r.isEmpty()) m_extents = r;
}

void Region::setEmpty() {
  m_list.clear();
  m_extents = Rect{};
}

void Region::setSimple(const Rect& r) {
  const Rect copy = r; // r may be one of this region's own fields
  m_list.clear();
  m_extents = copy;
}

void Region::clear() { setEmpty(); }

void Region::computeExtents() {
  const Item* item = m_list.first();
  if (!item) {
    m_extents = Rect{};
    return;
  }
  // The band order gives top from the first item and bottom from the last; only left and right
  // need the scan. Items {5,0,8,10} and {2,10,4,20} give {2,0,8,20}.
  Rect e{item->value.left, item->value.top, item->value.right, m_list.last()->value.bottom};
  for (; item; item = item->next) {
    e.left = std::min(e.left, item->value.left);
    e.right = std::max(e.right, item->value.right);
  }
  m_extents = e;
}

// ---------------------------------------------------------------------------
// The general operation over two regions, a band at a time

namespace {

using DETAIL::CountedListImpl;
using BandFunction = Region::BandFunction;

// Returns the first item of the next band, or null at the end of the list. The argument must not
// be null.
const Item* bandEnd(const Item* first) {
  const Item* it = first->next;
  while (it && it->value.top == first->value.top) it = it->next;
  return it;
}

// Merges each newly appended band into the band before it when that one
// ends where the new one begins and has the same edges.
class Coalescer {
public:
  explicit Coalescer(CountedListImpl& dst) : m_dst(dst) {}

  // Call before appending a band.
  void mark() { m_lastBefore = m_dst.last(); }

  void coalesce() {
    // The new band begins after the item that was last at mark(), or at the head when the list was
    // empty then.
    Item* cur = m_lastBefore ? m_lastBefore->next : m_dst.first();
    if (!cur) return; // the band came out empty
    int curCount = 0;
    for (Item* it = cur; it; it = it->next) ++curCount;
    if (m_prevBand && m_prevCount == curCount && m_prevBand->value.bottom == cur->value.top) {
      bool same = true;
      for (Item *p = m_prevBand, *c = cur; c; p = p->next, c = c->next) {
        if (p->value.left != c->value.left || p->value.right != c->value.right) {
          same = false;
          break;
        }
      }
      if (same) {
        const int bottom = cur->value.bottom;
        // The earlier band grows and the new one is erased: 0..10 and 10..20 with equal edges
        // become 0..20. m_prevBand stays as it is, so a third matching band can join as well.
        for (Item* p = m_prevBand; p != cur; p = p->next) p->value.bottom = bottom;
        while (cur) cur = m_dst.erase(cur);
        return;
      }
    }
    m_prevBand = cur;
    m_prevCount = curCount;
  }

private:
  CountedListImpl& m_dst;
  Item* m_lastBefore = nullptr;
  Item* m_prevBand = nullptr;
  int m_prevCount = 0;
};

// Copies a band's left and right edges but uses the given top and bottom, so that a part of a band
// can be written.
void appendBand(CountedListImpl& dst, const Item* first, const Item* end, int top, int bottom) {
  for (const Item* it = first; it != end; it = it->next)
    dst.pushBack(Rect{it->value.left, top, it->value.right, bottom});
}

// Merges two sorted bands into runs. Spans that overlap or touch grow the current run x1..x2, and
// a gap writes it out: 0..5 and 5..9 give 0..9.
void unionOverlapped(CountedListImpl& dst, const Item* a, const Item* aEnd, const Item* b,
                     const Item* bEnd, int top, int bottom) {
  bool haveRun = false;
  int x1 = 0, x2 = 0;
  auto take = [&](const Item* it) {
    if (!haveRun) {
      x1 = it->value.left;
      x2 = it->value.right;
      haveRun = true;
    } else if (it->value.left <= x2) {
      x2 = std::max(x2, it->value.right);
    } else {
      dst.pushBack(Rect{x1, top, x2, bottom});
      x1 = it->value.left;
      x2 = it->value.right;
    }
  };
  while (a != aEnd && b != bEnd) {
    // The item further left must come first, because a run can grow only to the right.
    if (a->value.left < b->value.left) {
      take(a);
      a = a->next;
    } else {
      take(b);
      b = b->next;
    }
  }
  for (; a != aEnd; a = a->next) take(a);
  for (; b != bEnd; b = b->next) take(b);
  if (haveRun) dst.pushBack(Rect{x1, top, x2, bottom});
}

// Writes the common part of each overlapping pair: 0..10 and 5..15 give 5..10.
void intersectOverlapped(CountedListImpl& dst, const Item* a, const Item* aEnd, const Item* b,
                         const Item* bEnd, int top, int bottom) {
  while (a != aEnd && b != bEnd) {
    const int x1 = std::max(a->value.left, b->value.left);
    const int x2 = std::min(a->value.right, b->value.right);
    if (x1 < x2) dst.pushBack(Rect{x1, top, x2, bottom});
    // The item that ends at x2 cannot meet anything further right, so it is passed. At least one
    // side ends there, which guarantees progress.
    const bool advanceA = a->value.right == x2;
    const bool advanceB = b->value.right == x2;
    if (advanceA) a = a->next;
    if (advanceB) b = b->next;
  }
}

void operation(CountedListImpl& dst, const Item* a, const Item* b, bool keepA, bool keepB,
               BandFunction overlap) {
  Coalescer co(dst);
  int ybot = 0;
  if (a && b) ybot = std::min(a->value.top, b->value.top);

  while (a && b) {
    const Item* aEnd = bandEnd(a);
    const Item* bEnd = bandEnd(b);
    int ytop;
    if (a->value.top < b->value.top) {
      if (keepA) {
        // Everything above ybot has been dealt with, so a band that was partly used starts there
        // instead of at its own top.
        const int top = std::max(a->value.top, ybot);
        const int bot = std::min(a->value.bottom, b->value.top);
        if (top != bot) {
          co.mark();
          appendBand(dst, a, aEnd, top, bot);
          co.coalesce();
        }
      }
      ytop = b->value.top;
    } else if (b->value.top < a->value.top) {
      if (keepB) {
        const int top = std::max(b->value.top, ybot);
        const int bot = std::min(b->value.bottom, a->value.top);
        if (top != bot) {
          co.mark();
          appendBand(dst, b, bEnd, top, bot);
          co.coalesce();
        }
      }
      ytop = a->value.top;
    } else {
      ytop = a->value.top;
    }

    ybot = std::min(a->value.bottom, b->value.bottom);
    // False when the bands do not meet: 0..5 and 8..10 give ytop 8 and ybot 5.
    if (ybot > ytop) {
      co.mark();
      overlap(dst, a, aEnd, b, bEnd, ytop, ybot);
      co.coalesce();
    }
    // A band is left only when its bottom is reached; the longer one stays for the next round.
    const bool aDone = a->value.bottom == ybot;
    const bool bDone = b->value.bottom == ybot;
    if (aDone) a = aEnd;
    if (bDone) b = bEnd;
  }

  const Item* rest = nullptr;
  if (a && keepA) rest = a;
  else if (b && keepB) rest = b;
  if (rest) {
    const Item* restEnd = bandEnd(rest);
    co.mark();
    // Only the first remaining band can be partly used up, so it is clipped at ybot. The bands
    // after it are copied unchanged.
    appendBand(dst, rest, restEnd, std::max(rest->value.top, ybot), rest->value.bottom);
    co.coalesce();
    for (const Item* it = restEnd; it; it = it->next) dst.pushBack(it->value);
  }
}

// A simple region takes part as one item equal to its extents.
const Item* firstItemOf(const Region& r, Item& stand) {
  if (r.isSimple()) {
    // The caller owns stand and must keep it alive while the returned pointer is in use.
    stand.prev = stand.next = nullptr;
    stand.value = r.getExtents();
    return &stand;
  }
  return r.getFirstItem();
}

} // namespace

// result = a op b through the general operation, with the extents from the items.
void Region::runOperation(Region& result, const Region& a, const Region& b, bool keepA, bool keepB,
                          BandFunction overlap) {
  Item standA, standB;
  const Item* firstA = firstItemOf(a, standA);
  const Item* firstB = firstItemOf(b, standB);
  if (&result == &a || &result == &b) {
    // Emptying result first would destroy the items being read when it is also an operand, so the
    // new list is built aside and then taken over.
    Region temp;
    operation(temp.m_list, firstA, firstB, keepA, keepB, overlap);
    temp.computeExtents();
    result.expropriate(temp);
  } else {
    result.setEmpty();
    operation(result.m_list, firstA, firstB, keepA, keepB, overlap);
    result.computeExtents();
  }
}

void Region::add(Region& result, const Region& a, const Region& b) {
  if (&a == &b || b.isEmpty()) {
    a.copyTo(result);
    return;
  }
  if (a.isEmpty()) {
    b.copyTo(result);
    return;
  }
  // Containment may be decided by extents only when the outer region is simple; a list of items
  // can have gaps inside its extents.
  if (a.isSimple() && a.m_extents.contains(b.m_extents)) {
    a.copyTo(result);
    return;
  }
  if (b.isSimple() && b.m_extents.contains(a.m_extents)) {
    b.copyTo(result);
    return;
  }
  runOperation(result, a, b, true, true, unionOverlapped);
}

void Region::intersect(Region& result, const Region& a, const Region& b) {
  // Disjoint extents rule out any common area without looking at the items.
  if (a.isEmpty() || b.isEmpty() || !a.m_extents.overlaps(b.m_extents)) {
    result.setEmpty();
    return;
  }
  if (a.isSimple() && b.isSimple()) {
    // Two rectangles meet in a single rectangle, so no list is needed.
    result.setSimple(a.m_extents.intersection(b.m_extents));
    return;
  }
  if (a.isSimple() && a.m_extents.contains(b.m_extents)) {
    b.copyTo(result);
    return;
  }
  if (b.isSimple() && b.m_extents.contains(a.m_extents)) {
    a.copyTo(result);
    return;
  }
  if (&a == &b) {
    a.copyTo(result);
    return;
  }
  // Stretches covered by one side alone are dropped, so only the shared ones reach the result.
  runOperation(result, a, b, false, false, intersectOverlapped);
}

void Region::intersect(const Rect& r) {
  // The region is built from a copy of r before anything changes. An empty r gives an empty clip
  // and therefore an empty result.
  const Region clip(r);
  intersect(*this, *this, clip);
}

// ---------------------------------------------------------------------------
// In-place addition of one rectangle

bool Region::checkTrivials(const Rect& r) {
  if (r.isEmpty()) return true;
  if (isEmpty()) {
    setSimple(r);
    return true;
  }
  if (isSimple()) {
    if (m_extents.contains(r)) return true;
    if (r.contains(m_extents)) {
      setSimple(r);
      return true;
    }
  }
  return false;
}

void Region::addFast(const Rect& r) {
  if (checkTrivials(r)) return;
  // mergeInBands() works on items, so a simple region first gets one for its rectangle. This must
  // come before the extents grow.
  if (m_list.count() == 0) m_list.pushBack(m_extents);
  m_extents = Rect{std::min(m_extents.left, r.left), std::min(m_extents.top, r.top),
                   std::max(m_extents.right, r.right), std::max(m_extents.bottom, r.bottom)};
  mergeInBands(r);
}

namespace {

Item* bandEndOf(Item* first) { return const_cast<Item*>(bandEnd(first)); }

// Splits the band [first, end) at y: each item gets a copy above with bottom
// y and keeps the part from y down. Answers the first item of the upper part.
Item* splitBand(CountedListImpl& list, Item* first, Item* end, int y) {
  Item* upper = nullptr;
  for (Item* it = first; it != end; it = it->next) {
    // Each copy goes directly in front of first, so the upper part keeps its left-to-right order
    // ahead of the lower part. At y = 4 a band 0..10 becomes 0..4 and 4..10.
    Item* copy = list.insertBefore(first, Rect{it->value.left, it->value.top, it->value.right, y});
    if (!upper) upper = copy;
    it->value.top = y;
  }
  return upper;
}

// Merges the span [left, right) into the band [first, end); answers the
// band's first item, which may be a new one.
Item* mergeRectInBand(CountedListImpl& list, Item* first, Item* end, int left, int right) {
  const int top = first->value.top;
  const int bottom = first->value.bottom;
  for (Item* it = first; it != end; it = it->next) {
    // The span ends in the gap before this item without touching it, so it becomes an item of its
    // own.
    if (it->value.left > right) {
      Item* added = list.insertBefore(it, Rect{left, top, right, bottom});
      return it == first ? added : first;
    }
    if (it->value.right >= left) {
      it->value.left = std::min(it->value.left, left);
      it->value.right = std::max(it->value.right, right);
      Item* next = it->next;
      // The widened item may now reach its followers, which are absorbed. Adding 2..6 to 0..3,
      // 5..8 and 12..15 widens the first to 0..6, then to 0..8, and leaves 12..15.
      while (next != end && next->value.left <= it->value.right) {
        it->value.right = std::max(it->value.right, next->value.right);
        next = list.erase(next);
      }
      return first;
    }
  }
  list.insertBefore(end, Rect{left, top, right, bottom});
  return first;
}

// True when prevBand's band lies directly before [band, end) and has the same
// items' left and right edges.
bool sameEdges(const Item* prevBand, const Item* band, const Item* end) {
  const Item* p = prevBand;
  const Item* c = band;
  while (p != band && c != end) {
    if (p->value.top != prevBand->value.top || p->value.left != c->value.left ||
        p->value.right != c->value.right)
      return false;
    p = p->next;
    c = c->next;
  }
  // Both walks must end together; otherwise the bands have different numbers of items.
  return p == band && c == end;
}

} // namespace

// Adds r to the list from top to bottom. y is the top of the part still to be added, and prevBand
// is the band before the current one, kept for merging.
void Region::mergeInBands(const Rect& r) {
  int y = r.top;
  Item* prevBand = nullptr;
  Item* band = m_list.first();
  while (band) {
    Item* end = bandEndOf(band);
    const int bandTop = band->value.top;
    if (y >= band->value.bottom) {
      prevBand = band;
      band = end;
      continue;
    }

    if (y < bandTop) {
      // The part of the rectangle above this band.
      const int partBottom = std::min(bandTop, r.bottom);
      // When the band is a single item with r's edges and r reaches it, raising its top replaces
      // inserting another item.
      if (band->next == end && band->value.left == r.left && band->value.right == r.right &&
          bandTop == partBottom) {
        band->value.top = y;
        // The raised item may now touch a single item above with the same edges; the two become
        // one, and prevBand is dropped because its item is erased.
        if (prevBand && prevBand->next == band && prevBand->value.left == r.left &&
            prevBand->value.right == r.right && prevBand->value.bottom >= y) {
          band->value.top = prevBand->value.top;
          m_list.erase(prevBand);
          prevBand = nullptr;
        }
      } else {
        m_list.insertBefore(band, Rect{r.left, y, r.right, partBottom});
      }
      y = bandTop;
      if (r.bottom <= y) return;
    }

    bool spanned = false;
    // If one item already covers the full width of r, this band needs neither splitting nor
    // merging.
    for (Item* it = band; it != end; it = it->next) {
      if (it->value.left <= r.left && it->value.right >= r.right) {
        spanned = true;
        break;
      }
    }
    if (!spanned) {
      // Only the part from y down may change. The upper part now lies between prevBand and band,
      // so prevBand is no longer a neighbour.
      if (y > band->value.top) {
        splitBand(m_list, band, end, y);
        prevBand = nullptr;
      }
      // The part below r is split off too, and work continues on the upper one. For r at 3..7 in a
      // band 0..10, the pieces are 0..3, 3..7 and 7..10, and the middle one takes the span.
      if (r.bottom < band->value.bottom) {
        Item* upper = splitBand(m_list, band, end, r.bottom);
        end = band;
        band = upper;
      }
      band = mergeRectInBand(m_list, band, end, r.left, r.right);
      // The added span can make this band equal to the one above, in which case its items are
      // stretched upwards and the upper band's items are erased.
      if (prevBand && prevBand->value.bottom == band->value.top && sameEdges(prevBand, band, end)) {
        const int top = prevBand->value.top;
        for (Item* it = band; it != end; it = it->next) it->value.top = top;
        for (Item* it = prevBand; it != band;) it = m_list.erase(it);
      }
    }

    y = band->value.bottom;
    if (r.bottom <= y) return;
    prevBand = band;
    band = end;
  }
  // Whatever reaches below the last band becomes a new band at the end.
  if (y < r.bottom) m_list.pushBack(Rect{r.left, y, r.right, r.bottom});
}

// ---------------------------------------------------------------------------
// Moving, copying, taking over

void Region::moveBy(int dx, int dy) {
  if (isEmpty()) return;
  m_extents = m_extents.movedBy(dx, dy);
  // A common shift keeps the order of the items, so the bands stay valid.
  for (Item* it = m_list.first(); it; it = it->next) it->value = it->value.movedBy(dx, dy);
}

void Region::copyTo(Region& destination) const {
  if (&destination == this) return;
  if (isSimple()) {
    destination.m_list.clear();
    destination.m_extents = m_extents;
    return;
  }
  // Items already in the destination are overwritten before new ones are allocated. Copying three
  // items onto five reuses three and erases two.
  Item* d = destination.m_list.first();
  for (const Item* s = m_list.first(); s; s = s->next) {
    if (d) {
      d->value = s->value;
      d = d->next;
    } else {
      destination.m_list.pushBack(s->value);
    }
  }
  while (d) d = destination.m_list.erase(d);
  destination.m_extents = m_extents;
}

void Region::expropriate(Region& source) {
  if (&source == this) return;
  // There are no items to take over here; a simple source passes on just its extents. The source
  // ends up empty in either branch.
  if (source.isSimple() || source.m_list.count() == 0) {
    m_list.clear();
    m_extents = source.isSimple() ? source.m_extents : Rect{};
    source.m_list.clear();
    source.m_extents = Rect{};
    return;
  }
  m_list.takeOver(source.m_list);
  m_extents = source.m_extents;
  source.m_extents = Rect{};
}

// ---------------------------------------------------------------------------
// Queries

int Region::testRect(const Rect& r) const {
  if (isEmpty() || r.isEmpty() || !r.overlaps(m_extents)) return eOutside;
  if (isSimple()) {
    return (r.left < m_extents.left || r.right > m_extents.right || r.top < m_extents.top ||
            r.bottom > m_extents.bottom)
               ? ePartly
               : eInside;
  }
  // Everything in r above y is known to be covered or has set partOut. The scan stops as soon as
  // both flags are set, since the answer is then certain.
  int y = r.top;
  bool partIn = false, partOut = false;
  for (const Item* it = m_list.first(); it; it = it->next) {
    const Rect& b = it->value;
    if (b.bottom <= y) continue;
    // There is a gap between y and this item, so part of r is uncovered.
    if (b.top > y) {
      partOut = true;
      if (partIn || b.top >= r.bottom) break;
      y = b.top;
    }
    if (b.right <= r.left) continue;
    if (b.left > r.left) {
      partOut = true;
      if (partIn) break;
    }
    if (b.left < r.right) {
      partIn = true;
      if (partOut) break;
    }
    // The item ends short of r's right edge, and touching neighbours would have been one item, so
    // the answer is already partly.
    if (b.right < r.right) break;
    y = b.bottom;
    if (y >= r.bottom) break;
  }
  if (!partIn) return eOutside;
  // A scan that broke off early leaves y above the bottom. If r is 0..10 and full-width cover ends
  // at 6 with the next band at 8, y stays 6 and the answer is ePartly.
  return y < r.bottom ? ePartly : eInside;
}

// Continues behind after, or starts at the head when it is null.
const Item* Region::getNextIntersectingRect(const ListItem* after, const Rect& r) const {
  if (r.isEmpty()) return nullptr; // nothing overlaps an empty rectangle
  for (const Item* it = after ? after->next : m_list.first(); it; it = it->next) {
    const Rect& b = it->value;
    if (b.bottom <= r.top) continue;
    // Tops never decrease along the list, so no later item can reach r.
    if (b.top >= r.bottom) return nullptr;
    if (b.right > r.left) {
      if (b.left < r.right) return it;
      // This item lies to the right of r. Later ones in its band lie further right, and the next
      // band starts below r, so the search ends.
      if (b.bottom >= r.bottom) return nullptr;
    }
  }
  return nullptr;
}

// Chooses how to walk: not at all, through each item when the clip contains the extents, or by
// searching for items that meet the clip. The region must stay alive and unchanged meanwhile,
// since a pointer to the current item is held.
Region::const_intersector::const_intersector(const Region* region, const Rect& clip,
                                             const Point& offset)
    : m_region(region), m_simple(region && region->isSimple()), m_clip(clip), m_offset(offset) {
  if (!region || clip.isEmpty() || !clip.overlaps(region->m_extents)) {
    m_mode = eNothing;
  } else if (m_simple) {
    m_mode = eIntersecting;
  } else if (clip.contains(region->m_extents)) {
    m_mode = eEveryItem;
    m_current = region->m_list.first();
  } else {
    m_mode = eIntersecting;
    m_current = region->getNextIntersectingRect(nullptr, clip);
    if (!m_current) m_mode = eNothing;
  }
}

Rect Region::const_intersector::operator*() const {
  if (m_mode == eNothing) return Rect{};
  const Rect& source = m_simple ? m_region->m_extents : m_current->value;
  const Rect part = source.intersection(m_clip);
  if (part.isEmpty()) return Rect{};
  // The clipped part is given relative to the offset: {15,25,18,30} with offset (10,20) becomes
  // {5,5,8,10}.
  return part.movedBy(-m_offset.x, -m_offset.y);
}

// A simple region yields one rectangle, so the first step ends the walk. Stepping past the end
// changes nothing.
Region::const_intersector& Region::const_intersector::operator++() {
  if (m_mode == eNothing) return *this;
  if (m_simple) {
    m_mode = eNothing;
    return *this;
  }
  m_current = m_mode == eEveryItem ? m_current->next
                                   : m_region->getNextIntersectingRect(m_current, m_clip);
  if (!m_current) m_mode = eNothing;
  return *this;
}

} // namespace QZ::GP
