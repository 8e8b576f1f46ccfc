#pragma once
// Growable array of trivially copyable elements on a replaceable allocator.
//
// Storage is raw memory from the allocator; elements are copied bytewise, never constructed or
// destroyed one by one. The vector gets a DefaultVectorAllocator (malloc/free) at its first growth.
// Owners share a vector through std::shared_ptr (see Slice and AoS); the vector itself is not copyable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace solvane {
namespace flux {

template <class T>
class VectorAllocator {
 public:
  virtual T* allocate(unsigned long n, void* hint) = 0;
  virtual void deallocate(T* p, unsigned long n) = 0;
  // Largest element count whose byte size fits a size_t.
  virtual unsigned long max_size() const { return std::numeric_limits<std::size_t>::max() / sizeof(T); }

 protected:
  // Owners hold allocators through shared_ptr made from the concrete type.
  ~VectorAllocator() = default;
};

template <class T>
class DefaultVectorAllocator final : public VectorAllocator<T> {
 public:
  // The hint is ignored; a count beyond max_size() or a failing malloc throws std::bad_alloc.
  T* allocate(unsigned long n, void* /*hint*/) override {
    if (n > this->max_size()) throw std::bad_alloc();
    void* p = std::malloc(n * sizeof(T));
    if (!p && n != 0) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, unsigned long /*n*/) override {
    if (p) std::free(p);
  }
};

template <class T>
class vector {
  static_assert(std::is_trivially_copyable<T>::value, "flux::vector holds trivially copyable elements");

 public:
  using value_type = T;
  using size_type = std::size_t;
  using iterator = T*;
  using const_iterator = const T*;

  vector() = default;
  explicit vector(std::shared_ptr<VectorAllocator<T>> allocator) : allocator_(std::move(allocator)) {}
  vector(const vector&) = delete;
  vector& operator=(const vector&) = delete;
  vector(vector&& other) noexcept { swap(other); }
  vector& operator=(vector&& other) noexcept {
    vector(std::move(other)).swap(*this);
    return *this;
  }
  ~vector() { release(); }

  void swap(vector& other) noexcept {
    std::swap(begin_, other.begin_);
    std::swap(end_, other.end_);
    std::swap(capEnd_, other.capEnd_);
    allocator_.swap(other.allocator_);
  }

  size_type size() const { return static_cast<size_type>(end_ - begin_); }
  size_type capacity() const { return static_cast<size_type>(capEnd_ - begin_); }
  bool empty() const { return begin_ == end_; }
  const std::shared_ptr<VectorAllocator<T>>& allocator() const { return allocator_; }

  T* data() { return begin_; }
  const T* data() const { return begin_; }
  iterator begin() { return begin_; }
  iterator end() { return end_; }
  const_iterator begin() const { return begin_; }
  const_iterator end() const { return end_; }
  T& operator[](size_type i) { return begin_[i]; }
  const T& operator[](size_type i) const { return begin_[i]; }
  T& back() { return end_[-1]; }
  const T& back() const { return end_[-1]; }

  // Grows a full vector for one more element: capacity 1 when empty, else twice the size.
  void expand() {
    const size_type s = size();
    if (s == 0) {
      reallocate(1);
      return;
    }
    if (s > maxSize() / 2) throw std::bad_alloc();
    reallocate(2 * s);
  }

  // Sets the capacity to exactly n elements. Shrinking below the size would lose elements: refused.
  void expand(size_type n) {
    if (n < size()) throw std::length_error("flux::vector::expand below size");
    reallocate(n);
  }

  // Makes room for n elements without changing the size.
  void reserve(size_type n) {
    if (capacity() < n) expand(n);
  }

  void push_back(const T& value) {
    if (end_ == capEnd_) expand();
    std::memcpy(static_cast<void*>(end_), &value, sizeof(T));
    ++end_;
  }

  // Sets the size to n; new elements are zero-filled.
  void resize(size_type n) {
    const size_type s = size();
    if (n > s) {
      reserve(n);
      std::memset(static_cast<void*>(end_), 0, (n - s) * sizeof(T));
    }
    end_ = begin_ + n;
  }

  // Empties the vector and keeps its storage.
  void clear() { end_ = begin_; }

 private:
  size_type maxSize() const {
    return allocator_ ? allocator_->max_size() : std::numeric_limits<std::size_t>::max() / sizeof(T);
  }

  void reallocate(size_type capacity) {
    // A new allocator is adopted only once the new storage exists, so a failure leaves the vector unchanged.
    std::shared_ptr<VectorAllocator<T>> alloc = allocator_;
    if (!alloc) alloc = std::make_shared<DefaultVectorAllocator<T>>();
    if (capacity > alloc->max_size()) throw std::bad_alloc();
    const size_type s = size();
    T* fresh = alloc->allocate(capacity, nullptr);
    if (s) std::memcpy(static_cast<void*>(fresh), begin_, s * sizeof(T));
    if (allocator_) allocator_->deallocate(begin_, this->capacity());
    allocator_ = std::move(alloc);
    begin_ = fresh;
    end_ = fresh + s;
    capEnd_ = fresh + capacity;
  }

  void release() {
    if (allocator_) allocator_->deallocate(begin_, capacity());
    allocator_.reset();
    begin_ = end_ = capEnd_ = nullptr;
  }

  T* begin_ = nullptr;
  T* end_ = nullptr;
  T* capEnd_ = nullptr;
  std::shared_ptr<VectorAllocator<T>> allocator_;
};

}  // namespace flux
}  // namespace solvane
