#pragma once
// Point storage: Slice (one shared column), SoA (one column per field) and AoS (one array of Compound
// elements), and the two errors of organised-cloud construction.
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "flux/fields.h"
#include "flux/vector.h"

namespace solvane {
namespace flux {

class InvalidOrganized : public std::exception {
 public:
  const char* what() const noexcept override { return "Cloud dimensions don't match element count"; }
};

class MismatchedSlices : public std::exception {
 public:
  const char* what() const noexcept override { return "Mismatched slice sizes in SoA"; }
};

// One column of field F, shared by reference count. Never null: a moved-from slice holds a new empty column.
template <class F>
class Slice {
 public:
  using Column = vector<F>;

  Slice() : column_(std::make_shared<Column>()) {}
  explicit Slice(std::shared_ptr<Column> column) : column_(column ? std::move(column) : std::make_shared<Column>()) {}
  Slice(const Slice&) = default;
  Slice(Slice&& other) : column_(other.column_) { other.column_ = std::make_shared<Column>(); }
  Slice& operator=(const Slice&) = default;
  Slice& operator=(Slice&& other) {
    if (this != &other) {
      auto fresh = std::make_shared<Column>();
      column_ = std::move(other.column_);
      other.column_ = std::move(fresh);
    }
    return *this;
  }

  Column& operator*() const { return *column_; }
  Column* operator->() const { return column_.get(); }
  Column& column() const { return *column_; }
  const std::shared_ptr<Column>& shared() const { return column_; }
  std::size_t size() const { return column_->size(); }

 private:
  std::shared_ptr<Column> column_;
};

// A field's column in an SoA: the main slice and an optional second slice of the same field.
template <class F>
struct SoAColumn {
  Slice<F> slice;
  std::optional<Slice<F>> second;
};

// Structure-of-arrays storage: SoA<F1, Rest...> derives from SoA<Rest...> and adds the column of F1.
template <class... F>
class SoA;

template <class F>
class SoA<F> {
 public:
  template <class G>
  SoAColumn<G>& column() {
    static_assert(std::is_same<G, F>::value, "field not in this storage");
    return column_;
  }
  template <class G>
  const SoAColumn<G>& column() const {
    static_assert(std::is_same<G, F>::value, "field not in this storage");
    return column_;
  }

  // Common element count of the main slices; MismatchedSlices when they differ.
  std::size_t size() const { return column_.slice.size(); }

 private:
  SoAColumn<F> column_;
};

template <class F, class G, class... Rest>
class SoA<F, G, Rest...> : public SoA<G, Rest...> {
  using Base = SoA<G, Rest...>;

 public:
  template <class H>
  SoAColumn<H>& column() {
    if constexpr (std::is_same<H, F>::value)
      return column_;
    else
      return Base::template column<H>();
  }
  template <class H>
  const SoAColumn<H>& column() const {
    if constexpr (std::is_same<H, F>::value)
      return column_;
    else
      return Base::template column<H>();
  }

  std::size_t size() const {
    const std::size_t rest = Base::size();
    if (column_.slice.size() != rest) throw MismatchedSlices();
    return rest;
  }

 private:
  SoAColumn<F> column_;
};

// Main slice and column of field H of any storage.
template <class H, class... F>
Slice<H>& slice(SoA<F...>& s) {
  return s.template column<H>().slice;
}
template <class H, class... F>
const Slice<H>& slice(const SoA<F...>& s) {
  return s.template column<H>().slice;
}

// Array-of-structures storage: one shared array of Compound<F...> elements. Copies share the array.
template <class... F>
class AoS {
 public:
  using Element = Compound<F...>;
  using Array = vector<Element>;

  AoS() : array_(std::make_shared<Array>()) {}

  Array& operator*() const { return *array_; }
  Array* operator->() const { return array_.get(); }
  Array& array() const { return *array_; }
  const std::shared_ptr<Array>& shared() const { return array_; }
  std::size_t size() const { return array_->size(); }

  // Sole owner: empties the array and keeps its capacity. Shared: takes a new empty array and leaves the
  // old contents to the other owners.
  void clear() {
    if (array_.use_count() == 1)
      array_->clear();
    else
      array_ = std::make_shared<Array>();
  }

 private:
  std::shared_ptr<Array> array_;
};

}  // namespace flux
}  // namespace solvane
