#include "diff_simd.hpp"

#include <compare>
#include <iterator>

namespace mirl::conditioning {

#if defined(__GNUC__) && defined(__x86_64__) && defined(__ELF__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
void subtractNeighbours(const double* in, double* out, std::size_t count) noexcept {
  for (std::size_t i = 0; i < count; ++i) out[i] = in[i + 1] - in[i];
}

namespace {

// Reads as the differences of neighbours, so that a vector can be extended by them in one pass.
class DifferenceIterator {
 public:
  using iterator_category = std::random_access_iterator_tag;
  using value_type = double;
  using difference_type = std::ptrdiff_t;
  using pointer = const double*;
  using reference = double;

  DifferenceIterator() = default;
  explicit DifferenceIterator(const double* at) noexcept : at_(at) {}
  double operator*() const noexcept { return at_[1] - at_[0]; }
  double operator[](difference_type n) const noexcept { return at_[n + 1] - at_[n]; }
  DifferenceIterator& operator++() noexcept {
    ++at_;
    return *this;
  }
  DifferenceIterator operator++(int) noexcept { return DifferenceIterator(at_++); }
  DifferenceIterator& operator--() noexcept {
    --at_;
    return *this;
  }
  DifferenceIterator operator--(int) noexcept { return DifferenceIterator(at_--); }
  DifferenceIterator& operator+=(difference_type n) noexcept {
    at_ += n;
    return *this;
  }
  DifferenceIterator& operator-=(difference_type n) noexcept {
    at_ -= n;
    return *this;
  }
  friend DifferenceIterator operator+(DifferenceIterator it, difference_type n) noexcept {
    return it += n;
  }
  friend DifferenceIterator operator+(difference_type n, DifferenceIterator it) noexcept {
    return it += n;
  }
  friend DifferenceIterator operator-(DifferenceIterator it, difference_type n) noexcept {
    return it -= n;
  }
  friend difference_type operator-(DifferenceIterator a, DifferenceIterator b) noexcept {
    return a.at_ - b.at_;
  }
  friend bool operator==(DifferenceIterator a, DifferenceIterator b) noexcept = default;
  friend auto operator<=>(DifferenceIterator a, DifferenceIterator b) noexcept = default;

 private:
  const double* at_ = nullptr;
};

}  // namespace

#if defined(__GNUC__) && defined(__x86_64__) && defined(__ELF__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
void appendNeighbourDifferences(std::vector<double>& out, const double* in, std::size_t count) {
  out.insert(out.end(), DifferenceIterator(in), DifferenceIterator(in + count));
}

}  // namespace mirl::conditioning
