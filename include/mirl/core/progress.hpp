#pragma once

#include <cstdint>
#include <string_view>

namespace mirl {

/// What long fleet work (reading an export, modelling every device) tells its host as it goes:
/// a stage starts with a total of units, workers add units as they finish them (from any
/// thread, so `add` must be cheap and thread-safe), and the stage finishes. `stageDone` is
/// called once a named stage ("parse", "join", "model") is complete, for hosts that time them.
///
/// The library never draws anything itself; the `mirl` tool's progress bar is one such sink.
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  virtual void start(std::string_view stage, std::uint64_t total) = 0;
  virtual void add(std::uint64_t units) = 0;
  virtual void finish() = 0;
  virtual void stageDone(std::string_view /*stage*/) {}
};

}  // namespace mirl
