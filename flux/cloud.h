#pragma once
// Organised point cloud: column storage plus a header record.
//
// Copies share the columns (one reference per slice) and copy the header; moves take the columns over
// and leave the source with new empty ones. The templates never copy point data.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

#include "flux/fields.h"
#include "flux/storage.h"

namespace solvane {
namespace flux {

namespace detail {
template <class H, class = void>
struct HasDim2 : std::false_type {};
template <class H>
struct HasDim2<H, std::enable_if_t<std::is_base_of<Dim<2, false>, H>::value>> : std::true_type {};

template <class T, class... List>
struct Contains : std::disjunction<std::is_same<T, List>...> {};
}  // namespace detail

template <class Header, template <class...> class Storage, class... F>
class Cloud {
 public:
  using HeaderType = Header;
  using StorageType = Storage<F...>;

  Cloud() = default;
  Cloud(const Cloud&) = default;
  Cloud(Cloud&&) = default;
  Cloud& operator=(const Cloud&) = default;
  Cloud& operator=(Cloud&&) = default;

  // Takes over filled columns and the header, then validates: MismatchedSlices when the columns differ
  // in length, InvalidOrganized when the grid extents do not multiply to the point count.
  Cloud(StorageType&& storage, Header header) : storage_(std::move(storage)), header_(std::move(header)) {
    validate();
  }

  // Projection onto a subset of another cloud's fields: the kept columns are shared, the others stay in
  // the source; the header is taken (sensor id moved out of the source). Validates as above.
  template <class... G, class = std::enable_if_t<(sizeof...(G) > sizeof...(F)) &&
                                                 std::conjunction<detail::Contains<F, G...>...>::value>>
  explicit Cloud(Cloud<Header, Storage, G...> src) : header_(std::move(src.header())) {
    (takeColumn<F>(src.storage()), ...);
    validate();
  }

  StorageType& storage() { return storage_; }
  const StorageType& storage() const { return storage_; }
  Header& header() { return header_; }
  const Header& header() const { return header_; }

  // Main slice and column of field H.
  template <class H>
  Slice<H>& slice() {
    return storage_.template column<H>().slice;
  }
  template <class H>
  const Slice<H>& slice() const {
    return storage_.template column<H>().slice;
  }
  template <class H>
  vector<H>& column() {
    return *slice<H>();
  }
  template <class H>
  const vector<H>& column() const {
    return *slice<H>();
  }

  // Header part P (Dim<2, false>, SensorID, Sequence, TimeStamp).
  template <class P>
  P& part() {
    return static_cast<P&>(header_);
  }
  template <class P>
  const P& part() const {
    return static_cast<const P&>(header_);
  }

  // Common column length; MismatchedSlices when the columns differ.
  std::size_t size() const { return storage_.size(); }

 private:
  template <class H, class Src>
  void takeColumn(Src& src) {
    auto& from = src.template column<H>();
    auto& to = storage_.template column<H>();
    to.slice = from.slice;
    to.second = from.second;
  }

  void validate() const {
    const std::size_t n = storage_.size();
    if constexpr (detail::HasDim2<Header>::value) {
      std::uint64_t count = 0;
      if (!static_cast<const Dim<2, false>&>(header_).count(count) || count != n) throw InvalidOrganized();
    }
  }

  StorageType storage_;
  Header header_;
};

// The clouds that travel through the system.
using CloudXYZI = Cloud<OrganizedHeader, SoA, CartF, IntensityF>;
using CloudXYZFjordI = Cloud<OrganizedHeader, SoA, CartF, PolarF, IntensityF>;
using CloudFjordI = Cloud<OrganizedHeader, SoA, PolarF, IntensityF>;

}  // namespace flux
}  // namespace solvane
