/*
 * Hands out fixed-size slots cut from larger packets. allocate takes the first free slot of the
 * first packet in the free-packet list and writes the packet's address just before the object;
 * deallocate reads that address back, so it returns the slot without a search. A packet is in that
 * list exactly while it has a free slot, and newPacket, allocate and deallocate keep it so. Packet
 * memory comes from virtual functions, which ties the release of the last packets to a derived
 * destructor.
 */
#include "src/Region/RegularAllocator_GP.h"

#include <algorithm>
#include <new>

namespace QZ::GP::DA {

namespace {

constexpr std::size_t kAlign = alignof(std::max_align_t);

// Division instead of a bit mask, so a need not be a power of two: roundUp(13, 8) is 20 / 8 * 8 =
// 16.
constexpr std::size_t roundUp(std::size_t n, std::size_t a) { return (n + a - 1) / a * a; }

// A free slot keeps the next free slot where its object would be.
struct FreeLink {
  FreeLink* next;
};

} // namespace

struct RegularAllocatorBase::Packet {
  Packet* allPrev;
  Packet* allNext;
  Packet* freePrev;
  Packet* freeNext;
  FreeLink* freeHead;
  std::size_t used;
  std::size_t slots;
  std::size_t bytes;
  bool inFreeList;
};

namespace {

constexpr std::size_t kHeaderSize = roundUp(sizeof(RegularAllocatorBase::Packet), kAlign);

} // namespace

// Objects start one pointer into a slot, and slot sizes are multiples of alignof(void*), so an
// object gets pointer alignment and no more.
static_assert(alignof(DETAIL::ListItem<Rect>) <= alignof(void*));

// Zero settings are raised to 1 and the maximum to at least the first packet's size. With 8-byte
// pointers, 20-byte objects give slots of 8 + 20 = 28, rounded up to 32.
RegularAllocatorBase::RegularAllocatorBase(const Settings& settings)
    : m_settings{std::max<std::size_t>(settings.objectSize, 1),
                 std::max<std::size_t>(settings.firstPacketSlots, 1),
                 std::max(settings.maxPacketSlots, std::max<std::size_t>(settings.firstPacketSlots, 1))},
      m_slotSize(roundUp(sizeof(Packet*) + std::max(m_settings.objectSize, sizeof(FreeLink)),
                         alignof(void*))),
      m_nextPacketSlots(m_settings.firstPacketSlots) {}

RegularAllocatorBase::~RegularAllocatorBase() = default;

void RegularAllocatorBase::setUp() {
  m_setUp = true;
  if (!m_allPackets) newPacket();
}

void RegularAllocatorBase::tearDown() {
  m_setUp = false;
  Packet* p = m_allPackets;
  while (p) {
    // Read before the release, which frees the header holding the link.
    Packet* next = p->allNext;
    if (p->used == 0) releasePacket(p);
    p = next;
  }
  // Growth starts over only when no packet survived; otherwise the sizes still describe the
  // packets kept.
  if (!m_allPackets) {
    m_largestPacketSlots = 0;
    m_nextPacketSlots = m_settings.firstPacketSlots;
  }
}

void RegularAllocatorBase::releaseAllPackets() {
  while (m_allPackets) {
    m_slotsInUse -= m_allPackets->used;
    m_allPackets->used = 0;
    releasePacket(m_allPackets);
  }
}

RegularAllocatorBase::Packet* RegularAllocatorBase::newPacket() {
  const std::size_t slots = m_nextPacketSlots;
  const std::size_t bytes = kHeaderSize + slots * m_slotSize;
  void* raw = allocatePacket(bytes); // throws std::bad_alloc
  auto* p = new (raw) Packet{};
  p->slots = slots;
  p->bytes = bytes;

  // Chain the slots into the free list in address order.
  auto* base = static_cast<unsigned char*>(raw) + kHeaderSize;
  FreeLink* head = nullptr;
  for (std::size_t i = slots; i-- > 0;) {
    unsigned char* slot = base + i * m_slotSize;
    auto* link = new (slot + sizeof(Packet*)) FreeLink{head};
    head = link;
  }
  p->freeHead = head;

  p->allNext = m_allPackets;
  if (m_allPackets) m_allPackets->allPrev = p;
  else m_oldestPacket = p;
  m_allPackets = p;
  ++m_packetCount;
  linkFrontFree(p);

  m_bytesInUse += bytes;
  if (slots >= m_largestPacketSlots) {
    m_largestPacketSlots = slots;
    // Doubles up to the maximum: a first size of 8 and a maximum of 20 give packets of 8, 16, 20,
    // 20.
    m_nextPacketSlots = std::min(m_settings.maxPacketSlots, 2 * slots);
  }
  return p;
}

void RegularAllocatorBase::releasePacket(Packet* p) {
  if (p->inFreeList) unlinkFree(p);
  if (p->allPrev) p->allPrev->allNext = p->allNext;
  else m_allPackets = p->allNext;
  if (p->allNext) p->allNext->allPrev = p->allPrev;
  else m_oldestPacket = p->allPrev;
  --m_packetCount;
  m_bytesInUse -= p->bytes;
  // Saved first because the header is gone when deallocatePacket needs the size.
  const std::size_t bytes = p->bytes;
  p->~Packet();
  deallocatePacket(p, bytes);
}

void RegularAllocatorBase::unlinkFree(Packet* p) {
  if (p->freePrev) p->freePrev->freeNext = p->freeNext;
  else m_freePackets = p->freeNext;
  if (p->freeNext) p->freeNext->freePrev = p->freePrev;
  p->freePrev = p->freeNext = nullptr;
  p->inFreeList = false;
}

void RegularAllocatorBase::linkFrontFree(Packet* p) {
  p->freePrev = nullptr;
  p->freeNext = m_freePackets;
  if (m_freePackets) m_freePackets->freePrev = p;
  m_freePackets = p;
  p->inFreeList = true;
}

void* RegularAllocatorBase::allocate() {
  // newPacket links its packet as free and throws before any counter changes, so a failure leaves
  // the pool as it was.
  Packet* p = m_freePackets ? m_freePackets : newPacket();
  FreeLink* link = p->freeHead;
  p->freeHead = link->next;
  auto* slot = reinterpret_cast<unsigned char*>(link) - sizeof(Packet*);
  *reinterpret_cast<Packet**>(slot) = p;
  ++p->used;
  ++m_slotsInUse;
  if (!p->freeHead) unlinkFree(p);
  return link;
}

void RegularAllocatorBase::deallocate(void* object) {
  if (!object) return;
  auto* slot = static_cast<unsigned char*>(object) - sizeof(Packet*);
  Packet* p = *reinterpret_cast<Packet**>(slot);
  // A packet outside the free list had no free slot, so this release must link it again.
  const bool wasFull = !p->inFreeList;
  p->freeHead = new (object) FreeLink{p->freeHead};
  if (wasFull) linkFrontFree(p);
  --p->used;
  --m_slotsInUse;
  if (p->used == 0 && (!m_setUp || p != m_oldestPacket)) {
    // Giving up a packet of the largest size undoes the last doubling: with 16 the largest and 32
    // next, the next packet has 16 again.
    if (p->slots == m_largestPacketSlots) m_nextPacketSlots = m_largestPacketSlots;
    releasePacket(p);
  }
}

void* TURegularAllocatorWT::allocatePacket(std::size_t bytes) { return new std::byte[bytes]; }

void TURegularAllocatorWT::deallocatePacket(void* packet, std::size_t) {
  delete[] static_cast<std::byte*>(packet);
}

// Must run here: in the base destructor deallocatePacket would be pure virtual again.
TURegularAllocatorWT::~TURegularAllocatorWT() { releaseAllPackets(); }

void* TURegularAllocator::allocateLocked() {
  std::lock_guard lock(m_mutex);
  return allocate();
}

void TURegularAllocator::deallocateLocked(void* object) {
  std::lock_guard lock(m_mutex);
  deallocate(object);
}

} // namespace QZ::GP::DA
