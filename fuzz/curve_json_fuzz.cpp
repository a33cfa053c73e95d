// A curve resource of arbitrary bytes, loaded through the real path: the bytes are written as a
// resource file where the library looks for its resources, and the curve map is built from its
// name. Whatever the bytes, the map is built without a failure, holds numbers only, and every
// lookup answers one of its samples or NaN.

#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "mirl/scoring/static_map.hpp"

namespace {

using mirl_fuzz::check;
namespace fs = std::filesystem;

// A resource file of this process's own (parallel runs stay apart) in the build tree's resource
// directory, which a library running from the build tree searches first, static or shared.
struct ResourceFile {
  ResourceFile()
      : name("org.mirl.fuzz-" + std::to_string(::getpid()) + ".curve"),
        path(fs::path(MIRL_BUILD_RESOURCE_DIR) / (name + ".json")) {
    fs::create_directories(path.parent_path());
  }
  ~ResourceFile() {
    std::error_code ignored;
    fs::remove(path, ignored);
  }
  ResourceFile(const ResourceFile&) = delete;
  ResourceFile& operator=(const ResourceFile&) = delete;

  std::string name;
  fs::path path;
};

bool isOneOf(double value, std::span<const double> samples) {
  for (const double sample : samples) {
    if (sample == value || (std::isnan(sample) && std::isnan(value))) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const ResourceFile resource;
  {
    std::ofstream out(resource.path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    check(static_cast<bool>(out), "writing the resource file");
  }
  const auto map =
      MIRLStaticMapInclusiveDomainVectorRange::initWithJSONDomainVectorDomainMinDomainMax(
          resource.name, 0.0, 100.0);
  check(map != nullptr, "a map is made from any text");
  const std::span<const double> samples = map->samples();
  const auto& vector = map->domainVector();
  check(vector.has_value() || samples.empty(), "samples come from a domain vector");
  if (vector) {
    check(vector->size() == samples.size(), "one double per sample");
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const mirl::Value& entry = (*vector)[i];
      check(entry.isNumber(), "every sample is a number");
      const double value = entry.doubleValue();
      check(value == samples[i] || (std::isnan(value) && std::isnan(samples[i])),
            "the doubles are the samples' values");
    }
  }
  for (const double x : {-1.0, 0.0, 12.5, 50.0, 99.9, 100.0, 1e300, -HUGE_VAL}) {
    const double y = map->map(x);
    check(samples.empty() ? std::isnan(y) : isOneOf(y, samples), "a lookup answers a sample");
  }
  return 0;
}
