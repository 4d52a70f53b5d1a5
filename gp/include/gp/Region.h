#pragma once
// Banded rectangle regions, in the form of the X Window System's region code:
// non-overlapping rectangles sorted into bands (rows of equal vertical
// extent) and, within a band, by their left edge. The rectangles of every
// region come from one process-wide pool of list items guarded by a
// recursive mutex; the pool is started and stopped, counted, by init and
// deInit.

#include <gp/Geometry.h>

#include <cstddef>
#include <cstdint>

namespace QZ::GP {

namespace DA {
class RegularAllocator;
}

namespace DETAIL {

template <class T> struct ListItem {
  ListItem* prev = nullptr;
  ListItem* next = nullptr;
  T value{};
};

// The owning item list of a region: first item, last item, number of items.
// Items are returned to the region pool when removed.
class CountedListImpl {
public:
  using Item = ListItem<Rect>;

  CountedListImpl() = default;
  ~CountedListImpl() { clear(); }
  CountedListImpl(const CountedListImpl&) = delete;
  CountedListImpl& operator=(const CountedListImpl&) = delete;

  Item* first() const { return m_first; }
  Item* last() const { return m_last; }
  std::int32_t count() const { return m_count; }

  // New items come from the pool (std::bad_alloc when it cannot grow).
  Item* pushBack(const Rect& r);
  Item* insertBefore(Item* before, const Rect& r); // before null: at the end
  // Unlinks an item and returns it to the pool; answers the next item.
  Item* erase(Item* item);
  void clear();
  // Takes over the other list's items; the other list becomes empty.
  void takeOver(CountedListImpl& other);

private:
  Item* m_first = nullptr;
  Item* m_last = nullptr;
  std::int32_t m_count = 0;
};

} // namespace DETAIL

class Region {
public:
  using ListItem = DETAIL::ListItem<Rect>;

  Region() = default;
  // A simple region of one rectangle (empty when the rectangle is).
  explicit Region(const Rect& r);
  Region(const Region& other) { other.copyTo(*this); }
  Region(Region&& other) noexcept { expropriate(other); }
  Region& operator=(const Region& other) {
    other.copyTo(*this);
    return *this;
  }
  Region& operator=(Region&& other) noexcept {
    if (&other != this) expropriate(other);
    return *this;
  }
  ~Region() = default; // the list returns its items to the pool

  // The pool: counted start and stop. init always answers true.
  static bool init();
  static void deInit();
  static void implDeleteItem(ListItem* item);

  // result = a ∪ b and result = a ∩ b; any of the three may be the same object.
  static void add(Region& result, const Region& a, const Region& b);
  static void intersect(Region& result, const Region& a, const Region& b);
  // this = this ∩ r.
  void intersect(const Rect& r);
  // this = this ∪ r, in place.
  void addFast(const Rect& r);
  void moveBy(int dx, int dy);

  enum eTestResult { eInside = 0, eOutside = 1, ePartly = 2 };
  // 0 wholly inside, 1 wholly outside (also for an empty rectangle or
  // region), 2 partly inside.
  int testRect(const Rect& r) const;

  // destination = this, reusing the destination's items.
  void copyTo(Region& destination) const;
  // this takes over the source's content; the source becomes empty.
  void expropriate(Region& source);
  // Empties the region (items released, extents all zero).
  void clear();

  // The next item after `after` (from the first when null) that overlaps r.
  const ListItem* getNextIntersectingRect(const ListItem* after, const Rect& r) const;

  bool isEmpty() const { return m_list.count() == 0 && m_extents.isEmpty(); }
  // At most one item and non-empty extents: the extents describe the region.
  bool isSimple() const { return m_list.count() <= 1 && !m_extents.isEmpty(); }
  const Rect& getExtents() const { return m_extents; }
  std::int32_t getItemCount() const { return m_list.count(); }
  const ListItem* getFirstItem() const { return m_list.first(); }

  // The parts of a region inside a clip rectangle, each moved by -offset:
  //   for (Region::const_intersector it(&rgn, clip, offset); !it.isDone(); ++it) use(*it);
  // A yielded rectangle may be empty when an item does not meet the clip.
  class const_intersector {
  public:
    const_intersector(const Region* region, const Rect& clip, const Point& offset);
    bool isDone() const { return m_mode == eNothing; }
    Rect operator*() const;
    const_intersector& operator++();

  private:
    enum eMode { eEveryItem = 0, eIntersecting = 1, eNothing = 2 };
    const Region* m_region;
    bool m_simple;
    const ListItem* m_current = nullptr;
    eMode m_mode = eNothing;
    Rect m_clip;
    Point m_offset;
  };

  // The pool's counters, for tests and diagnostics.
  struct PoolStats {
    std::int32_t initCount;
    bool setUp;
    std::size_t packets;
    std::size_t slotsInUse;
    std::size_t bytesInUse;
  };
  static PoolStats poolStats();

  // One band of each source between top and bottom into the destination.
  using BandFunction = void (*)(DETAIL::CountedListImpl& dst, const ListItem* a,
                                const ListItem* aEnd, const ListItem* b, const ListItem* bEnd,
                                int top, int bottom);

private:
  friend class DETAIL::CountedListImpl;
  static void runOperation(Region& result, const Region& a, const Region& b, bool keepA,
                           bool keepB, BandFunction overlap);
  static DA::RegularAllocator& heap();
  static ListItem* implNewItem(const Rect& r);

  void setEmpty();
  void setSimple(const Rect& r);
  void computeExtents();
  bool checkTrivials(const Rect& r);
  void mergeInBands(const Rect& r);

  DETAIL::CountedListImpl m_list;
  Rect m_extents;

  static std::int32_t s_iInitCnt;
};

} // namespace QZ::GP
