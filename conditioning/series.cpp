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

void adviseHugePages(void* memory, std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(memory);
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (begin + bytes) & ~(kHugePage - 1);
  if (memory != nullptr && last > first) {
    madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }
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
