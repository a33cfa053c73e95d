#include "io/internal/split.hpp"

#include <algorithm>
#include <cstring>

#include "io/internal/input.hpp"

namespace mirl::io {
namespace {

const char* find(const char* from, const char* to, char byte) {
  if (from >= to) return nullptr;
  return static_cast<const char*>(std::memchr(from, byte, static_cast<std::size_t>(to - from)));
}

// Collects boundaries as the exact scan meets record ends in file order.
class CutCollector {
 public:
  CutCollector(const char* begin, const char* end, std::size_t pieces)
      : begin_(begin), end_(end), pieces_(pieces), cuts_{begin} {}

  // Every line feed in [from, to) ends a record.
  void plain(const char* from, const char* to) {
    while (next_ < pieces_) {
      const char* target = std::max(from, target_());
      if (target >= to) return;
      const char* lineFeed = find(target, to, '\n');
      if (lineFeed == nullptr) return;
      take(lineFeed + 1);
    }
  }
  // A record ends just before `after`.
  void boundary(const char* after) {
    if (next_ < pieces_ && target_() < after) take(after);
  }
  std::vector<const char*> finish() {
    if (cuts_.back() != end_) cuts_.push_back(end_);
    return std::move(cuts_);
  }

 private:
  const char* target_() const {
    const auto bytes = static_cast<std::size_t>(end_ - begin_);
    return begin_ + bytes / pieces_ * next_;
  }
  void take(const char* after) {
    if (after < end_ && after > cuts_.back()) cuts_.push_back(after);
    while (next_ < pieces_ && target_() < after) ++next_;
  }

  const char* begin_;
  const char* end_;
  std::size_t pieces_;
  std::size_t next_ = 1;
  std::vector<const char*> cuts_;
};

}  // namespace

std::size_t pieceCount(std::size_t bytes, unsigned jobs, std::size_t chunkBytes) {
  if (chunkBytes > 0) return std::max<std::size_t>(1, bytes / chunkBytes);
  constexpr std::size_t kMinChunk = 1u << 20;
  return std::max<std::size_t>(
      1,
      std::min<std::size_t>(bytes / kMinChunk, std::max<std::size_t>(64, std::size_t{jobs} * 4)));
}

std::vector<const char*> quickCuts(const char* begin, const char* end, std::size_t pieces) {
  const auto bytes = static_cast<std::size_t>(end - begin);
  std::vector<const char*> cuts{begin};
  for (std::size_t i = 1; i < pieces; ++i) {
    const char* target = begin + bytes / pieces * i;
    if (target < cuts.back()) continue;  // the previous cut lies past this one already
    const char* lineFeed = find(target, end, '\n');
    if (lineFeed == nullptr) break;  // no line end after here: none after any later cut either
    if (lineFeed + 1 < end) cuts.push_back(lineFeed + 1);
  }
  cuts.push_back(end);
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  return cuts;
}

std::vector<const char*> exactCuts(const InputText& input, const char* begin, const char* end,
                                   std::size_t pieces, char separator) {
  CutCollector cuts(begin, end, pieces);
  constexpr std::size_t kReleaseStep = 4u << 20;
  const char* released = begin;
  const char* p = begin;  // always at the start of a field
  while (p < end) {
    if (static_cast<std::size_t>(p - released) >= kReleaseStep) {
      input.release(released, p);
      released = p;
    }
    if (*p == '"') {
      const char* q = p + 1;
      const char* close = nullptr;
      for (;;) {
        const char* quote = find(q, end, '"');
        if (quote == nullptr) break;
        if (quote + 1 < end && quote[1] == '"') {
          q = quote + 2;
          continue;
        }
        close = quote;
        break;
      }
      const char* lineFeed = nullptr;
      if (close == nullptr) {
        // Unterminated: its record ends at the next line end.
        lineFeed = find(p, end, '\n');
      } else {
        const char* k = close + 1;
        if (k < end && *k == '\r' && (k + 1 == end || k[1] == '\n')) ++k;
        if (k < end && *k == separator) {
          p = k + 1;
          continue;
        }
        // The line end, or text after the closing quote, which ends the record at the next one.
        lineFeed = k < end ? find(k, end, '\n') : nullptr;
      }
      if (lineFeed == nullptr) break;
      cuts.boundary(lineFeed + 1);
      p = lineFeed + 1;
      continue;
    }
    // Unquoted text up to the next quote that opens a field; a quote inside a field is data.
    const char* from = p;
    const char* opening = nullptr;
    while (const char* quote = find(from, end, '"')) {
      if (quote[-1] == separator || quote[-1] == '\n') {
        opening = quote;
        break;
      }
      from = quote + 1;
    }
    const char* stretchEnd = opening != nullptr ? opening : end;
    cuts.plain(p, stretchEnd);
    p = stretchEnd;
  }
  input.release(released, end);
  return cuts.finish();
}

}  // namespace mirl::io
