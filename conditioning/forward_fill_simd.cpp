#include "forward_fill_simd.hpp"

#include <span>

#include "series.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mirl::conditioning {

double fillForwardPairs(const double* in, double* out, std::size_t count, double carried) noexcept {
#if defined(__SSE2__)
  // Per pair (x0, x1) with missing masks (m0, m1): the pair filled on its own is (x0, m1 ? x0 :
  // x1); the lanes whose prefix is all missing, (m0, m0 & m1), take the carried value instead.
  // Only that last choice and the broadcast of the new carried value lie on the chain from one
  // pair to the next.
  __m128d carriedBoth = _mm_set1_pd(carried);
  for (std::size_t i = 0; i < count; i += 2) {
    const __m128d x = _mm_loadu_pd(in + i);
    const __m128d missing = _mm_cmpunord_pd(x, x);
    const __m128d firstTwice = _mm_unpacklo_pd(x, x);
    const __m128d own = _mm_or_pd(_mm_and_pd(missing, firstTwice), _mm_andnot_pd(missing, x));
    const __m128d prefixMissing = _mm_and_pd(missing, _mm_unpacklo_pd(missing, missing));
    const __m128d filled =
        _mm_or_pd(_mm_and_pd(prefixMissing, carriedBoth), _mm_andnot_pd(prefixMissing, own));
    _mm_storeu_pd(out + i, filled);
    carriedBoth = _mm_unpackhi_pd(filled, filled);
  }
  return _mm_cvtsd_f64(carriedBoth);
#else
  return fillForward<double>(std::span<const double>(in, count), carried, carryDouble,
                             [out](std::size_t i, double x) { out[i] = x; });
#endif
}

}  // namespace mirl::conditioning
