#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

#include "mirl/export.hpp"

namespace mirl {

/// The one exception type of the library: a named failure carrying a name and a reason.
///
/// Hosts that only care that something failed catch `mirl::Failure`; the kinds a host may want
/// to tell apart derive from it. `what()` answers "name: reason".
///
/// **Example**: `catch (const mirl::Failure& f) { log(f.name(), f.reason()); }`
class MIRL_EXPORT Failure : public std::exception {
 public:
  Failure(std::string name, std::string reason);

  const std::string& name() const noexcept { return name_; }
  const std::string& reason() const noexcept { return reason_; }
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  std::string name_;
  std::string reason_;
  std::string what_;
};

/// A position lies beyond the end of an array or table. Its name is "RangeFailure".
class MIRL_EXPORT RangeFailure : public Failure {
 public:
  explicit RangeFailure(std::string reason);
  static constexpr const char* kName = "RangeFailure";
};

/// An argument the operation cannot take: an absent value put into an array or dictionary, a
/// write into a fixed row, a value of the wrong type, a count too large to hold. Its name is
/// "InvalidArgument".
class MIRL_EXPORT InvalidArgument : public Failure {
 public:
  explicit InvalidArgument(std::string reason);
  static constexpr const char* kName = "InvalidArgument";
};

enum class OptionId : std::uint8_t;

/// An option no operation takes: an `InvalidArgument` that also says which option of
/// `mirl::kOptionTable` it is, so that a host can name it in its own words (its flag, its
/// keyword) without reading the reason. The reason names it as the host asked the check to.
class MIRL_EXPORT OptionFailure : public InvalidArgument {
 public:
  OptionFailure(OptionId option, std::string reason)
      : InvalidArgument(std::move(reason)), option_(option) {}
  /// The option refused (for a pair that disagrees, the one to change).
  OptionId option() const noexcept { return option_; }

 private:
  OptionId option_;
};

}  // namespace mirl
