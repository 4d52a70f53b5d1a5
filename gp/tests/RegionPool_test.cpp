/*
 * Exercises the slot pool behind regions at two levels: pool objects built directly with tiny
 * packets, so that growth and release can be counted by hand, and the process-wide pool reached
 * through Region::init, Region::deInit and Region::poolStats. The direct tests set a pool up, fill
 * packets to force new ones, and give their slots back before the pool is destroyed. The
 * process-wide tests share one count of users, so their fixture demands zero at the start and
 * drains it at the end. The last test uses regions on several threads while the pool is started
 * and stopped.
 */
#include <gp/Region.h>

#include "src/Region/RegularAllocator_GP.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <set>
#include <thread>
#include <vector>

using QZ::GP::Rect;
using QZ::GP::Region;
using QZ::GP::DA::RegularAllocatorBase;
using QZ::GP::DA::TURegularAllocator;
using QZ::GP::DA::TURegularAllocatorWT;

namespace {

// A pool with small packets: 4 slots first, growth up to 10.
class SmallPool : public ::testing::Test {
protected:
  // 32 is the object size in bytes that take() writes in full.
  TURegularAllocator pool{RegularAllocatorBase::Settings{32, 4, 10}};

  // The slots stay with the caller, who has to give them back to the pool before the test ends.
  std::vector<void*> take(int n) {
    std::vector<void*> out;
    for (int i = 0; i < n; ++i) {
      void* p = pool.allocate();
      std::memset(p, 0xA5, 32); // the whole object is writable
      out.push_back(p);
    }
    return out;
  }
};

} // namespace

TEST_F(SmallPool, PacketsDoubleUpToTheLimit) {
  pool.setUp();
  EXPECT_EQ(pool.packetCount(), 1u);
  const auto firstBytes = pool.bytesInUse();
  EXPECT_GE(firstBytes, 4 * pool.slotSize());

  // Each step takes more slots, then states the packet count and the size planned for the next
  // packet. The first 4 slots fill packet one without opening another. The fifth opens the packet
  // of 8, whose double, 16, is capped at 10. Since 4 + 1 + 7 = 12 fills two packets, the
  // thirteenth slot opens the third.
  struct Step {
    int take;
    std::size_t packets;
    std::size_t next;
  };
  // After 4 slots the second packet has 8, the third 10 (the limit), and so on.
  const Step steps[] = {{4, 1, 8}, {1, 2, 10}, {7, 2, 10}, {1, 3, 10}, {9, 3, 10}, {1, 4, 10}};
  std::vector<void*> all;
  for (const Step& s : steps) {
    auto got = take(s.take);
    all.insert(all.end(), got.begin(), got.end());
    EXPECT_EQ(pool.packetCount(), s.packets) << "after " << all.size() << " slots";
    EXPECT_EQ(pool.nextPacketSlots(), s.next) << "after " << all.size() << " slots";
  }
  // The set drops duplicates, so the sizes differ if a slot was handed out twice.
  EXPECT_EQ(std::set<void*>(all.begin(), all.end()).size(), all.size()) << "slots are distinct";
  EXPECT_EQ(pool.slotsInUse(), all.size());
  // Slots go back in allocation order, so the oldest packet empties first and still has to
  // survive.
  for (void* p : all) pool.deallocate(p);
  EXPECT_EQ(pool.slotsInUse(), 0u);
  EXPECT_EQ(pool.packetCount(), 1u) << "only the oldest packet stays";
  EXPECT_EQ(pool.bytesInUse(), firstBytes);
}

TEST_F(SmallPool, AnEmptiedLargestPacketSetsTheNextSizeBack) {
  // A limit of 100 leaves the doubling uncapped here: 4, 8, then 16 planned.
  TURegularAllocator wide{RegularAllocatorBase::Settings{32, 4, 100}};
  wide.setUp();
  std::vector<void*> first, second;
  for (int i = 0; i < 4; ++i) first.push_back(wide.allocate());
  for (int i = 0; i < 8; ++i) second.push_back(wide.allocate());
  EXPECT_EQ(wide.packetCount(), 2u);
  EXPECT_EQ(wide.nextPacketSlots(), 16u);
  for (void* p : second) wide.deallocate(p);
  EXPECT_EQ(wide.packetCount(), 1u) << "an empty packet other than the oldest goes at once";
  EXPECT_EQ(wide.nextPacketSlots(), 8u) << "the next packet has the largest size again";
  for (void* p : first) wide.deallocate(p);
  EXPECT_EQ(wide.packetCount(), 1u);
}

TEST_F(SmallPool, FreedSlotsAreReusedBeforeANewPacket) {
  pool.setUp();
  auto a = take(4);
  // The one packet is full at this point, so without reuse the next allocation would have to open
  // a second.
  pool.deallocate(a[2]);
  void* again = pool.allocate();
  EXPECT_EQ(again, a[2]);
  EXPECT_EQ(pool.packetCount(), 1u);
  a[2] = again;
  for (void* p : a) pool.deallocate(p);
}

TEST_F(SmallPool, TearDownKeepsPacketsThatStillHoldObjects) {
  pool.setUp();
  auto a = take(4);
  auto b = take(3); // second packet
  for (void* p : a) pool.deallocate(p);
  EXPECT_EQ(pool.packetCount(), 2u) << "the oldest stays while set up";
  // Ending the set-up state lifts the exemption of the oldest packet; slots can still be given
  // back afterwards.
  pool.tearDown();
  EXPECT_FALSE(pool.isSetUp());
  EXPECT_EQ(pool.packetCount(), 1u) << "the empty one went, the used one stays";
  std::memset(b[0], 0x5A, 32); // still valid memory
  for (void* p : b) pool.deallocate(p);
  EXPECT_EQ(pool.packetCount(), 0u) << "released with its last object";
  EXPECT_EQ(pool.bytesInUse(), 0u);
}

namespace {
// Failure is injected at the packet hook, so slots still free in an existing packet are not
// affected by it.
class FailingPool : public TURegularAllocatorWT {
public:
  FailingPool() : TURegularAllocatorWT(Settings{32, 4, 10}) {}
  bool fail = false;

protected:
  void* allocatePacket(std::size_t bytes) override {
    if (fail) throw std::bad_alloc();
    return TURegularAllocatorWT::allocatePacket(bytes);
  }
};
} // namespace

TEST(RegionPoolFailure, AFailingPacketAllocationThrowsAndChangesNothing) {
  FailingPool pool;
  pool.setUp();
  std::vector<void*> a;
  for (int i = 0; i < 4; ++i) a.push_back(pool.allocate());
  pool.fail = true;
  // Four slots filled the first packet, so the fifth needs a new one and reaches the hook.
  EXPECT_THROW(pool.allocate(), std::bad_alloc);
  EXPECT_EQ(pool.packetCount(), 1u);
  EXPECT_EQ(pool.slotsInUse(), 4u);
  pool.fail = false;
  a.push_back(pool.allocate());
  for (void* p : a) pool.deallocate(p);
}

// The process-wide pool of the regions.
class RegionPool : public ::testing::Test {
protected:
  // A user left over from another test would shift the counts below; a fatal failure here skips
  // the test body.
  void SetUp() override { ASSERT_EQ(Region::poolStats().initCount, 0); }
  void TearDown() override {
    while (Region::poolStats().initCount > 0) Region::deInit();
  }
};

TEST_F(RegionPool, InitAndDeInitAreCounted) {
  EXPECT_TRUE(Region::init());
  auto s = Region::poolStats();
  EXPECT_TRUE(s.setUp);
  EXPECT_GE(s.packets, 1u);
  EXPECT_GE(s.bytesInUse, QZ::GP::DA::RegularAllocator::kFirstPacketSlots * sizeof(Region::ListItem));

  EXPECT_TRUE(Region::init());
  Region::deInit();
  EXPECT_TRUE(Region::poolStats().setUp) << "a user is left";
  Region::deInit();
  // The statistics are a snapshot and have to be fetched again after a stop.
  s = Region::poolStats();
  EXPECT_EQ(s.initCount, 0);
  EXPECT_FALSE(s.setUp);
  EXPECT_EQ(s.packets, 0u);
  EXPECT_EQ(s.bytesInUse, 0u);

  Region::deInit(); // below one: ignored
  EXPECT_EQ(Region::poolStats().initCount, 0);
  // The surplus stop must not leave a debt: one start from 0 gives 1, not 0.
  EXPECT_TRUE(Region::init());
  EXPECT_EQ(Region::poolStats().initCount, 1);
  EXPECT_TRUE(Region::poolStats().setUp);
}

TEST_F(RegionPool, ARegionThatOutlivesTheLastStopKeepsItsItems) {
  ASSERT_TRUE(Region::init());
  auto* banded = new Region;
  // The gaps of 5 between the rectangles keep them from merging, hence five items.
  for (int i = 0; i < 5; ++i) banded->addFast(Rect{10 * i, 0, 10 * i + 5, 5});
  ASSERT_EQ(banded->getItemCount(), 5);
  Region::deInit();
  EXPECT_FALSE(Region::poolStats().setUp);
  EXPECT_EQ(Region::poolStats().slotsInUse, 5u);
  EXPECT_EQ(banded->testRect(Rect{21, 1, 24, 4}), Region::eInside) << "its items are intact";
  delete banded; // returns them; their packet goes with the last one
  EXPECT_EQ(Region::poolStats().slotsInUse, 0u);
  EXPECT_EQ(Region::poolStats().packets, 0u);
}

TEST_F(RegionPool, RegionsOnSeveralThreadsShareThePool) {
  ASSERT_TRUE(Region::init());
  const auto baseline = Region::poolStats().slotsInUse;
  // Every thread builds the same combs and checks its results; the pool's
  // lists stay sound only when every allocation and release is serialised.
  auto work = [](int seed, int& failures) {
    for (int round = 0; round < 400; ++round) {
      Region comb, other, both;
      for (int i = 0; i < 12; ++i) comb.addFast(Rect{4 * i, (seed + round) % 7, 4 * i + 2, 20});
      for (int i = 0; i < 6; ++i) {
        Region::add(other, other, Region(Rect{0, 3 * i, 50, 3 * i + 1}));
      }
      Region::intersect(both, comb, other);
      // 12 teeth of width 2 crossed by the rows inside the teeth.
      int pixels = 0;
      // Walking the items is enough: the teeth start at 6 or above that line, so at least four
      // rows cross them and the result is never a single rectangle. With a top of 4, rows 6, 9, 12
      // and 15 count, giving 12 * 2 * 4 = 96 pixels.
      for (auto* it = both.getFirstItem(); it; it = it->next)
        pixels += it->value.width() * it->value.height();
      int rows = 0;
      for (int i = 0; i < 6; ++i) rows += (3 * i >= (seed + round) % 7 && 3 * i < 20) ? 1 : 0;
      if (pixels != 12 * 2 * rows) ++failures;
    }
  };
  constexpr int kThreads = 4;
  int failures[kThreads] = {};
  std::vector<std::thread> threads;
  // Each thread writes its own counter, which is read after the join; std::ref is needed because
  // std::thread copies its arguments.
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(work, t, std::ref(failures[t]));
  // Users start and stop the pool meanwhile.
  for (int i = 0; i < 200; ++i) {
    // The start at the top of the test keeps the count at 1 or more, so these stops never shut the
    // pool down.
    Region::init();
    Region::deInit();
  }
  for (auto& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
  EXPECT_EQ(Region::poolStats().slotsInUse, baseline);
  EXPECT_EQ(Region::poolStats().initCount, 1);
}
