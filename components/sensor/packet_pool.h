#pragma once
// Reused storage for received packets. A packet is handed out as a shared constant byte vector; when its
// last holder lets go, on whatever thread, the vector (with its capacity) and the shared pointer's control
// block go back to the pool together, so a steady stream allocates nothing once the pool holds as many
// packets as are in use at a time.
//
// One thread takes packets (take); any thread may drop them. A dropped packet's slot goes into a ring of free
// slots without a lock (one that finds the ring full is deleted: the pool keeps no more), and the taker takes
// them in the order they came back, so it knows the slots it takes next and fetches them ahead: their lines were
// last written by the threads that dropped them. The pool counts its packets out in groups: taking a packet
// touches nothing a dropping thread writes but the ring's cells. The pool lives until its owner's handle and
// every packet it handed out are gone; the owner lets go on the taking thread, or once that thread has stopped
// taking.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace solvane {
namespace client {

class PacketPool {
 public:
  using Packet = std::shared_ptr<const std::vector<char>>;
  struct Release {
    void operator()(PacketPool* pool) const { pool->release(); }
  };
  using Handle = std::unique_ptr<PacketPool, Release>;

  // Keeps at most `keep` free packets (the largest power of two not above it); storage above `largest` bytes is
  // not kept.
  static Handle create(std::size_t keep, std::size_t largest) { return Handle(new PacketPool(keep, largest)); }

  PacketPool(const PacketPool&) = delete;
  PacketPool& operator=(const PacketPool&) = delete;

  // A packet holding a copy of data[0, size). The taking thread only. Inlined: a packet returned through memory
  // is read back whole, which waits for every store of the copy before it.
  __attribute__((always_inline)) Packet take(const char* data, std::size_t size) {
    Slot* slot = takeFree();
    if (!slot) slot = new Slot;
    try {
      slot->bytes.assign(data, data + size);
    } catch (...) {
      delete slot;
      throw;
    }
    if (credit_ == 0) {
      refs_.fetch_add(kGroup, std::memory_order_relaxed);
      credit_ = kGroup;
    }
    --credit_;
    // The control block goes into the slot's own block (BlockAllocator::allocate cannot fail).
    return Packet(&slot->bytes, Keep{}, BlockAllocator<char>(slot, this));
  }

 private:
  // Room for the control block of a packet's shared pointer (its deleter and allocator included).
  static constexpr std::size_t kBlockSize = 40;
  // Bytes of the next packet's storage fetched ahead, and how many takes ahead a free slot is fetched.
  static constexpr std::size_t kFetchAhead = 4096;
  static constexpr std::uint64_t kSlotsAhead = 4;
  // Packets counted out at a time: the count's line is written by every drop, and its locked add waits for the
  // copies before it.
  static constexpr std::uint64_t kGroup = 1024;

  // One cache line: the packet's holders and the taker each fetch one line per packet besides the bytes.
  struct Slot {
    alignas(64) unsigned char block[kBlockSize];  // the control block while the packet is out
    std::vector<char> bytes;
  };

  // A place in the ring of free slots: it holds a slot when seq is its position + 1, and is open for the slot
  // given back at its position when seq is the position.
  struct Cell {
    std::atomic<std::uint64_t> seq{0};
    Slot* slot = nullptr;
  };

  // The bytes stay in their slot: the slot goes back when the control block is released.
  struct Keep {
    void operator()(const std::vector<char>*) const {}
  };

  template <class T>
  struct BlockAllocator {
    using value_type = T;
    Slot* slot;
    PacketPool* pool;
    BlockAllocator(Slot* s, PacketPool* p) : slot(s), pool(p) {}
    template <class U>
    BlockAllocator(const BlockAllocator<U>& other) : slot(other.slot), pool(other.pool) {}
    T* allocate(std::size_t n) {
      static_assert(sizeof(T) <= kBlockSize && alignof(T) <= alignof(std::max_align_t),
                    "a packet's control block fits its slot");
      if (n != 1) throw std::bad_alloc();
      return reinterpret_cast<T*>(slot->block);
    }
    void deallocate(T*, std::size_t) { pool->giveBack(slot); }
    template <class U>
    bool operator==(const BlockAllocator<U>& other) const {
      return slot == other.slot;
    }
    template <class U>
    bool operator!=(const BlockAllocator<U>& other) const {
      return slot != other.slot;
    }
  };

  // The ring holds the largest power of two of slots that is at most `keep`.
  PacketPool(std::size_t keep, std::size_t largest) : capacity_(floorPowerOfTwo(keep)), largest_(largest) {
    if (capacity_) cells_.reset(new Cell[capacity_]);
    for (std::uint64_t i = 0; i < capacity_; ++i) cells_[i].seq.store(i, std::memory_order_relaxed);
  }

  ~PacketPool() {
    for (const auto end = enqueued_.load(std::memory_order_acquire); dequeued_ != end; ++dequeued_)
      delete cells_[dequeued_ & (capacity_ - 1)].slot;
  }

  static std::uint64_t floorPowerOfTwo(std::size_t n) {
    std::uint64_t p = n ? 1 : 0;
    while (p && p * 2 <= n) p *= 2;
    return p;
  }

  // The owner's handle lets go: the pool goes once every packet taken so far is back.
  void release() { drop(1 + credit_); }

  // The cell of ring position pos when it holds a slot, else null. The taking thread only.
  Cell* filled(std::uint64_t pos) const {
    Cell& c = cells_[pos & (capacity_ - 1)];
    return c.seq.load(std::memory_order_acquire) == pos + 1 ? &c : nullptr;
  }

  // The oldest free slot, or null when none is free; fetches ahead for the takes that follow.
  Slot* takeFree() {
    if (!capacity_) return nullptr;
    Cell* c = filled(dequeued_);
    if (!c) return nullptr;
    Slot* slot = c->slot;
    c->seq.store(dequeued_ + capacity_, std::memory_order_release);
    ++dequeued_;
    // The next slot was fetched kSlotsAhead takes ago: fetch the bytes its last packet had. Fetch the slot
    // kSlotsAhead on, and the cells beyond it.
    if (const Cell* n = filled(dequeued_)) {
      const char* bytes = n->slot->bytes.data();
      const std::size_t end = std::min(n->slot->bytes.size(), kFetchAhead);
      for (std::size_t at = 0; at < end; at += 64) __builtin_prefetch(bytes + at, 1);
    }
    if (const Cell* a = filled(dequeued_ + kSlotsAhead)) __builtin_prefetch(a->slot, 1);
    __builtin_prefetch(&cells_[(dequeued_ + 2 * kSlotsAhead) & (capacity_ - 1)], 1);
    return slot;
  }

  // Any thread: puts the slot into the ring, or deletes it when the ring is full.
  void giveBack(Slot* slot) {
    if (slot->bytes.capacity() > largest_) std::vector<char>().swap(slot->bytes);
    std::uint64_t pos = enqueued_.load(std::memory_order_relaxed);
    for (bool placed = false; capacity_ && !placed;) {
      Cell& c = cells_[pos & (capacity_ - 1)];
      const std::uint64_t seq = c.seq.load(std::memory_order_acquire);
      if (seq == pos) {
        if (enqueued_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
          c.slot = slot;
          c.seq.store(pos + 1, std::memory_order_release);
          placed = true;
          slot = nullptr;
        }
      } else if (seq < pos + 1) {
        break;  // the ring is full: the taker has not taken the slot a whole ring before
      } else {
        pos = enqueued_.load(std::memory_order_relaxed);
      }
    }
    delete slot;
    drop(1);
  }

  void drop(std::uint64_t n) {
    if (refs_.fetch_sub(n, std::memory_order_acq_rel) == n) delete this;
  }

  const std::uint64_t capacity_;
  const std::size_t largest_;
  std::unique_ptr<Cell[]> cells_;
  // The taking thread's own: the ring position it takes next, and how many packets it may still hand out
  // before it counts out the next group.
  std::uint64_t dequeued_ = 0;
  std::uint64_t credit_ = 0;
  // Shared with the dropping threads, on a cache line of their own: the ring position the next slot given back
  // goes to, and one count for the owner's handle, each packet out and the taker's credit.
  alignas(64) std::atomic<std::uint64_t> enqueued_{0};
  std::atomic<std::uint64_t> refs_{1};
};

}  // namespace client
}  // namespace solvane
