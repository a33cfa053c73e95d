#include "diff_simd.hpp"

namespace mirl::conditioning {

#if defined(__GNUC__) && defined(__x86_64__) && defined(__ELF__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
void subtractNeighbours(const double* in, double* out, std::size_t count) noexcept {
  for (std::size_t i = 0; i < count; ++i) out[i] = in[i + 1] - in[i];
}

}  // namespace mirl::conditioning
