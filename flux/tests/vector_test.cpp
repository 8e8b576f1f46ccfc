/*
 * Checks the growth rules of the custom vector, its dealings with a replaceable allocator, and
 * clearing of the shared array built on it. A recording allocator logs the sizes requested and
 * released, and can refuse a request or lower the maximum size, so tests can provoke failed growth
 * and then confirm that the contents survived.
 */
#include "flux/vector.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "flux/fields.h"
#include "flux/storage.h"

using namespace solvane::flux;

namespace {

// Allocator that records every call and can be told to fail or to cap its size.
template <class T>
class RecordingAllocator final : public VectorAllocator<T> {
 public:
  // Shared with the test, so the release made by the vector's destructor can still be read after
  // the vector and allocator are gone.
  struct Log {
    std::vector<unsigned long> allocated;
    std::vector<unsigned long> deallocated;
    bool fail = false;
  };
  explicit RecordingAllocator(std::shared_ptr<Log> log, unsigned long maxSize = 0) : log_(log), max_(maxSize) {}

  T* allocate(unsigned long n, void* hint) override {
    // Thrown before logging, so a refused request leaves no entry.
    if (log_->fail) throw std::bad_alloc();
    log_->allocated.push_back(n);
    return inner_.allocate(n, hint);
  }
  void deallocate(T* p, unsigned long n) override {
    log_->deallocated.push_back(n);
    inner_.deallocate(p, n);
  }
  // A cap of 0 means no cap and falls back to the base class limit.
  unsigned long max_size() const override { return max_ ? max_ : VectorAllocator<T>::max_size(); }

 private:
  std::shared_ptr<Log> log_;
  unsigned long max_;
  DefaultVectorAllocator<T> inner_;
};

vector<int> filled(int n) {
  vector<int> v;
  for (int i = 0; i < n; ++i) v.push_back(i * 10);
  return v;
}

}  // namespace

TEST(Vector, NewVectorIsEmptyWithoutAllocator) {
  vector<float> v;
  EXPECT_EQ(v.data(), nullptr);
  EXPECT_EQ(v.size(), 0u);
  EXPECT_EQ(v.capacity(), 0u);
  EXPECT_EQ(v.allocator(), nullptr);
}

TEST(Vector, GrowthDoublesAndSizedGrowthIsExact) {
  vector<int> v;
  v.expand();
  EXPECT_NE(v.allocator(), nullptr);  // default allocator made at the first growth
  EXPECT_EQ(v.capacity(), 1u);
  EXPECT_EQ(v.size(), 0u);

  vector<int> five;
  five.expand(5);
  for (int i = 0; i < 5; ++i) five.push_back(i * 10);
  ASSERT_EQ(five.capacity(), 5u);
  five.expand();
  EXPECT_EQ(five.capacity(), 10u);
  ASSERT_EQ(five.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(five[i], i * 10);

  vector<CartF> big;
  big.expand(150000);
  EXPECT_EQ(big.capacity(), 150000u);
  EXPECT_EQ(big.size(), 0u);

  // Appending grows 1, 2, 4, 8.
  vector<int> appended;
  std::vector<std::size_t> caps;
  // The capacity is noted after each append: the fourth element fits in 4, and only the fifth
  // forces 8.
  for (int i = 0; i < 5; ++i) {
    appended.push_back(i);
    caps.push_back(appended.capacity());
  }
  EXPECT_EQ(caps, (std::vector<std::size_t>{1, 2, 4, 4, 8}));
  EXPECT_EQ(appended.back(), 4);
}

TEST(Vector, StorageGoesBackToItsAllocatorWithCapacity) {
  auto log = std::make_shared<RecordingAllocator<int>::Log>();
  {
    vector<int> v(std::make_shared<RecordingAllocator<int>>(log));
    for (int i = 0; i < 3; ++i) v.push_back(i);  // 1, 2, 4
    // An exact request, so capacity goes from 4 to 9 and not to 8 or 16. Each growth releases the
    // previous block with its own capacity; the final 9 is released when the scope ends.
    v.expand(9);
  }
  EXPECT_EQ(log->allocated, (std::vector<unsigned long>{1, 2, 4, 9}));
  // The first release is of the empty start (null storage, capacity 0).
  EXPECT_EQ(log->deallocated, (std::vector<unsigned long>{0, 1, 2, 4, 9}));
}

TEST(Vector, FailedGrowthKeepsContents) {
  auto log = std::make_shared<RecordingAllocator<int>::Log>();
  vector<int> v(std::make_shared<RecordingAllocator<int>>(log));
  // Four appends fill capacity 4 exactly, so the next push_back has to allocate and meets the
  // failure.
  for (int i = 0; i < 4; ++i) v.push_back(i);
  log->fail = true;
  EXPECT_THROW(v.push_back(4), std::bad_alloc);
  EXPECT_THROW(v.expand(100), std::bad_alloc);
  ASSERT_EQ(v.size(), 4u);
  EXPECT_EQ(v.capacity(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(v[i], i);
}

TEST(Vector, GrowthBeyondMaxSizeIsRefused) {
  auto log = std::make_shared<RecordingAllocator<int>::Log>();
  vector<int> v(std::make_shared<RecordingAllocator<int>>(log, 5));
  for (int i = 0; i < 4; ++i) v.push_back(i);
  // Doubling is refused outright and not cut down to the maximum of 5, which is still reachable by
  // asking for it exactly.
  EXPECT_THROW(v.expand(), std::bad_alloc);   // 8 > 5
  EXPECT_THROW(v.expand(6), std::bad_alloc);  // 6 > 5
  v.expand(5);
  EXPECT_EQ(v.capacity(), 5u);

  DefaultVectorAllocator<int> alloc;
  // With 4-byte int and a 64-bit unsigned long, the maximum plus one is 2^62 elements, whose byte
  // count 2^64 wraps to 0. Without the check, a tiny block would pass for a huge one.
  EXPECT_THROW(alloc.allocate(alloc.max_size() + 1, nullptr), std::bad_alloc);  // byte count would wrap
}

TEST(Vector, SizedGrowthBelowSizeIsRefused) {
  vector<int> v = filled(6);
  // Shrinking to 3 would cut off live elements, so it is refused with length_error, before
  // anything changes.
  EXPECT_THROW(v.expand(3), std::length_error);
  ASSERT_EQ(v.size(), 6u);
  EXPECT_EQ(v[5], 50);
}

TEST(Vector, ResizeZeroFillsAndClearKeepsStorage) {
  vector<int> v = filled(2);
  // Elements 0 and 1 are kept and 2 to 4 become zero.
  v.resize(5);
  EXPECT_EQ(v[1], 10);
  EXPECT_EQ(v[2], 0);
  EXPECT_EQ(v[4], 0);
  const std::size_t cap = v.capacity();
  const int* data = v.data();
  v.clear();
  EXPECT_TRUE(v.empty());
  EXPECT_EQ(v.capacity(), cap);
  EXPECT_EQ(v.data(), data);
}

// The limits are 2^64 - 1 divided by 28, 12 and 4 bytes, rounded down. They assume a 64-bit
// unsigned long and a compound of seven floats without padding.
TEST(Vector, MaxSizeIsSizeRangeOverElementSize) {
  DefaultVectorAllocator<Compound<CartF, PolarF, IntensityF>> a28;
  DefaultVectorAllocator<CartF> a12;
  DefaultVectorAllocator<IntensityF> a4;
  EXPECT_EQ(a28.max_size(), 0x924924924924924ul);
  EXPECT_EQ(a12.max_size(), 0x1555555555555555ul);
  EXPECT_EQ(a4.max_size(), 0x3ffffffffffffffful);
}

TEST(AoS, ClearKeepsCapacityOnlyWhenSoleOwner) {
  using Points = AoS<CartF, PolarF, IntensityF>;
  Points buffer;
  buffer->push_back({CartF{1, 2, 3}, PolarF{4, 5, 6}, IntensityF{7}});
  buffer->push_back({CartF{8, 9, 10}, PolarF{11, 12, 13}, IntensityF{14}});
  const std::size_t cap = buffer->capacity();
  ASSERT_EQ(cap, 2u);

  Points other = buffer;  // shares the array
  // The array is shared here, so clearing it in place would wipe other's points too. buffer gets a
  // new array with capacity 0 instead, while a sole owner empties its array in place and keeps the
  // capacity of 2.
  buffer.clear();
  EXPECT_EQ(buffer.size(), 0u);
  EXPECT_EQ(buffer->capacity(), 0u);
  ASSERT_EQ(other.size(), 2u);
  EXPECT_EQ(other.array()[1].z, 10.f);
  EXPECT_EQ(other.array()[1].elevation, 13.f);
  EXPECT_EQ(other.array()[1].intensity, 14.f);

  other.clear();  // now the sole owner
  EXPECT_EQ(other.size(), 0u);
  EXPECT_EQ(other->capacity(), cap);
}

TEST(StorageErrors, Texts) {
  EXPECT_STREQ(InvalidOrganized().what(), "Cloud dimensions don't match element count");
  EXPECT_STREQ(MismatchedSlices().what(), "Mismatched slice sizes in SoA");
}
