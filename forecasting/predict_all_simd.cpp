// Compiled once per instruction set by Highway's foreach_target; HWY_DYNAMIC_DISPATCH picks one
// at run time, so one binary runs on any x86-64 and still uses AVX2 or AVX-512 where present.
// Only separate multiplies and adds are used: a fused multiply-add would change the last bit.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "forecasting/predict_all_simd.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
// foreach_target must come first
#include <hwy/highway.h>

#include "forecasting/internal/predict_all_simd.hpp"

HWY_BEFORE_NAMESPACE();
namespace mirl::forecasting::detail {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Eight vectors of consecutive windows at once: enough independent running sums to keep the
// adders busy, while each sum still takes its coefficients strictly in order. Named sums rather
// than an array, since some targets' vectors cannot be array elements.
template <class D>
HWY_INLINE void predictEightVectors(D d, const double* HWY_RESTRICT filter, std::size_t k,
                                    const double* newest, double* HWY_RESTRICT forecasts) {
  const std::size_t n = hn::Lanes(d);
  auto s0 = hn::Zero(d), s1 = hn::Zero(d), s2 = hn::Zero(d), s3 = hn::Zero(d);
  auto s4 = hn::Zero(d), s5 = hn::Zero(d), s6 = hn::Zero(d), s7 = hn::Zero(d);
  for (std::size_t i = 0; i < k; ++i) {
    const auto c = hn::Set(d, filter[i]);
    const double* x = newest - i;
    s0 = hn::Add(s0, hn::Mul(c, hn::LoadU(d, x)));
    s1 = hn::Add(s1, hn::Mul(c, hn::LoadU(d, x + n)));
    s2 = hn::Add(s2, hn::Mul(c, hn::LoadU(d, x + 2 * n)));
    s3 = hn::Add(s3, hn::Mul(c, hn::LoadU(d, x + 3 * n)));
    s4 = hn::Add(s4, hn::Mul(c, hn::LoadU(d, x + 4 * n)));
    s5 = hn::Add(s5, hn::Mul(c, hn::LoadU(d, x + 5 * n)));
    s6 = hn::Add(s6, hn::Mul(c, hn::LoadU(d, x + 6 * n)));
    s7 = hn::Add(s7, hn::Mul(c, hn::LoadU(d, x + 7 * n)));
  }
  hn::StoreU(s0, d, forecasts);
  hn::StoreU(s1, d, forecasts + n);
  hn::StoreU(s2, d, forecasts + 2 * n);
  hn::StoreU(s3, d, forecasts + 3 * n);
  hn::StoreU(s4, d, forecasts + 4 * n);
  hn::StoreU(s5, d, forecasts + 5 * n);
  hn::StoreU(s6, d, forecasts + 6 * n);
  hn::StoreU(s7, d, forecasts + 7 * n);
}

template <class D>
HWY_INLINE void predictOneVector(D d, const double* HWY_RESTRICT filter, std::size_t k,
                                 const double* newest, double* HWY_RESTRICT forecasts) {
  auto s = hn::Zero(d);
  for (std::size_t i = 0; i < k; ++i) {
    s = hn::Add(s, hn::Mul(hn::Set(d, filter[i]), hn::LoadU(d, newest - i)));
  }
  hn::StoreU(s, d, forecasts);
}

std::size_t PredictWholeVectors(const double* HWY_RESTRICT filter, std::size_t k,
                                const double* HWY_RESTRICT series, double* HWY_RESTRICT forecasts,
                                std::size_t count) {
  const hn::ScalableTag<double> d;
  const std::size_t lanes = hn::Lanes(d);
  const double* newest = series + (k - 1);
  std::size_t j = 0;
  for (; count - j >= 8 * lanes; j += 8 * lanes) {
    predictEightVectors(d, filter, k, newest + j, forecasts + j);
  }
  for (; count - j >= lanes; j += lanes) predictOneVector(d, filter, k, newest + j, forecasts + j);
  return j;
}

}  // namespace HWY_NAMESPACE
}  // namespace mirl::forecasting::detail
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace mirl::forecasting::detail {

HWY_EXPORT(PredictWholeVectors);

std::size_t predictWholeVectorsOfWindows(const double* filter, std::size_t k, const double* series,
                                         double* forecasts, std::size_t count) {
  return HWY_DYNAMIC_DISPATCH(PredictWholeVectors)(filter, k, series, forecasts, count);
}

}  // namespace mirl::forecasting::detail
#endif  // HWY_ONCE
