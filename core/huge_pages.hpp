#pragma once

#include <cstddef>

namespace mirl::detail {

/// Memory for a large block of rows. Blocks of several megabytes are aligned to huge pages and
/// offered to the kernel for them, where the platform has them: a table of a million rows then
/// costs a few dozen page faults instead of tens of thousands. Raises `std::bad_alloc`.
void* allocateLarge(std::size_t bytes);

/// Frees memory from `allocateLarge`.
void freeLarge(void* memory) noexcept;

}  // namespace mirl::detail
