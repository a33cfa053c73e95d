#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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

// gzip data inflated a piece at a time, every member of a concatenation in turn, with the
// failures of inflateGzip: its text is never held whole, and the limit counts all the text
// inflated so far beside the `held` bytes.
class GzipStream {
 public:
  // Reads `bytes`, which must outlive this object.
  GzipStream(std::string_view bytes, std::uint64_t limit, std::string displayName,
             std::uint64_t held = 0);
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;
  ~GzipStream();

  // Inflates the next text into [out, out + capacity) and answers the bytes written: fewer
  // than `capacity` only once the data has ended.
  std::size_t read(char* out, std::size_t capacity);
  // Whether the data has ended: every member read and checked.
  bool ended() const noexcept { return ended_; }
  // The compressed bytes taken so far; the inflater never looks at them again.
  std::size_t consumed() const noexcept { return static_cast<std::size_t>(in_ - begin_); }

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::string name_;  // the display name and ": "
  std::uint64_t limit_;
  std::uint64_t textLimit_;
  std::uint64_t inflated_ = 0;
  const char* begin_;
  const char* in_;
  std::size_t left_;
  bool ended_ = false;
};

}  // namespace mirl::io
