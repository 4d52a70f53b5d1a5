/*
 * Checks region arithmetic in two ways: hand-worked cases with exact rectangle lists, and seeded
 * random cases compared with a bitmap that does the same operation pixel by pixel. randomRegion
 * builds a region and its bitmap side by side; after an operation, pixelsOf turns the region back
 * into a bitmap and expectWellFormed checks its list of bands. A result therefore has to cover the
 * right pixels and also keep the right structure. The fixture starts the item pool before a test
 * and stops it afterwards, around the lifetime of the test's local regions.
 */
#include <gp/Region.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

using QZ::GP::Point;
using QZ::GP::Rect;
using QZ::GP::Region;

namespace {

// Pixel model of a region on a fixed grid that holds every coordinate the
// tests produce.
constexpr int kMin = -40;
// Random rectangles end at 45 at most (5 * 6 + 5 * 3) and moves shift them by up to 20, so covered
// pixels stay between -20 and 64. A generator with a wider range needs a wider grid, as at() does
// no range check.
constexpr int kMax = 80;
constexpr int kSide = kMax - kMin;

// One byte per pixel, 0 or 1, stored row by row and zero at first. The size is the same for all
// models, so they can be combined and compared index by index.
struct Pixels {
  std::vector<std::uint8_t> bits = std::vector<std::uint8_t>(kSide * kSide, 0);
  // The offset by kMin makes negative coordinates valid: pixel (0, 0) is at index 40 * 120 + 40 =
  // 4840.
  std::uint8_t& at(int x, int y) { return bits[(y - kMin) * kSide + (x - kMin)]; }
  std::uint8_t at(int x, int y) const { return bits[(y - kMin) * kSide + (x - kMin)]; }
  // Right and bottom are exclusive: {0, 0, 2, 1} sets the pixels (0, 0) and (1, 0).
  void fill(const Rect& r) {
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) at(x, y) = 1;
  }
  friend bool operator==(const Pixels&, const Pixels&) = default;
};

Pixels operator|(const Pixels& a, const Pixels& b) {
  Pixels r;
  for (std::size_t i = 0; i < r.bits.size(); ++i) r.bits[i] = a.bits[i] | b.bits[i];
  return r;
}
Pixels operator&(const Pixels& a, const Pixels& b) {
  Pixels r;
  for (std::size_t i = 0; i < r.bits.size(); ++i) r.bits[i] = a.bits[i] & b.bits[i];
  return r;
}
// An empty or inverted rectangle gives a model with no pixel set.
Pixels ofRect(const Rect& r) {
  Pixels p;
  if (!r.isEmpty()) p.fill(r);
  return p;
}

// An empty result does not mean an empty region: a region of one rectangle may keep it in the
// extents alone.
std::vector<Rect> itemsOf(const Region& rgn) {
  std::vector<Rect> out;
  for (auto* it = rgn.getFirstItem(); it; it = it->next) out.push_back(it->value);
  return out;
}

std::string describe(const Region& rgn) {
  std::string s = "extents " + std::to_string(rgn.getExtents().left) + "," +
                  std::to_string(rgn.getExtents().top) + "," +
                  std::to_string(rgn.getExtents().right) + "," +
                  std::to_string(rgn.getExtents().bottom) + " items";
  for (const Rect& r : itemsOf(rgn))
    s += " [" + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
         std::to_string(r.right) + "," + std::to_string(r.bottom) + ")";
  return s;
}

// The pixels a region covers; fails when its rectangles overlap.
Pixels pixelsOf(const Region& rgn) {
  Pixels p;
  if (rgn.isEmpty()) return p;
  // The rectangle of a simple region is in its extents; a walk over the items could miss it.
  if (rgn.isSimple()) return ofRect(rgn.getExtents());
  for (const Rect& r : itemsOf(rgn)) {
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) {
        // A non-fatal check, because gtest's fatal assertions can't be used in a function that
        // returns a value.
        EXPECT_EQ(p.at(x, y), 0) << "overlapping items at " << x << "," << y << ": " << describe(rgn);
        p.at(x, y) = 1;
      }
  }
  return p;
}

// The forms and invariants of a region. `coalesced`: no two adjacent bands
// with equal edges (what the general operations guarantee).
void expectWellFormed(const Region& rgn, bool coalesced) {
  SCOPED_TRACE(describe(rgn));
  const auto items = itemsOf(rgn);
  // A fatal failure leaves this helper but not the calling test, which goes on.
  ASSERT_EQ(static_cast<int>(items.size()), rgn.getItemCount());
  const Rect& e = rgn.getExtents();
  // Without items the region is either empty or one rectangle held in the extents; non-empty
  // extents need no further check.
  if (items.empty()) {
    if (e.isEmpty()) {
      EXPECT_EQ(e, Rect{}) << "an empty region keeps all-zero extents";
    }
    return;
  }
  if (items.size() == 1) {
    EXPECT_EQ(items[0], e) << "a simple region's one item equals its extents";
    return;
  }
  // Grows with each item and has to equal the stored extents at the end.
  Rect box = items[0];
  // Index of the first item of the current band. It moves on after the comparison below, so during
  // that comparison [bandStart, i) is the whole previous band.
  std::size_t bandStart = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Rect& r = items[i];
    EXPECT_FALSE(r.isEmpty());
    box = Rect{std::min(box.left, r.left), std::min(box.top, r.top), std::max(box.right, r.right),
               std::max(box.bottom, r.bottom)};
    if (i == 0) continue;
    const Rect& p = items[i - 1];
    // Equal tops mean the same band. Items that touch, with left equal to the previous right,
    // count as an error because they should be one item.
    if (r.top == p.top) {
      EXPECT_EQ(r.bottom, p.bottom) << "a band has one bottom";
      EXPECT_GT(r.left, p.right) << "items of a band neither overlap nor touch";
    } else {
      EXPECT_GT(r.top, p.top) << "bands are sorted by top";
      EXPECT_GE(r.top, p.bottom) << "bands do not overlap";
      // A gap between bands rules out merging, so only touching ones are compared. {0,0,10,10}
      // followed by {0,10,10,20} fails here when coalesced is set and passes when it is not.
      if (coalesced && r.top == p.bottom) {
        // Compare the band that ends at i with the band that starts at i.
        std::size_t next = i;
        while (next < items.size() && items[next].top == r.top) ++next;
        // Bands with different item counts can't have equal edges; with equal counts the left and
        // right edges are compared pair by pair.
        bool same = (next - i) == (i - bandStart);
        for (std::size_t k = 0; same && k < next - i; ++k)
          same = items[bandStart + k].left == items[i + k].left &&
                 items[bandStart + k].right == items[i + k].right;
        EXPECT_FALSE(same) << "adjacent bands with equal edges are not merged";
      }
      bandStart = i;
    }
  }
  EXPECT_EQ(box, e) << "extents are the bounding box";
}

// Deterministic random numbers, the same on every platform.
class Random {
public:
  explicit Random(std::uint32_t seed) : m_engine(seed) {}
  // Both ends are included, and hi must not be below lo. An engine value of 29 with between(3, 5)
  // gives 3 + 29 % 3 = 5. The standard fixes the output of mt19937 but not that of its
  // distributions, hence the plain remainder.
  int between(int lo, int hi) { return lo + static_cast<int>(m_engine() % std::uint32_t(hi - lo + 1)); }
  Rect rect() {
    // One in eight is empty (zero width or inverted).
    if (between(0, 7) == 0) {
      int x = between(0, 30), y = between(0, 30);
      // Braces evaluate the draws from left to right. Function-call parentheses would leave the
      // order open, and one seed could then give different rectangles with different compilers.
      return Rect{x, y, x - between(0, 3), y + between(0, 5)};
    }
    // Half of them on a coarse grid, so that equal edges and touching
    // rectangles and bands are common.
    if (between(0, 1) == 0) {
      int l = 5 * between(0, 6), t = 5 * between(0, 6);
      return Rect{l, t, l + 5 * between(1, 3), t + 5 * between(1, 3)};
    }
    int l = between(0, 28), t = between(0, 28);
    return Rect{l, t, l + between(1, 12), t + between(1, 12)};
  }

private:
  std::mt19937 m_engine;
};

// Local regions of a test body are destroyed before TearDown, so their items go back while the
// pool is still set up.
class RegionTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(Region::init()); }
  void TearDown() override { Region::deInit(); }
};

// Goes through the general union, with the result also serving as the first source, so the
// rectangles may come in any order and may overlap.
Region fromRects(std::initializer_list<Rect> rects) {
  Region r;
  for (const Rect& x : rects) {
    Region one(x);
    Region::add(r, r, one);
  }
  return r;
}

} // namespace

// ---------------------------------------------------------------------------
// Hand cases

TEST_F(RegionTest, UnionMergesTouchingRectanglesAndCoalescesBands) {
  // The first two cases expect one listed item equal to the extents: add keeps it, while addFast
  // does not. In the last case the covered x range changes at y = 5 and y = 10, so the union is
  // cut there into bands covering 0 to 10, 0 to 15 and 5 to 15.
  struct Case {
    Rect a, b;
    std::vector<Rect> items;
    Rect extents;
  };
  const Case cases[] = {
      {{0, 0, 10, 10}, {10, 0, 20, 10}, {{0, 0, 20, 10}}, {0, 0, 20, 10}},
      {{0, 0, 10, 10}, {0, 10, 10, 20}, {{0, 0, 10, 20}}, {0, 0, 10, 20}},
      {{0, 0, 10, 10}, {20, 0, 30, 10}, {{0, 0, 10, 10}, {20, 0, 30, 10}}, {0, 0, 30, 10}},
      {{0, 0, 10, 10},
       {5, 5, 15, 15},
       {{0, 0, 10, 5}, {0, 5, 15, 10}, {5, 10, 15, 15}},
       {0, 0, 15, 15}},
  };
  for (const Case& c : cases) {
    Region a(c.a), b(c.b), result;
    Region::add(result, a, b);
    EXPECT_EQ(itemsOf(result), c.items) << describe(result);
    EXPECT_EQ(result.getExtents(), c.extents);
  }
}

TEST_F(RegionTest, IntersectionOfSimpleRegions) {
  Region a(Rect{0, 0, 10, 10}), b(Rect{5, 5, 15, 15}), touching(Rect{10, 0, 20, 10}), result;
  Region::intersect(result, a, b);
  EXPECT_TRUE(result.isSimple());
  EXPECT_EQ(result.getItemCount(), 0);
  EXPECT_EQ(result.getExtents(), (Rect{5, 5, 10, 10}));

  // The two rectangles share the edge x = 10, which belongs to only one of them, so no pixel is
  // common. The result object still holds the previous answer, which has to be cleared to zeros.
  Region::intersect(result, a, touching);
  EXPECT_TRUE(result.isEmpty());
  EXPECT_EQ(result.getExtents(), Rect{});
}

TEST_F(RegionTest, AddFastBuildsBandsInPlace) {
  Region r;
  r.addFast(Rect{0, 0, 10, 10});
  EXPECT_EQ(r.getItemCount(), 0) << "a region of one rectangle keeps no item";
  EXPECT_EQ(r.getExtents(), (Rect{0, 0, 10, 10}));

  // A second, separate rectangle forces the change from extents alone to a list, which must then
  // include the first rectangle too.
  r.addFast(Rect{20, 0, 30, 10});
  EXPECT_EQ(itemsOf(r), (std::vector<Rect>{{0, 0, 10, 10}, {20, 0, 30, 10}}));
  EXPECT_EQ(r.getExtents(), (Rect{0, 0, 30, 10}));

  Region below(Rect{0, 0, 10, 10});
  // The general union would give one rectangle here, as its test above shows.
  below.addFast(Rect{0, 10, 10, 20});
  EXPECT_EQ(itemsOf(below), (std::vector<Rect>{{0, 0, 10, 10}, {0, 10, 10, 20}}))
      << "adjacent bands with equal edges stay apart";
  EXPECT_EQ(below.getExtents(), (Rect{0, 0, 10, 20}));

  // The part above a band with the same edges extends that band; it joins
  // the band before only when there is no gap between them.
  Region gap = below;
  gap.addFast(Rect{0, 30, 10, 40}); // bands [0,20) and [30,40)
  // Rows 30 to 35 are already covered. The new part, 25 to 30, has the edges of the band below it
  // and extends that band to [25,40); the gap from 20 to 25 keeps it apart from the band above.
  gap.addFast(Rect{0, 25, 10, 35});
  EXPECT_EQ(itemsOf(gap), (std::vector<Rect>{{0, 0, 10, 10}, {0, 10, 10, 20}, {0, 25, 10, 40}}));
  // The new part, 20 to 25, closes the gap, so [10,20) and [25,40) become [10,40). The older seam
  // at y = 10 stays.
  gap.addFast(Rect{0, 20, 10, 26});
  EXPECT_EQ(itemsOf(gap), (std::vector<Rect>{{0, 0, 10, 10}, {0, 10, 10, 40}}));

  Region same(Rect{0, 0, 10, 10});
  same.addFast(Rect{}); // an empty rectangle changes nothing
  same.addFast(Rect{2, 2, 5, 5});
  EXPECT_EQ(same.getItemCount(), 0);
  EXPECT_EQ(same.getExtents(), (Rect{0, 0, 10, 10}));
  // A rectangle that contains the region replaces it, so no list is needed.
  same.addFast(Rect{-5, -5, 20, 20});
  EXPECT_EQ(same.getItemCount(), 0);
  EXPECT_EQ(same.getExtents(), (Rect{-5, -5, 20, 20}));
}

TEST_F(RegionTest, TestRectAnswersInsideOutsideOrPartly) {
  Region simple(Rect{0, 0, 10, 10});
  Region twoApart = fromRects({{0, 0, 10, 10}, {20, 0, 30, 10}});
  Region empty;
  struct Case {
    const Region* region;
    Rect r;
    // 0 is inside, 1 outside, 2 partly. The gap {10,0,20,10} lies within the extents of twoApart
    // and still counts as outside, so the extents alone can't decide. An empty rectangle counts as
    // outside even when it lies within the region.
    int expected;
  };
  const Case cases[] = {
      {&simple, {2, 2, 4, 4}, 0},     {&simple, {5, 5, 15, 15}, 2},
      {&simple, {20, 20, 30, 30}, 1}, {&simple, {3, 3, 3, 8}, 1},
      {&empty, {0, 0, 5, 5}, 1},      {&twoApart, {10, 0, 20, 10}, 1},
      {&twoApart, {5, 0, 25, 10}, 2}, {&twoApart, {21, 1, 29, 9}, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.region->testRect(c.r), c.expected)
        << describe(*c.region) << " rect " << c.r.left << "," << c.r.top << "," << c.r.right << ","
        << c.r.bottom;
}

TEST_F(RegionTest, MoveByMovesExtentsAndItems) {
  Region empty;
  // Shifting the extents blindly would give {5,-5,5,-5} and break the rule that an empty region
  // has all-zero extents.
  empty.moveBy(5, -5);
  EXPECT_TRUE(empty.isEmpty());
  EXPECT_EQ(empty.getExtents(), Rect{});

  Region simple(Rect{0, 0, 10, 10});
  simple.moveBy(5, -5);
  EXPECT_EQ(simple.getExtents(), (Rect{5, -5, 15, 5}));

  Region banded = fromRects({{0, 0, 10, 10}, {20, 0, 30, 10}});
  banded.moveBy(-1, 2);
  EXPECT_EQ(itemsOf(banded), (std::vector<Rect>{{-1, 2, 9, 12}, {19, 2, 29, 12}}));
  EXPECT_EQ(banded.getExtents(), (Rect{-1, 2, 29, 12}));
}

TEST_F(RegionTest, CopyToReusesItemsAndExpropriateEmptiesTheSource) {
  Region big = fromRects({{0, 0, 2, 2}, {4, 0, 6, 2}, {8, 0, 10, 2}, {0, 4, 2, 6}});
  Region small = fromRects({{0, 0, 1, 1}, {3, 0, 4, 1}});
  // Taken while big and small already hold their items, so the difference later on is what dest
  // holds.
  const auto baseline = Region::poolStats().slotsInUse;

  Region dest;
  big.copyTo(dest); // grows an empty destination
  EXPECT_EQ(itemsOf(dest), itemsOf(big));
  // dest goes from four items to two; the pool count below shows that the other two were given
  // back.
  small.copyTo(dest); // shrinks it, releasing the surplus
  EXPECT_EQ(itemsOf(dest), itemsOf(small));
  EXPECT_EQ(dest.getExtents(), small.getExtents());
  EXPECT_EQ(Region::poolStats().slotsInUse, baseline + 2);
  Region(Rect{1, 1, 3, 3}).copyTo(dest); // a simple source: no item left
  EXPECT_EQ(dest.getItemCount(), 0);
  EXPECT_EQ(dest.getExtents(), (Rect{1, 1, 3, 3}));
  // Copying onto itself must not release or clear what is about to be read.
  dest.copyTo(dest);
  EXPECT_EQ(dest.getExtents(), (Rect{1, 1, 3, 3}));

  Region taker;
  // Saved beforehand, because expropriate leaves big empty.
  const auto bigItems = itemsOf(big);
  const Rect bigExtents = big.getExtents();
  taker.expropriate(big);
  EXPECT_EQ(itemsOf(taker), bigItems);
  EXPECT_EQ(taker.getExtents(), bigExtents);
  EXPECT_TRUE(big.isEmpty());
  EXPECT_EQ(big.getExtents(), Rect{});

  Region simpleSource(Rect{2, 2, 4, 4});
  // taker still holds the four items from big, which a simple source has to replace with extents
  // alone.
  taker.expropriate(simpleSource);
  EXPECT_EQ(taker.getItemCount(), 0);
  EXPECT_EQ(taker.getExtents(), (Rect{2, 2, 4, 4}));
  EXPECT_TRUE(simpleSource.isEmpty());
}

TEST_F(RegionTest, IntersectorYieldsClippedPiecesMinusTheOffset) {
  Region banded = fromRects({{0, 0, 10, 10}, {20, 0, 30, 10}, {0, 20, 30, 30}});
  // A piece is the item cut to the clip, then shifted by minus the offset: {20,0,30,10} with
  // offset {1,2} becomes {19,-2,29,8}.
  auto collect = [](const Region& r, const Rect& clip, const Point& offset) {
    std::vector<Rect> out;
    for (Region::const_intersector it(&r, clip, offset); !it.isDone(); ++it) out.push_back(*it);
    return out;
  };
  // The clip holds the whole region: every item in order.
  EXPECT_EQ(collect(banded, Rect{-5, -5, 40, 40}, Point{1, 2}),
            (std::vector<Rect>{{-1, -2, 9, 8}, {19, -2, 29, 8}, {-1, 18, 29, 28}}));
  // A partial clip: only the items that meet it, cut to it.
  EXPECT_EQ(collect(banded, Rect{5, 5, 25, 25}, Point{}),
            (std::vector<Rect>{{5, 5, 10, 10}, {20, 5, 25, 10}, {5, 20, 25, 25}}));
  // This clip lies within the extents but in the gap between two items.
  EXPECT_TRUE(collect(banded, Rect{12, 0, 18, 10}, Point{}).empty());
  EXPECT_TRUE(collect(banded, Rect{5, 5, 5, 25}, Point{}).empty());
  Region simple(Rect{0, 0, 10, 10});
  // A simple region has no item to walk, yet yields one piece: {5,5,10,10} minus {5,5} is
  // {0,0,5,5}.
  EXPECT_EQ(collect(simple, Rect{5, 5, 20, 20}, Point{5, 5}), (std::vector<Rect>{{0, 0, 5, 5}}));
  Region empty;
  EXPECT_TRUE(collect(empty, Rect{0, 0, 10, 10}, Point{}).empty());
}

// ---------------------------------------------------------------------------
// Property tests against the pixel model on seeded random rectangles

namespace {

// Both members have to be changed together, or later comparisons mean nothing.
struct Modelled {
  Region region;
  Pixels pixels;
};

// A region built in one of three ways, with its pixel model.
Modelled randomRegion(Random& rnd, int how, bool& coalesced) {
  Modelled m;
  // Zero rectangles are possible, so empty regions take part too.
  const int n = rnd.between(0, 7);
  // In-place addition may leave touching bands with equal edges unmerged; the other two ways go
  // through the general union.
  coalesced = how != 0;
  for (int i = 0; i < n; ++i) {
    const Rect r = rnd.rect();
    m.pixels = m.pixels | ofRect(r);
    if (how == 0) {
      m.region.addFast(r);
    } else if (how == 1) {
      Region::add(m.region, m.region, Region(r));
    } else {
      // Here the new rectangle is the first source and the result is a separate region, whose
      // content then moves into m.region.
      Region one(r), sum;
      Region::add(sum, one, m.region);
      m.region.expropriate(sum);
    }
  }
  return m;
}

} // namespace

TEST_F(RegionTest, RandomRegionsMatchThePixelModel) {
  Random rnd(20240611u);
  for (int round = 0; round < 1500; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    bool coalescedA = false, coalescedB = false;
    // The two expressions run through all nine pairs of building ways in nine rounds; round 5
    // gives 2 and 1.
    Modelled a = randomRegion(rnd, round % 3, coalescedA);
    Modelled b = randomRegion(rnd, (round / 3) % 3, coalescedB);
    expectWellFormed(a.region, coalescedA);
    expectWellFormed(b.region, coalescedB);
    ASSERT_EQ(pixelsOf(a.region), a.pixels) << describe(a.region);
    ASSERT_EQ(pixelsOf(b.region), b.pixels) << describe(b.region);
    // Merged bands in a result are expected only when both sources had them.
    const bool bothCoalesced = coalescedA && coalescedB;

    Region u;
    Region::add(u, a.region, b.region);
    expectWellFormed(u, bothCoalesced);
    ASSERT_EQ(pixelsOf(u), a.pixels | b.pixels)
        << "union of " << describe(a.region) << " and " << describe(b.region);

    Region in;
    Region::intersect(in, a.region, b.region);
    expectWellFormed(in, bothCoalesced);
    ASSERT_EQ(pixelsOf(in), a.pixels & b.pixels)
        << "intersection of " << describe(a.region) << " and " << describe(b.region);

    // The result may be either source.
    Region ua = a.region, ub = b.region;
    // The copies ua and ub are overwritten, first as the first source and then as the second;
    // a.region and b.region stay unchanged for the checks that follow.
    Region::add(ua, ua, b.region);
    Region::add(ub, a.region, ub);
    EXPECT_EQ(pixelsOf(ua), a.pixels | b.pixels);
    EXPECT_EQ(pixelsOf(ub), a.pixels | b.pixels);
    Region ia = a.region, ib = b.region;
    Region::intersect(ia, ia, b.region);
    Region::intersect(ib, a.region, ib);
    EXPECT_EQ(pixelsOf(ia), a.pixels & b.pixels);
    EXPECT_EQ(pixelsOf(ib), a.pixels & b.pixels);
    Region self = a.region;
    // Result and both sources are one object, so reading and writing must not get in each other's
    // way.
    Region::add(self, self, self);
    EXPECT_EQ(pixelsOf(self), a.pixels);
    Region::intersect(self, self, self);
    EXPECT_EQ(pixelsOf(self), a.pixels);

    // In-place addition of a rectangle to a region of any form.
    const Rect extra = rnd.rect();
    // extra may be empty; its model then has no pixels and the region has to stay as it was.
    Region grown = b.region;
    grown.addFast(extra);
    expectWellFormed(grown, false);
    ASSERT_EQ(pixelsOf(grown), b.pixels | ofRect(extra))
        << describe(b.region) << " addFast " << extra.left << "," << extra.top << ","
        << extra.right << "," << extra.bottom;

    // Intersection with a rectangle, in place.
    const Rect clip = rnd.rect();
    Region clipped = a.region;
    clipped.intersect(clip);
    // Clipping is expected to keep bands merged if they were merged before.
    expectWellFormed(clipped, coalescedA);
    EXPECT_EQ(pixelsOf(clipped), a.pixels & ofRect(clip));

    // Moving.
    const int dx = rnd.between(-20, 20), dy = rnd.between(-20, 20);
    Region moved = a.region;
    moved.moveBy(dx, dy);
    Pixels movedModel;
    // Scanning 0 to 49 is enough, since random rectangles cover no pixel below 0 or above 44.
    for (int y = 0; y < 50; ++y)
      for (int x = 0; x < 50; ++x)
        if (a.pixels.at(x, y)) movedModel.at(x + dx, y + dy) = 1;
    EXPECT_EQ(pixelsOf(moved), movedModel);
  }
}

TEST_F(RegionTest, RandomQueriesMatchThePixelModel) {
  Random rnd(77u);
  for (int round = 0; round < 1500; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    bool coalesced = false;
    Modelled a = randomRegion(rnd, round % 3, coalesced);
    for (int q = 0; q < 6; ++q) {
      const Rect r = rnd.rect();
      // testRect against a pixel count.
      int in = 0, total = 0;
      for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) {
          ++total;
          in += a.pixels.at(x, y);
        }
      // The test for zero comes first: an empty rectangle has in and total both 0 and has to count
      // as outside, not inside.
      const int expected = in == 0 ? 1 : (in == total ? 0 : 2);
      ASSERT_EQ(a.region.testRect(r), expected)
          << describe(a.region) << " rect " << r.left << "," << r.top << "," << r.right << ","
          << r.bottom;

      // getNextIntersectingRect visits exactly the items that overlap r, in order.
      std::vector<Rect> overlapping;
      for (const Rect& item : itemsOf(a.region))
        if (item.overlaps(r)) overlapping.push_back(item);
      std::vector<Rect> visited;
      // A null item starts the search at the front, and passing the last hit continues after it.
      // For a simple region without items both lists have to be empty.
      for (auto* it = a.region.getNextIntersectingRect(nullptr, r); it;
           it = a.region.getNextIntersectingRect(it, r))
        visited.push_back(it->value);
      EXPECT_EQ(visited, overlapping) << describe(a.region);

      // The intersector's pieces are disjoint and cover region ∩ clip, moved.
      const Point offset{rnd.between(-5, 5), rnd.between(-5, 5)};
      Pixels pieces;
      for (Region::const_intersector it(&a.region, r, offset); !it.isDone(); ++it) {
        // Adding the offset back returns the piece to region coordinates, where the model can be
        // compared.
        Rect piece = (*it).movedBy(offset.x, offset.y);
        ASSERT_FALSE(piece.isEmpty());
        for (int y = piece.top; y < piece.bottom; ++y)
          for (int x = piece.left; x < piece.right; ++x) {
            ASSERT_EQ(pieces.at(x, y), 0);
            pieces.at(x, y) = 1;
          }
      }
      EXPECT_EQ(pieces, a.pixels & ofRect(r));
    }
  }
}

TEST_F(RegionTest, CopiesMatchTheirSourceAndReturnEveryItem) {
  Random rnd(5u);
  const auto baseline = Region::poolStats().slotsInUse;
  {
    // dest lives through all rounds, so each copy meets what the previous one left and has to
    // grow, shrink or drop its list.
    Region dest = fromRects({{0, 0, 1, 1}, {2, 0, 3, 1}, {4, 0, 5, 1}, {0, 5, 9, 6}});
    for (int round = 0; round < 300; ++round) {
      bool coalesced = false;
      Modelled a = randomRegion(rnd, round % 3, coalesced);
      a.region.copyTo(dest);
      // A simple source built by add may still list its one rectangle, but the copy keeps it in
      // the extents alone, hence the expected empty list.
      EXPECT_EQ(itemsOf(dest), a.region.isSimple() ? std::vector<Rect>{} : itemsOf(a.region));
      EXPECT_EQ(dest.getExtents(), a.region.getExtents());
      EXPECT_EQ(pixelsOf(dest), a.pixels);
    }
  }
  // The inner block has ended, so dest and the round's regions are gone before the count is
  // compared.
  EXPECT_EQ(Region::poolStats().slotsInUse, baseline) << "every item went back to the pool";
}
