#include "mirl/modelling/fleet.hpp"

#include <string>
#include <unordered_map>

#include "mirl/core/failure.hpp"

namespace mirl {

Fleet Fleet::fromGroupedColumns(std::vector<std::string> devices, std::vector<std::size_t> offsets,
                                std::unique_ptr<double[]> dates, std::unique_ptr<double[]> levels,
                                bool named) {
  if (offsets.size() != devices.size() + 1 || offsets.front() != 0) {
    throw InvalidArgument("a fleet of " + std::to_string(devices.size()) +
                          " devices needs as many offsets and one more, starting at 0, not " +
                          std::to_string(offsets.size()));
  }
  for (std::size_t d = 0; d + 1 < offsets.size(); ++d) {
    if (offsets[d + 1] < offsets[d])
      throw InvalidArgument("fleet offsets decrease at device " + std::to_string(d));
  }
  if (offsets.back() > 0 && (!dates || !levels))
    throw InvalidArgument("a fleet of " + std::to_string(offsets.back()) +
                          " events needs its date and level columns");
  Fleet fleet;
  fleet.devices_ = std::move(devices);
  fleet.offsets_ = std::move(offsets);
  fleet.dates_ = std::move(dates);
  fleet.levels_ = std::move(levels);
  fleet.named_ = named;
  return fleet;
}

struct FleetBuilder::Index {
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
      return std::hash<std::string_view>{}(text);
    }
  };
  std::unordered_map<std::string, std::uint32_t, Hash, std::equal_to<>> ids;
};

void FleetBuilder::append(std::string_view device, double date, double level) {
  if (!index_) index_ = std::make_shared<Index>();
  auto found = index_->ids.find(device);
  if (found == index_->ids.end()) {
    found = index_->ids.emplace(std::string(device), static_cast<std::uint32_t>(names_.size()))
                .first;
    names_.emplace_back(device);
    counts_.push_back(0);
  }
  device_.push_back(found->second);
  date_.push_back(date);
  level_.push_back(level);
  ++counts_[found->second];
}

Fleet FleetBuilder::build(bool named) {
  std::vector<std::size_t> offsets(names_.size() + 1, 0);
  for (std::size_t d = 0; d < counts_.size(); ++d) offsets[d + 1] = offsets[d] + counts_[d];
  const std::size_t n = date_.size();
  auto dates = std::make_unique<double[]>(n);
  auto levels = std::make_unique<double[]>(n);
  std::vector<std::size_t> cursor(offsets.begin(), offsets.end() - 1);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t at = cursor[device_[i]]++;
    dates[at] = date_[i];
    levels[at] = level_[i];
  }
  Fleet fleet = Fleet::fromGroupedColumns(std::move(names_), std::move(offsets), std::move(dates),
                                          std::move(levels), named);
  *this = FleetBuilder{};
  return fleet;
}

}  // namespace mirl
