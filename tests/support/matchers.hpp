#pragma once

#include <gmock/gmock.h>

#include <string>

#include "mirl/core/failure.hpp"

namespace mirl_test {

/// Matches a callable that raises the failure kind `Kind`, under its name, with a reason that
/// mentions `text`.
template <class Kind>
auto failsMentioning(const std::string& text) {
  return ::testing::Throws<Kind>(
      ::testing::AllOf(::testing::Property(&mirl::Failure::name, std::string(Kind::kName)),
                       ::testing::Property(&mirl::Failure::reason, ::testing::HasSubstr(text))));
}

}  // namespace mirl_test
