#pragma once

#include <span>
#include <vector>

#include "mirl/core/value.hpp"
#include "mirl/export.hpp"

/// The typed kernels of the vector statistics. Every formula is computed in exactly the order
/// written, so results agree to the last bit: sums start at 0.0 and add the entries in array
/// order, each product is rounded before it is added (never a fused multiply-add), and n is the
/// number of entries of x converted to a double. No input is treated specially: NaN entries make
/// what includes them NaN, and degenerate inputs (empty, one entry, constant) answer NaN or
/// infinities by floating-point rules, never a failure.
///
/// The operations on two arrays take n from x; y must hold at least n entries, or
/// `mirl::InvalidArgument` is raised before anything is read. A longer y enters the sum of y
/// (and its sum of squares) with all its entries, while only its first n entries enter the
/// products.
namespace mirl::kernel {

/// Σ x[i], in order; 0.0 for an empty array.
MIRL_EXPORT double vectorSum(std::span<const double> x) noexcept;

/// `vectorSum(x) / n`; NaN for an empty array.
MIRL_EXPORT double vectorMean(std::span<const double> x) noexcept;

/// x[i] × y[i] for i = 0 … n − 1.
MIRL_EXPORT std::vector<double> productOfXAndY(std::span<const double> x,
                                               std::span<const double> y);

/// The sum of squared deviations from the mean, Q − (S × S) / n, with Q = Σ x[i] × x[i] and
/// S = Σ x[i] kept as two running totals of one pass. An empty array answers NaN.
///
/// **Example**: (1, 2, 3, 4) answers 30 − 100 / 4 = 5.
MIRL_EXPORT double sumSquare(std::span<const double> x) noexcept;

/// The sum of cross products of deviations, Sxy − (Sx × Sy) / n, with Sxy = Σ x[i] × y[i],
/// Sx = Σ x[i] and Sy = Σ y[j] (all of y).
///
/// **Example**: x (1, 2, 3, 4) and y (2, 4, 6, 8) answer 60 − 10 × 20 / 4 = 10.
MIRL_EXPORT double sumSquareOfXAndY(std::span<const double> x, std::span<const double> y);

/// The sample covariance, formed as C × √(1.0 / (a × a)) with C = `sumSquareOfXAndY` and
/// a = n − 1.0: for n ≥ 2 that is C / (n − 1), though it may differ from that quotient in the
/// last bit. One entry answers NaN.
///
/// **Example**: x (1, 2, 3, 4) and y (2, 4, 6, 8) answer 10 × √(1 / 9) = 3.333333333333333.
MIRL_EXPORT double covarianceOfXAndY(std::span<const double> x, std::span<const double> y);

/// The correlation coefficient C / √(Sxx × Syy), with C = `sumSquareOfXAndY(x, y)`,
/// Sxx = `sumSquare(x)` and Syy = `sumSquare(y)` (all of y).
///
/// **Example**: x (1, 2, 3, 4) and y (2, 4, 6, 8) answer 10 / √(5 × 20) = 1.0.
MIRL_EXPORT double correlationOfXAndY(std::span<const double> x, std::span<const double> y);

/// `sumSquare(regression) / sumSquare(response)`: the share of the response's variation about
/// its mean that the fitted series reproduces. The two lengths are independent.
///
/// **Example**: response (1, 2, 3, 4) and regression (1.5, 2, 3, 3.5) answer 2.5 / 5 = 0.5.
MIRL_EXPORT double rSquareOfResponseAndRegression(std::span<const double> response,
                                                  std::span<const double> regression) noexcept;

}  // namespace mirl::kernel

/// The elementary statistics of number arrays that judge a linear model, as class-level
/// operations over `mirl::Array`: thin shells that read the arrays as doubles and call the
/// kernels above. An entry that is not a number raises `mirl::InvalidArgument` naming the array
/// and the position; NaN entries are numbers.
class MIRL_EXPORT MIRLVectorSumSquare {
 public:
  /// Σ x[i] in array order (`mirl::kernel::vectorSum`); 0.0 for an empty array.
  static double sum(const mirl::Array& x);
  /// The sum divided by n (`mirl::kernel::vectorMean`); NaN for an empty array.
  static double mean(const mirl::Array& x);
  /// x[i] × y[i] for each entry of x, as double numbers (`mirl::kernel::productOfXAndY`).
  static mirl::Array productOfXAndY(const mirl::Array& x, const mirl::Array& y);
  /// Σ x[i]² − (Σ x[i])² / n (`mirl::kernel::sumSquare`).
  ///
  /// **Example**: `MIRLVectorSumSquare::sumSquare({1, 2, 3, 4})` is 5.
  static double sumSquare(const mirl::Array& x);
  /// Σ x[i] × y[i] − (Σ x[i]) × (Σ y[j]) / n (`mirl::kernel::sumSquareOfXAndY`).
  static double sumSquareOfXAndY(const mirl::Array& x, const mirl::Array& y);
  /// The sample covariance as `mirl::kernel::covarianceOfXAndY` forms it.
  ///
  /// **Example**: x (1, 2, 3, 4) and y (2, 4, 6, 8) give 3.333333333333333.
  static double covarianceOfXAndY(const mirl::Array& x, const mirl::Array& y);
  /// The correlation coefficient (`mirl::kernel::correlationOfXAndY`).
  static double corellationOfXAndY(const mirl::Array& x, const mirl::Array& y);
  /// `sumSquare(regression) / sumSquare(response)`
  /// (`mirl::kernel::rSquareOfResponseAndRegression`).
  static double rSquareOfResponseAndRegression(const mirl::Array& response,
                                               const mirl::Array& regression);
};
