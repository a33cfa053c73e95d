#include "io/internal/gzip.hpp"

#include <sys/mman.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <future>
#include <limits>
#include <utility>

#include "io/internal/input.hpp"
#include "mirl/core/limits.hpp"
#include "mirl/core/progress.hpp"
#include "mirl/io/read.hpp"

namespace mirl::io {
namespace {

// zlib's stream, ended whatever way the inflating ends.
class Inflater {
 public:
  explicit Inflater(const std::string& displayName) {
    // 16 + 15: gzip framing (its header and trailer checked), the largest window.
    if (inflateInit2(&stream_, 16 + MAX_WBITS) != Z_OK)
      throw ReadFailure(displayName + ": cannot inflate: out of memory");
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater() { inflateEnd(&stream_); }
  z_stream& stream() noexcept { return stream_; }

 private:
  z_stream stream_{};
};

// The last member's size as its trailer gives it (modulo 2^32): a first guess of the buffer,
// never more than deflate's largest ratio (about 1032 to 1) allows, whatever the trailer says.
std::size_t sizeHint(std::string_view bytes) noexcept {
  if (bytes.size() < 18) return 0;
  const auto* tail = reinterpret_cast<const unsigned char*>(bytes.data() + bytes.size() - 4);
  const std::size_t size = std::size_t{tail[0]} | std::size_t{tail[1]} << 8 |
                           std::size_t{tail[2]} << 16 | std::size_t{tail[3]} << 24;
  return std::min(size, bytes.size() * 1032);
}

// Asks for huge pages over the whole pages of a large buffer not yet written: inflating writes
// it once, front to back, and small pages would cost a fault every 4 KiB.
void preferHugePages(char* buffer, std::size_t bytes) noexcept {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto address = reinterpret_cast<std::uintptr_t>(buffer);
  const std::uintptr_t skip = (kHuge - address % kHuge) % kHuge;
  if (bytes <= skip + kHuge) return;
  ::madvise(buffer + skip, (bytes - skip) / kHuge * kHuge, MADV_HUGEPAGE);
}

}  // namespace

bool isGzip(std::string_view bytes) noexcept {
  return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1F &&
         static_cast<unsigned char>(bytes[1]) == 0x8B;
}

std::vector<char> inflateGzip(std::string_view bytes, std::uint64_t limit,
                              const std::string& displayName, std::uint64_t held) {
  const std::string name = displayName + ": ";
  // Beyond this no buffer could be had anyway; it keeps `limit + 1` from wrapping.
  limit = std::min<std::uint64_t>(limit, std::numeric_limits<std::size_t>::max() / 2);
  // What the text itself may take, the compressed bytes being held beside it.
  const std::uint64_t textLimit = limit > held ? limit - held : 0;
  const auto tooLarge = [&] {
    return ReadFailure(name + "the gzip data inflates past the limit on inflated input: " +
                       std::to_string(limit) +
                       " bytes for the compressed data and its text together");
  };
  Inflater inflater(displayName);
  z_stream& stream = inflater.stream();
  std::vector<char> out;
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(sizeHint(bytes), textLimit)) + 1);
  preferHugePages(out.data(), out.capacity());
  const char* in = bytes.data();
  std::size_t left = bytes.size();
  std::size_t used = 0;
  constexpr std::size_t kStep = 1u << 20;
  // zlib counts in 32-bit units: input and output are handed over at most this much at a time.
  constexpr std::size_t kMaxPass = std::numeric_limits<uInt>::max();
  for (;;) {
    if (used == out.size()) {
      // Only a filled buffer grows, within the room reserved from the hint while it lasts, so
      // that text that fits the hint is never moved; by at most what it holds (or a MiB), so
      // that a trailer that lies costs no more than the text that arrives.
      const std::uint64_t room = textLimit + 1 - used;
      std::size_t more = std::max(used, kStep);
      if (out.capacity() > used) more = std::min(more, out.capacity() - used);
      more = static_cast<std::size_t>(std::min<std::uint64_t>(more, room));
      if (used + more > out.capacity()) {
        // Growing copies the text: the old buffer and the new are held at once.
        if (held + out.capacity() + used + more > limit) throw tooLarge();
        out.reserve(used + more);
      }
      out.resize(used + more);
    }
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
    stream.avail_in = static_cast<uInt>(std::min(left, kMaxPass));
    stream.next_out = reinterpret_cast<Bytef*>(out.data() + used);
    stream.avail_out = static_cast<uInt>(std::min(out.size() - used, kMaxPass));
    const uInt inBefore = stream.avail_in;
    const uInt outBefore = stream.avail_out;
    const int status = inflate(&stream, Z_NO_FLUSH);
    in += inBefore - stream.avail_in;
    left -= inBefore - stream.avail_in;
    used += outBefore - stream.avail_out;
    if (used > textLimit) break;
    if (status == Z_STREAM_END) {
      if (left == 0) {
        out.resize(used);
        return out;
      }
      // Another member follows, as `cat a.gz b.gz` makes; anything else after the data is not
      // the export.
      if (!isGzip(std::string_view(in, left)))
        throw ReadFailure(name + "bytes after the end of the gzip data");
      inflateReset(&stream);
      continue;
    }
    if (status == Z_DATA_ERROR)
      throw ReadFailure(name + "corrupt gzip data" +
                        (stream.msg != nullptr ? std::string(" (") + stream.msg + ")" : ""));
    if (status == Z_MEM_ERROR) throw ReadFailure(name + "cannot inflate: out of memory");
    if (status != Z_OK && status != Z_BUF_ERROR) throw ReadFailure(name + "corrupt gzip data");
    if (left == 0 && stream.avail_out > 0)
      throw ReadFailure(name + "truncated gzip data: the file ends inside a compressed member");
  }
  throw tooLarge();
}

struct GzipStream::State {
  explicit State(const std::string& displayName) : inflater(displayName) {}
  Inflater inflater;
};

GzipStream::GzipStream(std::string_view bytes, std::uint64_t limit, std::string displayName,
                       std::uint64_t held)
    : state_(std::make_unique<State>(displayName)),
      name_(std::move(displayName) + ": "),
      limit_(std::min<std::uint64_t>(limit, std::numeric_limits<std::size_t>::max() / 2)),
      textLimit_(limit_ > held ? limit_ - held : 0),
      begin_(bytes.data()),
      in_(bytes.data()),
      left_(bytes.size()) {}

GzipStream::~GzipStream() = default;

std::size_t GzipStream::read(char* out, std::size_t capacity) {
  z_stream& stream = state_->inflater.stream();
  constexpr std::size_t kMaxPass = std::numeric_limits<uInt>::max();
  std::size_t written = 0;
  while (written < capacity && !ended_) {
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in_));
    stream.avail_in = static_cast<uInt>(std::min(left_, kMaxPass));
    stream.next_out = reinterpret_cast<Bytef*>(out + written);
    stream.avail_out = static_cast<uInt>(std::min(capacity - written, kMaxPass));
    const uInt inBefore = stream.avail_in;
    const uInt outBefore = stream.avail_out;
    const int status = inflate(&stream, Z_NO_FLUSH);
    in_ += inBefore - stream.avail_in;
    left_ -= inBefore - stream.avail_in;
    written += outBefore - stream.avail_out;
    inflated_ += outBefore - stream.avail_out;
    if (inflated_ > textLimit_)
      throw ReadFailure(name_ + "the gzip data inflates past the limit on inflated input: " +
                        std::to_string(limit_) +
                        " bytes for the compressed data and its text together");
    if (status == Z_STREAM_END) {
      if (left_ == 0) {
        ended_ = true;
        break;
      }
      if (!isGzip(std::string_view(in_, left_)))
        throw ReadFailure(name_ + "bytes after the end of the gzip data");
      inflateReset(&stream);
      continue;
    }
    if (status == Z_DATA_ERROR)
      throw ReadFailure(name_ + "corrupt gzip data" +
                        (stream.msg != nullptr ? std::string(" (") + stream.msg + ")" : ""));
    if (status == Z_MEM_ERROR) throw ReadFailure(name_ + "cannot inflate: out of memory");
    if (status != Z_OK && status != Z_BUF_ERROR) throw ReadFailure(name_ + "corrupt gzip data");
    if (left_ == 0 && stream.avail_out > 0)
      throw ReadFailure(name_ + "truncated gzip data: the file ends inside a compressed member");
  }
  return written;
}

std::uint64_t inflateLimit(const ReadOptions& options) {
  const std::uint64_t guard = memoryLimit();
  return options.maxInflatedBytes == 0 ? guard / 2 : std::min(options.maxInflatedBytes, guard);
}

GzipWindows::GzipWindows(const InputText& input, const std::string& displayName,
                         const ReadOptions& options)
    : input_(input),
      // Ranges asked small (tests) make the pieces small too, to put piece ends everywhere:
      // a few ranges a piece, so that merging them is read as well.
      kPiece(options.chunkBytes > 0 ? 3 * options.chunkBytes : kPieceBytes),
      kRoom(std::max<std::size_t>(kPiece / 16, 1)),
      stream_(std::string_view(input.data(), input.size()), inflateLimit(options), displayName,
              input.size()),
      // One thread: the inflater runs in it too, between the windows.
      pipelined_(options.jobs > 1),
      options_progress_(options.progress),
      released_(input.data()),
      reported_(input.data()) {
  for (std::unique_ptr<char[]>& buffer : buffers_) buffer.reset(new char[kRoom + kPiece]);
  const std::size_t got = stream_.read(buffers_[0].get() + kRoom, kPiece);
  handBack();
  begin_ = buffers_[0].get() + kRoom;
  end_ = begin_ + got;
}

GzipWindows::~GzipWindows() {
  if (next_.valid()) next_.wait();
}

void GzipWindows::startProgress() {
  if (options_progress_ == nullptr) return;
  progress_ = options_progress_;
  progress_->start("reading", input_.size());
}

void GzipWindows::grow(const char* from) {
  const auto kept = static_cast<std::size_t>(end_ - from);
  finishPiece();
  std::vector<char> grown(kept + std::max(kept, kPiece));
  std::memcpy(grown.data(), from, kept);
  std::size_t used = kept;
  if (pending_ > 0) {
    std::memcpy(grown.data() + used, buffers_[current_ ^ 1].get() + kRoom, pending_);
    used += pending_;
    pending_ = 0;
  }
  while (used < grown.size() && !stream_.ended()) {
    used += stream_.read(grown.data() + used, grown.size() - used);
    handBack();
  }
  grown.resize(used);
  large_.swap(grown);
  begin_ = large_.data();
  end_ = begin_ + used;
}

void GzipWindows::prefetch() {
  if (!pipelined_ || stream_.ended() || next_.valid() || pending_ > 0) return;
  char* const to = buffers_[current_ ^ 1].get() + kRoom;
  next_ = std::async(std::launch::async, [this, to] { return stream_.read(to, kPiece); });
}

void GzipWindows::advance(const char* from) {
  const auto kept = static_cast<std::size_t>(end_ - from);
  finishPiece();
  if (kept > kRoom) {
    grow(from);
    return;
  }
  char* const piece = buffers_[current_ ^ 1].get() + kRoom;
  std::memcpy(piece - kept, from, kept);
  begin_ = piece - kept;
  end_ = piece + pending_;
  pending_ = 0;
  current_ ^= 1;
  std::vector<char>().swap(large_);
}

void GzipWindows::drain() {
  finishPiece();
  while (!stream_.ended()) {
    stream_.read(buffers_[current_ ^ 1].get() + kRoom, kPiece);
    handBack();
  }
}

void GzipWindows::finishProgress() {
  if (progress_ == nullptr) return;
  report();
  progress_->finish();
  progress_->stageDone("parse");
}

// The piece being inflated, or to inflate now, in the buffer after the current one.
void GzipWindows::finishPiece() {
  if (next_.valid()) {
    pending_ = next_.get();
  } else if (pending_ == 0 && !stream_.ended()) {
    pending_ = stream_.read(buffers_[current_ ^ 1].get() + kRoom, kPiece);
  }
  handBack();
}

void GzipWindows::report() {
  if (progress_ == nullptr) return;
  const char* const upTo = input_.data() + stream_.consumed();
  progress_->add(static_cast<std::uint64_t>(upTo - reported_));
  reported_ = upTo;
}

// Hands the compressed pages the inflater has passed back to the system, a few MiB at a time.
void GzipWindows::handBack() {
  const char* const upTo = input_.data() + stream_.consumed();
  if (static_cast<std::size_t>(upTo - released_) < (std::size_t{4} << 20) && !stream_.ended())
    return;
  input_.release(released_, upTo);
  released_ = upTo;
  report();
}

}  // namespace mirl::io
