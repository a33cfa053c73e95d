#pragma once

#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mirl/core/failure.hpp"
#include "mirl/core/value.hpp"
#include "mirl/export.hpp"

namespace mirl {

/// A curve resource that cannot be found among the library's resources, or cannot be read.
/// Its name is "ResourceFailure"; the reason names the file and every place that was searched
/// (or the file and why it could not be read).
class MIRL_EXPORT ResourceFailure : public Failure {
 public:
  explicit ResourceFailure(std::string reason);
  static constexpr const char* kName = "ResourceFailure";
};

/// The full name of a shipped curve resource: the library's curve-resource prefix (a build
/// setting, `org.mirl` by default), a dot and `tail`.
///
/// **Example**: `mirl::curveResourceName("model.drain.curve")` is "org.mirl.model.drain.curve".
MIRL_EXPORT std::string curveResourceName(std::string_view tail);

namespace kernel {

/// The curve lookup: the sample of `samples` nearest to `x` on a domain whose first sample lies
/// at `domainMin` and whose last lies at `domainMax`. No interpolation.
///
/// - NaN `x`, or no samples: NaN. One sample: that sample (for any `x` but NaN).
/// - `domainMin` ≥ `x`: the first sample; otherwise `domainMax` ≤ `x`: the last.
/// - Otherwise the index is ((n − 1) × (x − domainMin)) / (domainMax − domainMin), multiplied
///   before dividing, rounded to nearest with halves away from zero; a NaN quotient (a NaN or
///   infinite bound) gives index 0.
///
/// Never reads outside `samples`: for finite bounds so far apart that the plain computation
/// overflows, the quotient is computed on halved operands instead, and the index is clamped to
/// the samples in any case. Constant work, no search.
///
/// **Example**: five samples over 0 … 100: `x` = 12.4 gives sample 0, 12.5 gives sample 1.
inline double curveLookup(std::span<const double> samples, double domainMin, double domainMax,
                          double x) noexcept {
  const std::size_t n = samples.size();
  if (std::isnan(x) || n == 0) return std::numeric_limits<double>::quiet_NaN();
  if (n == 1 || domainMin >= x) return samples.front();
  if (domainMax <= x) return samples.back();
  const double last = static_cast<double>(n - 1);
  double q = (last * (x - domainMin)) / (domainMax - domainMin);
  if (std::isinf(q) || std::isinf(domainMax - domainMin)) [[unlikely]] {
    if (std::isfinite(domainMin) && std::isfinite(domainMax)) {
      q = last * ((x * 0.5 - domainMin * 0.5) / (domainMax * 0.5 - domainMin * 0.5));
    }
  }
  if (!(q >= 0.0)) q = 0.0;  // NaN included
  if (q > last) q = last;
  // q is now within 0 … n − 1: truncation is defined, and the fraction decides the half-up step.
  auto index = static_cast<std::size_t>(q);
  if (q - static_cast<double>(index) >= 0.5) ++index;
  return samples[index];
}

/// `curveLookup` for each of `xs`, written to `out` (which must be as long as `xs`).
MIRL_EXPORT void curveLookupMany(std::span<const double> samples, double domainMin,
                                 double domainMax, std::span<const double> xs,
                                 std::span<double> out) noexcept;

}  // namespace kernel
}  // namespace mirl

/// The base of static maps: a map from one number to another. The base's own `map` answers its
/// argument unchanged (NaN included).
class MIRL_EXPORT MIRLStaticMap {
 public:
  /// A new identity map.
  static std::shared_ptr<MIRLStaticMap> init();

  virtual ~MIRLStaticMap() = default;
  MIRLStaticMap(const MIRLStaticMap&) = delete;
  MIRLStaticMap& operator=(const MIRLStaticMap&) = delete;

  /// The map's value for `x`; the base answers `x`.
  virtual double map(double x) const noexcept;

 protected:
  MIRLStaticMap() = default;
};

/// A sampled curve over the closed domain `domainMin` … `domainMax`: sample i of n lies at
/// `domainMin` + i × (`domainMax` − `domainMin`) / (n − 1), and `map` answers the nearest sample
/// (see `mirl::kernel::curveLookup`). Immutable once built; share it freely between threads.
///
/// Nothing about the domain is checked: the bounds may be equal, reversed, NaN or infinite, and
/// the lookup defines the result in each case.
class MIRL_EXPORT MIRLStaticMapInclusiveDomainVectorRange final : public MIRLStaticMap {
  struct Private {};

 public:
  /// A map over `domainVector` (absent counts as no samples), holding the array unchanged.
  /// Raises `mirl::InvalidArgument`, naming the position and type, when an entry is not a number.
  ///
  /// **Example**: `initWithDomainVectorDomainMinDomainMax(mirl::Array{0, 0.5, 1}, 0.0, 100.0)`
  static std::shared_ptr<MIRLStaticMapInclusiveDomainVectorRange>
  initWithDomainVectorDomainMinDomainMax(std::optional<mirl::Array> domainVector, double domainMin,
                                         double domainMax);

  /// The typed face of the initialiser: a map over plain double samples. `domainVector()` then
  /// answers them as double numbers.
  static std::shared_ptr<MIRLStaticMapInclusiveDomainVectorRange> initWithSamplesDomainMinDomainMax(
      std::vector<double> samples, double domainMin, double domainMax);

  /// A map whose samples are read from the library's curve resource `name` + ".json" (the name
  /// is given without extension). The file is found and read anew at every call.
  ///
  /// - A resource that cannot be found or read raises `mirl::ResourceFailure`, naming the file
  ///   and the places searched; no map is made. A name holding '/' or a NUL is never found.
  /// - A text that is not a JSON array of numbers gives a map without samples (every lookup is
  ///   NaN), with no failure: invalid JSON, an empty file, a top-level number, text or literal,
  ///   a top-level object, and an array with any entry that is not a number (nothing is
  ///   half-read).
  static std::shared_ptr<MIRLStaticMapInclusiveDomainVectorRange>
  initWithJSONDomainVectorDomainMinDomainMax(std::string_view name, double domainMin,
                                             double domainMax);

  MIRLStaticMapInclusiveDomainVectorRange(Private, std::optional<mirl::Array> domainVector,
                                          std::vector<double> samples, double domainMin,
                                          double domainMax);

  /// The sample nearest to `x`, or NaN (NaN `x`, or no samples).
  double map(double x) const noexcept override {
    return mirl::kernel::curveLookup(samples_, domainMin_, domainMax_, x);
  }

  /// The samples as given (absent when the map was built without an array or from a resource
  /// that held none).
  const std::optional<mirl::Array>& domainVector() const noexcept { return domainVector_; }
  /// The samples read as doubles, for the typed kernels.
  std::span<const double> samples() const noexcept { return samples_; }
  double domainMin() const noexcept { return domainMin_; }
  double domainMax() const noexcept { return domainMax_; }

 private:
  std::optional<mirl::Array> domainVector_;
  std::vector<double> samples_;
  double domainMin_;
  double domainMax_;
};
