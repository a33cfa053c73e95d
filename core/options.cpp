#include "mirl/core/options.hpp"

namespace mirl {

std::string_view optionName(OptionId id, OptionHost host) noexcept {
  const OptionSpec& spec = optionSpec(id);
  if (host == OptionHost::kTool && !spec.flag.empty()) {
    // A short form comes first ("-j,--jobs"); messages use the long one.
    const std::size_t comma = spec.flag.rfind(',');
    return comma == std::string_view::npos ? spec.flag : spec.flag.substr(comma + 1);
  }
  if (host == OptionHost::kPython && !spec.keyword.empty()) return spec.keyword;
  const std::size_t dot = spec.field.rfind('.');
  return dot == std::string_view::npos ? spec.field : spec.field.substr(dot + 1);
}

}  // namespace mirl
