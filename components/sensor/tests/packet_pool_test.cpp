// PacketPool: reused packet storage never shows one packet's bytes in another, and packets outlive the pool's
// owner and may be dropped on any thread (run under AddressSanitizer and ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "components/sensor/packet_pool.h"

using solvane::client::PacketPool;

namespace {

std::vector<char> bytesOf(std::size_t size, int seed) {
  std::vector<char> b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<char>((seed * 131 + i * 7) & 0xFF);
  return b;
}

// Round after round makes a packet of each size through make(bytes, index) (null: none made), keeps some while the
// others go back and come out again, drops half of those kept now and then, and checks that every packet kept
// still holds its own bytes.
template <class Make>
void reuseRounds(const std::vector<std::size_t>& sizes, Make make) {
  std::vector<PacketPool::Packet> held;
  std::vector<std::vector<char>> expected;
  for (int round = 0; round < 50; ++round) {
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      const int seed = round * 100 + static_cast<int>(i);
      const auto want = bytesOf(sizes[i], seed);
      auto packet = make(want, i);
      if (!packet) continue;
      ASSERT_EQ(*packet, want);
      if (seed % 3 == 0) {
        held.push_back(packet);
        expected.push_back(want);
      }
    }
    if (round % 10 == 9) {
      held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(held.size() / 2));
      expected.erase(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(expected.size() / 2));
    }
    for (std::size_t k = 0; k < held.size(); ++k) ASSERT_EQ(*held[k], expected[k]) << "round " << round;
  }
}

}  // namespace

TEST(PacketPool, ReusedStorageKeepsEveryPacketsOwnBytes) {
  // Sizes below, at and above the largest storage kept (4096), an empty packet, and a packet that grows a
  // vector taken back from a smaller one.
  const std::vector<std::size_t> sizes = {1224, 20, 0, 4096, 4097, 70000, 1224, 3000, 33, 1225};
  auto pool = PacketPool::create(8, 4096);
  reuseRounds(sizes, [&](const std::vector<char>& want, std::size_t) { return pool->take(want.data(), want.size()); });
}

TEST(PacketPool, PacketsOutliveTheOwnerAndGoBackFromOtherThreads) {
  auto pool = PacketPool::create(64, 1 << 16);
  constexpr int kThreads = 4;
  constexpr int kPerThread = 2000;
  std::vector<std::vector<PacketPool::Packet>> shares(kThreads);
  std::vector<std::thread> droppers;
  std::atomic<int> wrong{0};
  // The owner keeps taking while other threads drop what it took before.
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kPerThread; ++i) {
      const auto want = bytesOf(100 + (i % 50), t * kPerThread + i);
      shares[t].push_back(pool->take(want.data(), want.size()));
    }
    droppers.emplace_back([&wrong, share = std::move(shares[t]), t]() mutable {
      for (int i = 0; i < kPerThread; ++i) {
        if (*share[i] != bytesOf(100 + (i % 50), t * kPerThread + i)) ++wrong;
        share[i].reset();
      }
    });
  }
  const auto last = bytesOf(500, 7);
  PacketPool::Packet kept = pool->take(last.data(), last.size());
  pool.reset();  // the owner goes first: the pool stays for the packets still out
  for (auto& d : droppers) d.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(*kept, last);
}

// Storage reserved to be written in place becomes a packet when published and goes back to the pool when not;
// reused storage never shows one packet's bytes in another, and storage still reserved outlives the owner.
TEST(PacketPool, ReservedStorageIsPublishedOrGoesBack) {
  // More than the pool keeps are reserved at a time; every third goes back unpublished.
  const std::vector<std::size_t> sizes = {1224, 20, 5000, 1224, 700, 1224, 1224, 33, 4096, 1224, 20, 1224};
  auto pool = PacketPool::create(8, 4096);
  std::vector<PacketPool::Storage> reserved;
  reuseRounds(sizes, [&](const std::vector<char>& want, std::size_t i) {
    if (i == 0) {
      reserved.clear();
      for (std::size_t k = 0; k < sizes.size(); ++k) reserved.push_back(pool->reserve());
    }
    std::vector<char>& bytes = reserved[i].bytes();
    bytes.resize(want.size());
    std::copy(want.begin(), want.end(), bytes.begin());
    if (i % 3 == 2) return PacketPool::Packet();
    PacketPool::Packet packet = pool->publish(std::move(reserved[i]));
    EXPECT_FALSE(reserved[i]);
    return packet;
  });
  PacketPool::Packet published = pool->publish(pool->reserve());
  PacketPool::Storage last = pool->reserve();
  pool.reset();  // the owner goes first: the pool stays for the storage still reserved and the packets out
  last.bytes().assign(100, 'x');
  reserved.clear();
  last = PacketPool::Storage();
  published.reset();
}
