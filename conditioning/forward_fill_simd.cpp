#include "forward_fill_simd.hpp"

#include <span>

#include "series.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(MIRL_HAVE_AVX2_DISPATCH)
#include <immintrin.h>
#endif

namespace mirl::conditioning {

#if defined(MIRL_HAVE_AVX2_DISPATCH)
namespace {

// Four at a time: the quad is filled on its own in two steps (from one lane back, then from two
// lanes back), and the lanes whose prefix is all missing take the carried value. Answers the
// number of elements done (whole quads) through `done`.
[[gnu::target("avx2")]] double fillQuads(const double* in, double* out, std::size_t count,
                                         double carried, std::size_t& done) noexcept {
  __m256d carriedAll = _mm256_set1_pd(carried);
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m256d x = _mm256_loadu_pd(in + i);
    const __m256d missing = _mm256_cmp_pd(x, x, _CMP_UNORD_Q);
    const __m256d oneBack = _mm256_blendv_pd(x, _mm256_permute4x64_pd(x, 0x90), missing);
    const __m256d stillMissing = _mm256_and_pd(missing, _mm256_permute4x64_pd(missing, 0x90));
    const __m256d twoBack =
        _mm256_blendv_pd(oneBack, _mm256_permute4x64_pd(oneBack, 0x40), stillMissing);
    const __m256d prefixMissing =
        _mm256_and_pd(stillMissing, _mm256_permute4x64_pd(stillMissing, 0x40));
    const __m256d filled = _mm256_blendv_pd(twoBack, carriedAll, prefixMissing);
    _mm256_storeu_pd(out + i, filled);
    carriedAll = _mm256_permute4x64_pd(filled, 0xFF);
  }
  done = i;
  return _mm256_cvtsd_f64(carriedAll);
}

}  // namespace
#endif

double fillForwardPairs(const double* in, double* out, std::size_t count, double carried) noexcept {
#if defined(MIRL_HAVE_AVX2_DISPATCH)
  if (hasAvx2()) {
    std::size_t done = 0;
    carried = fillQuads(in, out, count, carried, done);
    in += done;
    out += done;
    count -= done;
  }
#endif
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
