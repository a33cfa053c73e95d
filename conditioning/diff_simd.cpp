/*
 * Subtracts neighbouring doubles, either into places the caller owns or onto the end of a vector.
 * Each loop body exists once and is inlined into a plain form and, where dispatch is compiled in,
 * an AVX2 form; the two public functions pick between them on each call by asking hasAvx2().
 */
#include "conditioning/internal/diff_simd.hpp"

#include "conditioning/internal/series.hpp"

#include <iterator>

namespace mirl::conditioning {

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
  // Reads the element after the current one too, so over {3, 5, 4} the iterator gives 2 and then
  // −1. The end iterator at in + count is not dereferenced, which makes in[count] the last double
  // read.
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
  // Lets the vector learn the number of new elements before it writes, since the iterator is
  // random access.
  friend difference_type operator-(DifferenceIterator a, DifferenceIterator b) noexcept {
    return a.at_ - b.at_;
  }
  friend bool operator==(DifferenceIterator a, DifferenceIterator b) noexcept = default;

 private:
  const double* at_ = nullptr;
};

// The loops, written once and compiled twice: inlined into the plain wrappers and into the AVX2
// ones below.
#if defined(__GNUC__)
#define MIRL_ALWAYS_INLINE [[gnu::always_inline]] inline
#else
#define MIRL_ALWAYS_INLINE inline
#endif

// Works in place because it runs upwards: out[i] is written after in[i] has been read for the last
// time, and the next step starts from in[i + 1].
MIRL_ALWAYS_INLINE void subtractLoop(const double* in, double* out, std::size_t count) noexcept {
  for (std::size_t i = 0; i < count; ++i) out[i] = in[i + 1] - in[i];
}

// `in` must not point into `out`, as the insertion may move the storage being read.
MIRL_ALWAYS_INLINE void appendLoop(std::vector<double>& out, const double* in, std::size_t count) {
  out.insert(out.end(), DifferenceIterator(in), DifferenceIterator(in + count));
}

#if defined(MIRL_HAVE_AVX2_DISPATCH)
// The forced inlining matters here: the loop body takes on this function's AVX2 target, whereas a
// separate call would run code built for the baseline.
[[gnu::target("avx2")]] void subtractAvx2(const double* in, double* out,
                                          std::size_t count) noexcept {
  subtractLoop(in, out, count);
}
[[gnu::target("avx2")]] void appendAvx2(std::vector<double>& out, const double* in,
                                        std::size_t count) {
  appendLoop(out, in, count);
}
#endif

}  // namespace

void subtractNeighbours(const double* in, double* out, std::size_t count) noexcept {
#if defined(MIRL_HAVE_AVX2_DISPATCH)
  // The test must guard the call, because AVX2 instructions fault on a processor without them.
  if (hasAvx2()) return subtractAvx2(in, out, count);
#endif
  subtractLoop(in, out, count);
}

void appendNeighbourDifferences(std::vector<double>& out, const double* in, std::size_t count) {
#if defined(MIRL_HAVE_AVX2_DISPATCH)
  if (hasAvx2()) return appendAvx2(out, in, count);
#endif
  appendLoop(out, in, count);
}

}  // namespace mirl::conditioning
