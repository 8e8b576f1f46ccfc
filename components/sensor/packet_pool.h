#pragma once
// Reused storage for received packets. A packet is handed out as a shared constant byte vector; when its
// last holder lets go, on whatever thread, the vector (with its capacity) and the shared pointer's control
// block go back to the pool together, so a steady stream allocates nothing once the pool holds as many
// packets as are in use at a time.
//
// One thread takes packets (take); any thread may drop them. The taker fetches free packets in groups, so
// it locks the pool once per group rather than once per packet, and it counts what it hands out without a
// shared counter: taking a packet touches nothing a dropping thread writes. The pool lives until its owner's
// handle and every packet it handed out are gone; the owner lets go on the taking thread, or once that thread
// has stopped taking.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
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

  // Keeps at most `keep` free packets; storage above `largest` bytes is not kept.
  static Handle create(std::size_t keep, std::size_t largest) { return Handle(new PacketPool(keep, largest)); }

  PacketPool(const PacketPool&) = delete;
  PacketPool& operator=(const PacketPool&) = delete;

  // A packet holding a copy of data[0, size). The taking thread only.
  Packet take(const char* data, std::size_t size) {
    if (stash_.empty()) refill();
    Slot* slot;
    if (stash_.empty()) {
      slot = new Slot;
      slot->pool = this;
    } else {
      slot = stash_.back();
      stash_.pop_back();
    }
    try {
      slot->bytes.assign(data, data + size);
    } catch (...) {
      delete slot;
      throw;
    }
    ++taken_;
    // The control block goes into the slot's own block (BlockAllocator::allocate cannot fail).
    return Packet(&slot->bytes, Keep{}, BlockAllocator<char>(slot));
  }

 private:
  // Room for the control block of a packet's shared pointer.
  static constexpr std::size_t kBlockSize = 64;
  static constexpr std::size_t kGroup = 32;

  struct Slot {
    alignas(std::max_align_t) unsigned char block[kBlockSize];
    std::vector<char> bytes;
    PacketPool* pool = nullptr;
  };

  // The bytes stay in their slot: the slot goes back when the control block is released.
  struct Keep {
    void operator()(const std::vector<char>*) const {}
  };

  template <class T>
  struct BlockAllocator {
    using value_type = T;
    Slot* slot;
    explicit BlockAllocator(Slot* s) : slot(s) {}
    template <class U>
    BlockAllocator(const BlockAllocator<U>& other) : slot(other.slot) {}
    T* allocate(std::size_t n) {
      static_assert(sizeof(T) <= kBlockSize && alignof(T) <= alignof(std::max_align_t),
                    "a packet's control block fits its slot");
      if (n != 1) throw std::bad_alloc();
      return reinterpret_cast<T*>(slot->block);
    }
    void deallocate(T*, std::size_t) { slot->pool->giveBack(slot); }
    template <class U>
    bool operator==(const BlockAllocator<U>& other) const {
      return slot == other.slot;
    }
    template <class U>
    bool operator!=(const BlockAllocator<U>& other) const {
      return slot != other.slot;
    }
  };

  PacketPool(std::size_t keep, std::size_t largest) : keep_(keep), largest_(largest) {
    stash_.reserve(kGroup);
    free_.reserve(keep);
  }

  ~PacketPool() {
    for (auto* s : free_) delete s;
    for (auto* s : stash_) delete s;
  }

  // The owner's handle lets go: the pool goes once every packet taken so far is back.
  void release() {
    bool last;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      released_ = true;
      takenInAll_ = taken_;
      last = returned_ == takenInAll_;
    }
    if (last) delete this;
  }

  void refill() {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::size_t n = std::min(kGroup, free_.size());
    stash_.insert(stash_.end(), free_.end() - static_cast<std::ptrdiff_t>(n), free_.end());
    free_.resize(free_.size() - n);
  }

  void giveBack(Slot* slot) {
    if (slot->bytes.capacity() > largest_) std::vector<char>().swap(slot->bytes);
    bool kept = false, last = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (free_.size() < keep_) {
        free_.push_back(slot);
        kept = true;
      }
      ++returned_;
      last = released_ && returned_ == takenInAll_;
    }
    if (!kept) delete slot;
    if (last) delete this;
  }

  const std::size_t keep_;
  const std::size_t largest_;
  // The taking thread's own: packets handed out, and its share of free slots.
  std::uint64_t taken_ = 0;
  std::vector<Slot*> stash_;
  // Shared with the dropping threads, on a cache line of their own.
  alignas(64) std::mutex mutex_;
  std::vector<Slot*> free_;      // guarded by mutex_
  std::uint64_t returned_ = 0;   // guarded by mutex_
  bool released_ = false;        // the owner let go (guarded by mutex_)
  std::uint64_t takenInAll_ = 0;  // taken_ when the owner let go (guarded by mutex_)
};

}  // namespace client
}  // namespace solvane
