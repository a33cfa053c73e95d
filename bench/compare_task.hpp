#pragma once

// The C++ side of bench/compare: named tasks that read their inputs from files written by the
// Python driver, run the same work as the peer a number of times, and write their results back
// so that the driver can check both sides agree.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mirl::bench {

/// The folders of one task run. Inputs and outputs are raw little-endian arrays: `<name>.f64`
/// (double), `<name>.i64` (int64) or `<name>.txt` (bytes).
class TaskFiles {
 public:
  TaskFiles(std::filesystem::path in, std::filesystem::path out)
      : in_(std::move(in)), out_(std::move(out)) {}

  std::vector<double> readDoubles(std::string_view name) const;
  std::vector<std::int64_t> readInt64s(std::string_view name) const;
  std::string readText(std::string_view name) const;
  void writeDoubles(std::string_view name, std::span<const double> values) const;
  void writeInt64s(std::string_view name, std::span<const std::int64_t> values) const;
  void writeText(std::string_view name, std::string_view text) const;

 private:
  std::filesystem::path in_;
  std::filesystem::path out_;
};

/// What a task prepares once: `run` is the timed work (results allocated and freed inside it, as
/// the peer does), `save` writes the result of the last run.
struct PreparedTask {
  std::function<void()> run;
  std::function<void()> save;
};

using Task = std::function<PreparedTask(const TaskFiles&)>;

/// Registers a task under `name`; used through MIRL_COMPARE_TASK at namespace scope.
bool registerTask(std::string name, Task task);

}  // namespace mirl::bench

#define MIRL_COMPARE_CONCAT_INNER(a, b) a##b
#define MIRL_COMPARE_CONCAT(a, b) MIRL_COMPARE_CONCAT_INNER(a, b)
/// `MIRL_COMPARE_TASK("diff", [](const mirl::bench::TaskFiles& files) { ... return prepared; });`
#define MIRL_COMPARE_TASK(name, ...)                                                      \
  [[maybe_unused]] static const bool MIRL_COMPARE_CONCAT(mirlCompareTask, __LINE__) = \
      ::mirl::bench::registerTask(name, __VA_ARGS__)
