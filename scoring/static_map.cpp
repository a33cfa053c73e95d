/*
 * Turns numbers into curve values: one map answers its input unchanged, another holds samples over
 * a domain. The samples can come from an array, a vector of doubles or a named JSON resource,
 * which is read, parsed and handed to the array route. An array is converted to doubles before its
 * map is built, so a cell that is not a number throws and no map results.
 */
#include "mirl/scoring/static_map.hpp"

#include <string>
#include <utility>

#include "scoring/internal/curve_json.hpp"
#include "resource_config.hpp"
#include "scoring/internal/resources.hpp"

namespace mirl {

ResourceFailure::ResourceFailure(std::string reason) : Failure(kName, std::move(reason)) {}

std::string curveResourceName(std::string_view tail) {
  return std::string(resources::kPrefix) + "." + std::string(tail);
}

namespace kernel {

void curveLookupMany(std::span<const double> samples, double domainMin, double domainMax,
                     std::span<const double> xs, std::span<double> out) noexcept {
  // Only the shared length is mapped: with 5 inputs and room for 3, three are written, and surplus
  // room in `out` keeps its old contents.
  const std::size_t count = std::min(xs.size(), out.size());
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = curveLookup(samples, domainMin, domainMax, xs[i]);
  }
}

}  // namespace kernel
}  // namespace mirl

std::shared_ptr<MIRLStaticMap> MIRLStaticMap::init() {
  struct Identity final : MIRLStaticMap {};
  return std::make_shared<Identity>();
}

double MIRLStaticMap::map(double x) const noexcept { return x; }

namespace {

std::vector<double> samplesOf(const mirl::Array& values) {
  std::vector<double> samples;
  samples.reserve(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!values[i].isNumber()) {
      throw mirl::InvalidArgument("the curve sample at position " + std::to_string(i) + " is a " +
                                  mirl::Value::typeName(values[i].type()) + ", not a number");
    }
    samples.push_back(values[i].doubleValue());
  }
  return samples;
}

}  // namespace

MIRLStaticMapInclusiveDomainVectorRange::MIRLStaticMapInclusiveDomainVectorRange(
    Private, std::optional<mirl::Array> domainVector, std::vector<double> samples, double domainMin,
    double domainMax)
    : domainVector_(std::move(domainVector)),
      samples_(std::move(samples)),
      domainMin_(domainMin),
      domainMax_(domainMax) {}

std::shared_ptr<MIRLStaticMapInclusiveDomainVectorRange>
MIRLStaticMapInclusiveDomainVectorRange::initWithDomainVectorDomainMinDomainMax(
    std::optional<mirl::Array> domainVector, double domainMin, double domainMax) {
  // The samples are taken before `domainVector` is moved into the map. Without an array the map
  // gets an empty sample list and keeps the array absent, with no failure.
  std::vector<double> samples = domainVector ? samplesOf(*domainVector) : std::vector<double>{};
  return std::make_shared<MIRLStaticMapInclusiveDomainVectorRange>(
      Private{}, std::move(domainVector), std::move(samples), domainMin, domainMax);
}

std::shared_ptr<MIRLStaticMapInclusiveDomainVectorRange>
MIRLStaticMapInclusiveDomainVectorRange::initWithSamplesDomainMinDomainMax(
    std::vector<double> samples, double domainMin, double domainMax) {
  // The array is filled first because the call below moves `samples` away.
  mirl::Array values(samples.begin(), samples.end());
  return std::make_shared<MIRLStaticMapInclusiveDomainVectorRange>(
      Private{}, std::move(values), std::move(samples), domainMin, domainMax);
}

std::shared_ptr<MIRLStaticMapInclusiveDomainVectorRange>
MIRLStaticMapInclusiveDomainVectorRange::initWithJSONDomainVectorDomainMinDomainMax(
    std::string_view name, double domainMin, double domainMax) {
  const std::string text = mirl::resources::readJSONResource(name);
  // Text that is not an array of numbers parses to none and so gives a map without samples, while
  // a resource found nowhere has already thrown on the line above.
  return initWithDomainVectorDomainMinDomainMax(mirl::curve_json::parseSamples(text), domainMin,
                                                domainMax);
}
