/*
 * Unpacks value arrays into doubles, raising a shared error that names the operation, the
 * zero-based position and the kind found, and answers whether AVX2 loops may run.
 */
#include "conditioning/internal/series.hpp"

#include <cstdint>
#include <string>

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
  // The static is initialised on the first call, even with several threads calling; later calls
  // just read the stored answer.
  static const bool has = __builtin_cpu_supports("avx2") != 0;
  return has;
}
#endif

std::vector<double> numbersOf(const Array& series, std::string_view operation) {
  std::vector<double> numbers = mirl::detail::reservedLarge<double>(series.size());
  for (std::size_t i = 0; i < series.size(); ++i) {
    if (!series[i].isNumber()) throwNotA(operation, i, series[i], "number");
    numbers.push_back(series[i].doubleValue());
  }
  return numbers;
}

}  // namespace mirl::conditioning
