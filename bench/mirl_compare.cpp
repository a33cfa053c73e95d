// mirl_compare TASK IN_DIR OUT_DIR REPEATS: runs one registered task REPEATS times and prints
// {"task": ..., "median_s": ..., "min_s": ...} on one line. bench/compare drives it.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>

#include "compare_task.hpp"

namespace mirl::bench {
namespace {

// Being a function-local static, the map is built on the first call, so a `registerTask` that runs
// during another source file's static initialisation finds it ready, whatever the link order.
std::map<std::string, Task>& registry() {
  static std::map<std::string, Task> tasks;
  return tasks;
}

// Opening at the end lets `tellg` give the size, which alone sets the count: 24 bytes make three
// doubles, and an empty file makes an empty vector. Entries are raw bytes in the host's own byte
// order, as `writeBytes` leaves them.
template <typename T>
std::vector<T> readArray(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file) throw std::runtime_error("cannot read " + path.string());
  const auto bytes = static_cast<std::size_t>(file.tellg());
  std::vector<T> values(bytes / sizeof(T));
  file.seekg(0);
  file.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(bytes));
  return values;
}

void writeBytes(const std::filesystem::path& path, const void* data, std::size_t bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(static_cast<const char*>(data), static_cast<std::streamsize>(bytes));
  // One check covers both steps, since writing to a stream that did not open leaves it failed too.
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

// `emplace` keeps the entry already there, so a second task under a taken name is dropped and the
// result is false.
bool registerTask(std::string name, Task task) {
  return registry().emplace(std::move(name), std::move(task)).second;
}

std::vector<double> TaskFiles::readDoubles(std::string_view name) const {
  return readArray<double>(in_ / (std::string(name) + ".f64"));
}
std::vector<std::int64_t> TaskFiles::readInt64s(std::string_view name) const {
  return readArray<std::int64_t>(in_ / (std::string(name) + ".i64"));
}
std::string TaskFiles::readText(std::string_view name) const {
  const std::vector<char> bytes = readArray<char>(in_ / (std::string(name) + ".txt"));
  return {bytes.begin(), bytes.end()};
}
void TaskFiles::writeDoubles(std::string_view name, std::span<const double> values) const {
  writeBytes(out_ / (std::string(name) + ".f64"), values.data(), values.size_bytes());
}
void TaskFiles::writeInt64s(std::string_view name, std::span<const std::int64_t> values) const {
  writeBytes(out_ / (std::string(name) + ".i64"), values.data(), values.size_bytes());
}
void TaskFiles::writeText(std::string_view name, std::string_view text) const {
  writeBytes(out_ / (std::string(name) + ".txt"), text.data(), text.size());
}

}  // namespace mirl::bench

// Exit codes: 0 for success, 1 when the task raises, 2 for a bad command line or an unknown task.
int main(int argc, char** argv) {
  using namespace mirl::bench;
  if (argc == 2 && std::string(argv[1]) == "--list") {
    for (const auto& [name, task] : registry()) std::cout << name << '\n';
    return 0;
  }
  if (argc != 5) {
    std::cerr << "usage: mirl_compare TASK IN_DIR OUT_DIR REPEATS | --list\n";
    return 2;
  }
  const auto found = registry().find(argv[1]);
  if (found == registry().end()) {
    std::cerr << "mirl_compare: no task " << argv[1] << '\n';
    return 2;
  }
  try {
    // Must outlive `prepared`, whose save step may hold a reference to it.
    const TaskFiles files(argv[2], argv[3]);
    PreparedTask prepared = found->second(files);
    // At least one run, so `seconds` is never empty when the median and minimum are read.
    const int repeats = std::max(1, std::stoi(argv[4]));
    std::vector<double> seconds;
    for (int i = 0; i < repeats; ++i) {
      const auto start = std::chrono::steady_clock::now();
      prepared.run();
      seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    // Saving comes after the timed loop, so file writing is in no figure.
    prepared.save();
    std::sort(seconds.begin(), seconds.end());
    // For an even count this takes the upper middle: four repeats give index 2, the third
    // smallest.
    std::printf("{\"task\": \"%s\", \"median_s\": %.9g, \"min_s\": %.9g}\n", argv[1],
                seconds[seconds.size() / 2], seconds.front());
  } catch (const std::exception& failure) {
    std::cerr << "mirl_compare: " << argv[1] << ": " << failure.what() << '\n';
    return 1;
  }
  return 0;
}
