#include "conditioning/internal/forward_fill_simd.hpp"

#include <span>

#include "conditioning/internal/series.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(MIRL_HAVE_AVX2_DISPATCH)
#include <immintrin.h>
#endif

namespace mirl::conditioning {

#if defined(MIRL_HAVE_AVX2_DISPATCH)
namespace {

// Four at a time, with no shuffles: the value at p is the first present one among in[p],
// in[p - 1], in[p - 2] and in[p - 3] (read as overlapping unaligned quads), else the filled value
// at p - 4, which is the same lane of the quad written just before. Only that last choice lies on
// the chain from one quad to the next. Reading back into the quad before is sound in place too:
// a filled value there answers what the element it replaced would have. The first quad, which
// has nothing to read back into, takes the plain rule. Answers the number of elements done
// through `done`.
[[gnu::target("avx2")]] double fillQuads(const double* in, double* out, std::size_t count,
                                         double carried, std::size_t& done) noexcept {
  done = 0;
  if (count < 8) return carried;
  for (std::size_t i = 0; i < 4; ++i) {
    carried = carryDouble(carried, in[i]);
    out[i] = carried;
  }
  __m256d before = _mm256_loadu_pd(out);
  std::size_t i = 4;
  for (; i + 4 <= count; i += 4) {
    const __m256d x0 = _mm256_loadu_pd(in + i);
    const __m256d x1 = _mm256_loadu_pd(in + i - 1);
    const __m256d x2 = _mm256_loadu_pd(in + i - 2);
    const __m256d x3 = _mm256_loadu_pd(in + i - 3);
    const __m256d m0 = _mm256_cmp_pd(x0, x0, _CMP_UNORD_Q);
    const __m256d m1 = _mm256_cmp_pd(x1, x1, _CMP_UNORD_Q);
    const __m256d m2 = _mm256_cmp_pd(x2, x2, _CMP_UNORD_Q);
    const __m256d m3 = _mm256_cmp_pd(x3, x3, _CMP_UNORD_Q);
    const __m256d near = _mm256_blendv_pd(x0, x1, m0);
    const __m256d far = _mm256_blendv_pd(x2, x3, m2);
    const __m256d nearMissing = _mm256_and_pd(m0, m1);
    const __m256d own = _mm256_blendv_pd(near, far, nearMissing);
    const __m256d allMissing = _mm256_and_pd(nearMissing, _mm256_and_pd(m2, m3));
    before = _mm256_blendv_pd(own, before, allMissing);
    _mm256_storeu_pd(out + i, before);
  }
  done = i;
  return out[i - 1];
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
