/*
 * The joined text is built from the stored members, because the parameters have already been moved
 * from by then.
 */
#include "mirl/core/failure.hpp"

#include <utility>

namespace mirl {

Failure::Failure(std::string name, std::string reason)
    : name_(std::move(name)), reason_(std::move(reason)), what_(name_ + ": " + reason_) {}

RangeFailure::RangeFailure(std::string reason) : Failure(kName, std::move(reason)) {}

InvalidArgument::InvalidArgument(std::string reason) : Failure(kName, std::move(reason)) {}

}  // namespace mirl
