#pragma once

#include <memory>

#include "mirl/core/value.hpp"
#include "mirl/export.hpp"

/// Smoothing under two names. Both answer their argument itself, unchanged and not copied.
class MIRL_EXPORT MIRLSmoother {
 public:
  MIRLSmoother() = delete;

  /// `series` itself. The reference is valid as long as `series` is.
  static const mirl::Array& smoothData(const mirl::Array& series) noexcept { return series; }
  /// The very shared array given.
  static std::shared_ptr<mirl::Array> smoothData(std::shared_ptr<mirl::Array> series) noexcept {
    return series;
  }
  /// Behaves as `smoothData`.
  static const mirl::Array& chargeData(const mirl::Array& series) noexcept { return series; }
  static std::shared_ptr<mirl::Array> chargeData(std::shared_ptr<mirl::Array> series) noexcept {
    return series;
  }
};
