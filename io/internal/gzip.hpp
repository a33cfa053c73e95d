#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mirl::io {

// Whether `bytes` start as gzip data does (its two magic bytes), whatever the file is called.
bool isGzip(std::string_view bytes) noexcept;

// Inflates the gzip data `bytes`, every member of a concatenation in turn, into one buffer.
// Failures are ReadFailure naming `displayName`: data that ends before its last member does,
// corrupt data, bytes after the last member that start no member, and text that inflates past
// `limit` bytes (then stopped as soon as it passes, so that a small file that inflates to
// more than the machine holds is refused without filling its memory). The limit holds the
// peak: `held` bytes besides (the compressed input, kept until the text is whole), the text,
// and while a buffer grows both the old buffer and the new.
std::vector<char> inflateGzip(std::string_view bytes, std::uint64_t limit,
                              const std::string& displayName, std::uint64_t held = 0);

}  // namespace mirl::io
