#pragma once
// Reused storage for received packets. A packet is handed out as a shared constant byte vector; when its
// last holder lets go, on whatever thread, the vector (with its capacity) and the shared pointer's control
// block go back to the pool together, so a steady stream allocates nothing once the pool holds as many
// packets as are in use at a time.
//
// One thread takes packets (take); any thread may drop them. A dropped packet goes onto a stack of returned
// slots without a lock; the taker takes that stack whole once its own free slots are used up, so taking and
// dropping never wait for each other. The pool counts its packets out in groups: taking a packet touches
// nothing a dropping thread writes. The pool lives until its owner's handle and every packet it handed out are
// gone; the owner lets go on the taking thread, or once that thread has stopped taking.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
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

  // Keeps at most `keep` free packets (what came back beyond that goes when the taker takes it back); storage
  // above `largest` bytes is not kept.
  static Handle create(std::size_t keep, std::size_t largest) { return Handle(new PacketPool(keep, largest)); }

  PacketPool(const PacketPool&) = delete;
  PacketPool& operator=(const PacketPool&) = delete;

  // A packet holding a copy of data[0, size). The taking thread only. Inlined: a packet returned through memory
  // is read back whole, which waits for every store of the copy before it.
  __attribute__((always_inline)) Packet take(const char* data, std::size_t size) {
    Slot* slot = free_ ? free_ : refill();
    if (slot) {
      free_ = next(slot);
      // Fetch ahead while this packet is copied: the next slot's bytes, as many as its last packet had (up to
      // kFetchAhead; the slot itself was fetched by the take before), and the slot after it.
      if (free_) {
        const char* bytes = free_->bytes.data();
        const std::size_t end = std::min(free_->bytes.size(), kFetchAhead);
        for (std::size_t at = 0; at < end; at += 64) __builtin_prefetch(bytes + at, 1);
        if (Slot* after = next(free_)) __builtin_prefetch(after, 1);
      }
    } else {
      slot = new Slot;
      ++slots_;
    }
    try {
      slot->bytes.assign(data, data + size);
    } catch (...) {
      delete slot;
      --slots_;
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
  // Bytes of the next packet's storage fetched ahead.
  static constexpr std::size_t kFetchAhead = 4096;
  // Packets counted out at a time.
  static constexpr std::uint64_t kGroup = 32;

  // One cache line: the packet's holders and the taker each fetch one line per packet besides the bytes.
  struct Slot {
    // The control block while the packet is out, the next free slot while it is free.
    alignas(64) unsigned char block[kBlockSize];
    std::vector<char> bytes;
  };
  static Slot* next(const Slot* s) {
    Slot* n;
    std::memcpy(&n, s->block, sizeof n);
    return n;
  }
  static void setNext(Slot* s, Slot* n) { std::memcpy(s->block, &n, sizeof n); }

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
    // The control block is gone by now: its room holds the slot's link.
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

  PacketPool(std::size_t keep, std::size_t largest) : keep_(keep), largest_(largest) {}

  ~PacketPool() {
    deleteList(free_);
    deleteList(returned_.load(std::memory_order_acquire));
  }

  static void deleteList(Slot* s) {
    while (s) delete std::exchange(s, next(s));
  }

  // The owner's handle lets go: the pool goes once every packet taken so far is back.
  void release() { drop(1 + credit_); }

  // Takes every returned slot and returns the first, or null when none came back. While the pool has more slots
  // than it keeps, it keeps `keep_` free ones and deletes the rest.
  Slot* refill() {
    free_ = returned_.exchange(nullptr, std::memory_order_acquire);
    if (slots_ <= keep_) return free_;
    Slot* last = nullptr;
    std::size_t kept = 0;
    for (Slot* s = free_; s; last = s, s = next(s), ++kept) {
      if (kept == keep_) {
        if (last)
          setNext(last, nullptr);
        else
          free_ = nullptr;
        for (Slot* d = s; d; --slots_) delete std::exchange(d, next(d));
        break;
      }
    }
    return free_;
  }

  void giveBack(Slot* slot) {
    if (slot->bytes.capacity() > largest_) std::vector<char>().swap(slot->bytes);
    Slot* head = returned_.load(std::memory_order_relaxed);
    do {
      setNext(slot, head);
    } while (!returned_.compare_exchange_weak(head, slot, std::memory_order_release, std::memory_order_relaxed));
    drop(1);
  }

  void drop(std::uint64_t n) {
    if (refs_.fetch_sub(n, std::memory_order_acq_rel) == n) delete this;
  }

  const std::size_t keep_;
  const std::size_t largest_;
  // The taking thread's own: its free slots (a list through Slot::next), the slots it made and has not
  // deleted, and how many packets it may still hand out before it counts out the next group.
  Slot* free_ = nullptr;
  std::size_t slots_ = 0;
  std::uint64_t credit_ = 0;
  // Shared with the dropping threads, on a cache line of their own: the slots given back, and one count for
  // the owner's handle, each packet out and the taker's credit.
  alignas(64) std::atomic<Slot*> returned_{nullptr};
  std::atomic<std::uint64_t> refs_{1};
};

}  // namespace client
}  // namespace solvane
