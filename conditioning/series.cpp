#include "series.hpp"

#include <cstdint>
#include <string>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "mirl/core/failure.hpp"

namespace mirl::conditioning {

void throwNotA(std::string_view operation, std::size_t position, const Value& element,
               std::string_view wanted) {
  throw InvalidArgument(std::string(operation) + ": position " + std::to_string(position) +
                        " holds a " + Value::typeName(element.type()) + ", not a " +
                        std::string(wanted));
}

#if defined(MIRL_HAVE_AVX2_DISPATCH)
bool hasAvx2() noexcept {
  static const bool has = __builtin_cpu_supports("avx2") != 0;
  return has;
}
#endif

void adviseHugePages(void* memory, std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  if (memory == nullptr) return;
  const std::size_t misalignment = reinterpret_cast<std::uintptr_t>(memory) % kHugePage;
  const std::size_t skip = misalignment == 0 ? 0 : kHugePage - misalignment;
  if (bytes <= skip) return;
  const std::size_t whole = (bytes - skip) / kHugePage * kHugePage;
  if (whole > 0) madvise(static_cast<char*>(memory) + skip, whole, MADV_HUGEPAGE);
#else
  (void)memory;
  (void)bytes;
#endif
}

std::vector<double> numbersOf(const Array& series, std::string_view operation) {
  std::vector<double> numbers = reserveResult<double>(series.size());
  for (std::size_t i = 0; i < series.size(); ++i) {
    if (!series[i].isNumber()) throwNotA(operation, i, series[i], "number");
    numbers.push_back(series[i].doubleValue());
  }
  return numbers;
}

}  // namespace mirl::conditioning
