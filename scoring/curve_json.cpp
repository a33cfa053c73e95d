/*
 * Reads a JSON array of numbers into an Array, keeping integers and floating-point samples apart,
 * and answers nullopt for anything else.
 */
#include "scoring/internal/curve_json.hpp"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

namespace mirl::curve_json {

std::optional<mirl::Array> parseSamples(std::string_view text) {
  // No exceptions: a syntax error is a discarded value.
  const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
  // An empty array passes and gives an empty Array; only other kinds of value fail.
  if (parsed.is_discarded() || !parsed.is_array()) return std::nullopt;
  mirl::Array samples;
  samples.reserve(parsed.size());
  for (const nlohmann::json& entry : parsed) {
    switch (entry.type()) {
      case nlohmann::json::value_t::number_integer:
        samples.emplace_back(entry.get<std::int64_t>());
        break;
      case nlohmann::json::value_t::number_unsigned: {
        const auto value = entry.get<std::uint64_t>();
        // The parser types non-negative integers as unsigned, so a plain 7 arrives here and is
        // stored signed. From 2^63 up the value becomes a double and may be rounded.
        if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          samples.emplace_back(static_cast<std::int64_t>(value));
        } else {
          samples.emplace_back(static_cast<double>(value));
        }
        break;
      }
      case nlohmann::json::value_t::number_float:
        samples.emplace_back(entry.get<double>());
        break;
      default:
        return std::nullopt;  // nothing is half-read
    }
  }
  return samples;
}

}  // namespace mirl::curve_json
