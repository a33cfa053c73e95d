#pragma once

#include <string>
#include <string_view>

#include "mirl/io/read.hpp"

namespace mirl::io {

// Reads the "Battery History" of Android's `dumpsys batterystats` text (see SourceFormat): one
// unnamed device, an event wherever the level or the plug state changes. Raises ReadFailure
// naming the line that cannot be read (or skips it under `options.keepGoing`).
ReadResult readBatterystats(std::string_view text, const std::string& displayName,
                            const ReadOptions& options);

}  // namespace mirl::io
