#pragma once

#include <CLI/CLI.hpp>
#include <span>
#include <string>

#include "mirl/core/options.hpp"

namespace mirl::tool {

/// The tail of the message for a text that is no date: "--since: 'x'" + this.
inline constexpr const char* kNotADate = " is not a date (like 2026-03-01 or 2026-03-01T12:00:00Z)";

/// The same for a text that is no duration: "--last: '7x'" + this.
inline constexpr const char* kNotADuration =
    " is not a duration (a number and m, h, d or w, like 90m, 36h or 7d)";

/// Refuses the texts of a decimal number that CLI11 would otherwise read as something else:
/// empty text (read as 0), hex, octal and binary forms ("0x10" read as 16), digit separators
/// and surrounding spaces ("--min-decay: '' is not a number"). Anything else goes on to
/// CLI11's own conversion and its messages.
CLI::Validator numberText();

/// The same for a whole number of 0 or more, which also refuses a sign ("-1" read as 2^64-1)
/// and reads leading zeros as decimal ("--seed: '-1' is not a whole number of 0 or more"); add it
/// with `transform`, which keeps the text it rewrites.
CLI::Validator countText();

/// Refuses empty text: `what` follows the quoted text ("--since: ''" + kNotADate).
CLI::Validator notEmpty(const std::string& what);

/// Adds the option `id` of the library's table to `command`: its flag, its help and the check
/// of its kind. Answers the option for what a command adds (a default shown, a group).
template <typename T>
CLI::Option* addTableOption(CLI::App& command, mirl::OptionId id, T& value) {
  const mirl::OptionSpec& spec = mirl::optionSpec(id);
  const std::string flag(spec.flag);
  const std::string help(spec.help);
  if (spec.kind == mirl::OptionKind::kFlag) return command.add_flag(flag, value, help);
  CLI::Option* option = command.add_option(flag, value, help);
  if (spec.kind == mirl::OptionKind::kNumber) option->check(numberText());
  if (spec.kind == mirl::OptionKind::kCount) option->transform(countText());
  if (spec.kind == mirl::OptionKind::kDate) option->check(notEmpty(kNotADate));
  return option;
}

/// The text of a list of numbers as --help shows a default: "1.5,0,-0.5".
std::string numbersText(std::span<const double> numbers);

}  // namespace mirl::tool
