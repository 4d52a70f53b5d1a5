#pragma once
// A pool of fixed-size slots, allocated in packets. Each slot holds a back
// pointer to its packet followed by the pooled object, so a release finds its
// packet at once. Packets with free slots are kept in their own list; a
// packet that becomes empty is released at once, except the oldest one while
// the pool is set up.

#include <gp/Region.h>

#include <cstddef>
#include <mutex>

namespace QZ::GP::DA {

class RegularAllocatorBase {
public:
  struct Settings {
    std::size_t objectSize;       // bytes of one pooled object
    std::size_t firstPacketSlots; // slots of the first packet
    std::size_t maxPacketSlots;   // growth stops here
  };

  explicit RegularAllocatorBase(const Settings& settings);
  RegularAllocatorBase(const RegularAllocatorBase&) = delete;
  RegularAllocatorBase& operator=(const RegularAllocatorBase&) = delete;

protected:
  // Raw memory for one packet; throws std::bad_alloc when there is none.
  virtual void* allocatePacket(std::size_t bytes) = 0;
  virtual void deallocatePacket(void* packet, std::size_t bytes) = 0;

public:
  virtual ~RegularAllocatorBase();

  // Marks the pool set up and makes the first packet when there is none.
  // While set up, the oldest packet stays even when it is empty.
  void setUp();
  // Marks the pool not set up and releases every packet that holds no object
  // in use. A packet that still holds objects is kept until its last object
  // is released, so that no object's memory goes while it is in use.
  void tearDown();
  bool isSetUp() const { return m_setUp; }

  // One slot's object storage; makes a packet when none has a free slot
  // (std::bad_alloc when that fails).
  void* allocate();
  void deallocate(void* object);

  std::size_t packetCount() const { return m_packetCount; }
  std::size_t slotsInUse() const { return m_slotsInUse; }
  std::size_t bytesInUse() const { return m_bytesInUse; }
  std::size_t nextPacketSlots() const { return m_nextPacketSlots; }
  std::size_t largestPacketSlots() const { return m_largestPacketSlots; }
  std::size_t slotSize() const { return m_slotSize; }

protected:
  // Releases every packet whatever it holds; for destructors of derived
  // classes that allocate the packets (the objects must no longer be in use).
  void releaseAllPackets();

public:
  struct Packet; // header of a packet, defined with the code

private:
  Packet* newPacket();
  void releasePacket(Packet* packet);
  void unlinkFree(Packet* packet);
  void linkFrontFree(Packet* packet);

  const Settings m_settings;
  const std::size_t m_slotSize;
  bool m_setUp = false;

  Packet* m_allPackets = nullptr;  // newest first
  Packet* m_oldestPacket = nullptr; // the last of m_allPackets
  Packet* m_freePackets = nullptr;  // packets with a free slot
  std::size_t m_packetCount = 0;
  std::size_t m_slotsInUse = 0;
  std::size_t m_bytesInUse = 0;
  std::size_t m_largestPacketSlots = 0;
  std::size_t m_nextPacketSlots = 0;
};

// Packets as plain arrays of bytes from the C++ heap.
class TURegularAllocatorWT : public RegularAllocatorBase {
public:
  using RegularAllocatorBase::RegularAllocatorBase;

protected:
  void* allocatePacket(std::size_t bytes) override;
  void deallocatePacket(void* packet, std::size_t bytes) override;

public:
  ~TURegularAllocatorWT() override;
};

// Every allocation and release under one recursive mutex.
class TURegularAllocator : public TURegularAllocatorWT {
public:
  using TURegularAllocatorWT::TURegularAllocatorWT;
  std::recursive_mutex& mutex() { return m_mutex; }
  void* allocateLocked();
  void deallocateLocked(void* object);

private:
  std::recursive_mutex m_mutex;
};

// The region pool: one slot per region list item.
class RegularAllocator : public TURegularAllocator {
public:
  static constexpr std::size_t kFirstPacketSlots = 8192;
  static constexpr std::size_t kMaxPacketSlots = 6710886;

  RegularAllocator()
      : TURegularAllocator(
            Settings{sizeof(DETAIL::ListItem<Rect>), kFirstPacketSlots, kMaxPacketSlots}) {}
};

} // namespace QZ::GP::DA
