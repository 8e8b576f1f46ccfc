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

}  // namespace

TEST(PacketPool, ReusedStorageKeepsEveryPacketsOwnBytes) {
  // Sizes below, at and above the largest storage kept (4096), an empty packet, and a packet that grows a
  // vector taken back from a smaller one.
  const std::vector<std::size_t> sizes = {1224, 20, 0, 4096, 4097, 70000, 1224, 3000, 33, 1225};
  auto pool = PacketPool::create(8, 4096);
  std::vector<PacketPool::Packet> held;
  std::vector<std::vector<char>> expected;
  for (int round = 0; round < 50; ++round) {
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      const int seed = round * 100 + static_cast<int>(i);
      const auto want = bytesOf(sizes[i], seed);
      auto packet = pool->take(want.data(), want.size());
      ASSERT_EQ(*packet, want);
      if (seed % 3 == 0) {  // some stay held while the others go back and come out again
        held.push_back(packet);
        expected.push_back(want);
      }
    }
    if (round % 10 == 9) {  // drop half of what is held
      held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(held.size() / 2));
      expected.erase(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(expected.size() / 2));
    }
    for (std::size_t k = 0; k < held.size(); ++k) ASSERT_EQ(*held[k], expected[k]) << "round " << round;
  }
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
