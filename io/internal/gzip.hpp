#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mirl/io/read.hpp"

namespace mirl::io {

class InputText;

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

// The limit on inflated input the options give: the memory guard holds whatever they ask, as
// inflated text beyond the machine's memory could never be parsed.
std::uint64_t inflateLimit(const ReadOptions& options);

// The text of gzip input, inflated a piece at a time into one of two buffers while the parsers
// read the other; a window is the bytes left over from the last one (a record not yet ended)
// and a piece after them. The leftover is copied into the room kept before each piece, or, when
// it outgrows that (a quoted field over megabytes, an unterminated quote, a long JSON line),
// the window grows in a buffer of its own, by as much as it holds at a time, so that reading
// it stays linear. Failures are those of GzipStream, under the limit of `inflateLimit`.
class GzipWindows {
 public:
  static constexpr std::size_t kPieceBytes = std::size_t{16} << 20;

  // Inflates the first piece of `input`, which must outlive this object.
  GzipWindows(const InputText& input, const std::string& displayName, const ReadOptions& options);
  GzipWindows(const GzipWindows&) = delete;
  GzipWindows& operator=(const GzipWindows&) = delete;
  ~GzipWindows();

  const char* begin() const noexcept { return begin_; }
  const char* end() const noexcept { return end_; }
  // Whether the window holds the rest of the text.
  bool last() const noexcept { return !next_.valid() && pending_ == 0 && stream_.ended(); }

  // Progress from here on, in compressed bytes.
  void startProgress();
  // The text of the window from `from` on and at least as much again after it (all that is left
  // when less is); the window at once holds [from, end()) no more.
  void grow(const char* from);
  // Starts the next piece's inflating beside the parse of this window, where threads allow.
  void prefetch();
  // The next window: the bytes from `from` on, then the next piece.
  void advance(const char* from);
  // Inflates what is left unread, for its failures only (text past the limit, corrupt data).
  void drain();
  void finishProgress();

 private:
  void finishPiece();
  void report();
  void handBack();

  const InputText& input_;
  const std::size_t kPiece;
  const std::size_t kRoom;
  GzipStream stream_;
  bool pipelined_;
  ProgressSink* options_progress_;
  ProgressSink* progress_ = nullptr;
  const char* released_;
  const char* reported_;
  std::array<std::unique_ptr<char[]>, 2> buffers_;
  std::vector<char> large_;  // the window, when it outgrew the room kept
  std::size_t current_ = 0;  // the buffer holding the window, unless it is in large_
  std::size_t pending_ = 0;  // text inflated into the other buffer, not yet in a window
  const char* begin_ = nullptr;
  const char* end_ = nullptr;
  std::future<std::size_t> next_;  // last: ended before what it inflates into
};

}  // namespace mirl::io
