#include "io/internal/tokenizer.hpp"

#include <algorithm>
#include <cstring>

#include "io/internal/structural_scan.hpp"

namespace mirl::io {
namespace {

// The bytes the first scan after a restart takes; each window after it takes twice the last.
// Small, so that input with a misplaced quote on every line costs a few blocks per line.
constexpr std::size_t kRestartWindow = 64;

void unescape(std::string_view raw, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < raw.size(); ++i) {
    out.push_back(raw[i]);
    if (raw[i] == '"') ++i;  // the second quote of a "" pair
  }
}

}  // namespace

RecordScanner::RecordScanner(const char* begin, const char* end, const Wanted& wanted,
                             std::span<const std::int8_t> slotOf, std::size_t window)
    : p_(begin),
      end_(end),
      windowBytes_(std::max<std::size_t>(window, 1)),
      nextWindow_(windowBytes_),
      wanted_(wanted),
      slotOf_(slotOf),
      positions_(
          detail::scanCapacity(std::min(windowBytes_, static_cast<std::size_t>(end - begin)))),
      cut_(end),
      window_(begin),
      windowEnd_(begin) {}

void RecordScanner::scanUpTo(const char* cut) noexcept { cut_ = std::clamp(cut, windowEnd_, end_); }

void RecordScanner::scanWindow(const char* from, std::size_t bytes, bool insideQuotes) {
  const detail::ScanEnd scan = detail::scanStructureWithQuotes(
      std::string_view(from, bytes), wanted_.separator, insideQuotes, positions_);
  window_ = from;
  windowEnd_ = from + bytes;
  count_ = scan.count;
  at_ = 0;
  inside_ = scan.insideQuotes;
}

const char* RecordScanner::nextPosition() {
  while (at_ == count_) {
    if (windowEnd_ >= end_) return end_;
    const char* const limit = windowEnd_ < cut_ ? cut_ : end_;
    const std::size_t bytes = std::min(nextWindow_, static_cast<std::size_t>(limit - windowEnd_));
    scanWindow(windowEnd_, bytes, inside_);
    // Past the cut only the record over it is read: small windows, grown as it needs.
    nextWindow_ = windowEnd_ == cut_ ? std::min(kRestartWindow, windowBytes_)
                                     : std::min(nextWindow_ * 2, windowBytes_);
  }
  return window_ + positions_[at_++];
}

void RecordScanner::restart(const char* from) {
  window_ = from;
  windowEnd_ = from;
  count_ = 0;
  at_ = 0;
  inside_ = false;
  nextWindow_ = std::min(kRestartWindow, windowBytes_);
}

const char* RecordScanner::endAtLineEnd(const char* from, Record& record) {
  const void* found = std::memchr(from, '\n', static_cast<std::size_t>(end_ - from));
  const char* after = end_;
  if (found != nullptr) {
    ++record.newlines;
    after = static_cast<const char*>(found) + 1;
  }
  restart(after);
  p_ = after;
  return after;
}

// The scan's positions are right as long as its quote state is the grammar's, which holds from
// every restart on until a quote inside an unquoted field or a malformed record: every position
// before the field being read has been taken, so the next one is the field's end, or a quote.
template <class Take>
const char* RecordScanner::read(Take&& take, Record& record) {
  record = Record{};
  const char separator = wanted_.separator;
  const char* const start = p_;
  const char* fieldStart = p_;
  std::size_t index = 0;
  bool firstFieldEmpty = false;
  for (;;) {
    std::string_view field;
    bool escaped = false;
    const char* stop = nullptr;  // the separator or line feed after the field, or end_
    if (fieldStart < end_ && *fieldStart == '"') {
      nextPosition();  // the opening quote: inside the field only quotes are positions
      const char* close = nullptr;
      for (;;) {
        const char* const quote = nextPosition();
        if (quote == end_) break;
        if (quote + 1 < end_ && quote[1] == '"') {
          nextPosition();
          escaped = true;
          continue;
        }
        close = quote;
        break;
      }
      if (close == nullptr) {
        // Unterminated: the record ends at the first line end after the opening quote, so that
        // a reader that goes on loses that line only.
        record.error = "unterminated quoted field";
        record.unterminated = true;
        return endAtLineEnd(fieldStart, record);
      }
      record.newlines += static_cast<std::size_t>(
          std::count(fieldStart + 1, static_cast<const char*>(close), '\n'));
      field = std::string_view(fieldStart + 1, static_cast<std::size_t>(close - fieldStart - 1));
      const char* k = close + 1;
      if (k < end_ && *k == '\r' && (k + 1 == end_ || k[1] == '\n')) ++k;
      if (k < end_ && *k != separator && *k != '\n') {
        record.error = "text after a closing quote";
        return endAtLineEnd(k, record);
      }
      if (k < end_) nextPosition();  // k itself
      stop = k;
    } else {
      stop = nextPosition();
      if (stop != end_ && *stop == '"') {
        // A quote inside an unquoted field is data, and leaves the scan's quote state wrong
        // from here on: the field runs to the next separator or line feed, where the scan
        // starts again.
        const char* e = stop + 1;
        while (e < end_ && *e != separator && *e != '\n') ++e;
        restart(e);
        if (e < end_) nextPosition();
        stop = e;
      }
      const char* fieldEnd = stop;
      if (fieldEnd > fieldStart && fieldEnd[-1] == '\r' && (stop == end_ || *stop == '\n'))
        --fieldEnd;
      field = std::string_view(fieldStart, static_cast<std::size_t>(fieldEnd - fieldStart));
    }
    take(index, field, escaped);
    // Settled only once the whole line has read cleanly: a malformed quote later in the line
    // makes it an error, never a blank line to skip.
    if (index == 0) firstFieldEmpty = field.empty() && *start != '"';
    ++index;
    if (stop >= end_) {
      p_ = end_;
      break;
    }
    if (*stop == separator) {
      fieldStart = stop + 1;
      continue;
    }
    ++record.newlines;  // the line feed
    p_ = stop + 1;
    break;
  }
  record.fieldCount = index;
  record.blank = firstFieldEmpty && index == 1;
  return p_;
}

const char* RecordScanner::next(WantedFields& fields, WantedScratch& scratch, Record& record) {
  // The common record, without a quote and wholly inside the scanned window, in one tight loop
  // over the positions; at a quote, or at the window's end, `read` takes the record from its
  // start, the positions untouched.
  if (*p_ != '"') {
    // Locals, since the stores into `fields` might otherwise be taken to change the members.
    const char* const base = window_;
    const std::uint32_t* const positions = positions_.data();
    const std::size_t count = count_;
    const std::int8_t* const slots = slotOf_.data();
    const std::size_t slotCount = slotOf_.size();
    const char separator = wanted_.separator;
    const char* const start = p_;
    const char* fieldStart = start;
    std::size_t index = 0;
    for (std::size_t i = at_; i < count; ++i) {
      const char* const stop = base + positions[i];
      const char c = *stop;
      if (c == '"') break;
      const bool last = c != separator;
      const char* fieldEnd = stop;
      if (last && fieldEnd > fieldStart && fieldEnd[-1] == '\r') --fieldEnd;
      if (index < slotCount && slots[index] >= 0) {
        fields[static_cast<unsigned char>(slots[index])] =
            std::string_view(fieldStart, static_cast<std::size_t>(fieldEnd - fieldStart));
      }
      ++index;
      if (!last) {
        fieldStart = stop + 1;
        continue;
      }
      record = Record{};
      record.fieldCount = index;
      record.newlines = 1;
      record.blank = index == 1 && fieldEnd == start;
      at_ = i + 1;
      p_ = stop + 1;
      return p_;
    }
  }
  return read(
      [&](std::size_t index, std::string_view field, bool escaped) {
        if (index >= slotOf_.size() || slotOf_[index] < 0) return;
        const auto slot = static_cast<std::size_t>(static_cast<unsigned char>(slotOf_[index]));
        if (escaped) {
          unescape(field, scratch[slot]);
          fields[slot] = scratch[slot];
        } else {
          fields[slot] = field;
        }
      },
      record);
}

const char* readAllFields(const char* p, const char* end, std::vector<std::string>& out,
                          Record& record, char separator) {
  out.clear();
  Wanted wanted;
  wanted.separator = separator;
  // A header line is short: windows of a page, however long the range.
  constexpr std::size_t kHeaderWindow = 4096;
  RecordScanner scanner(p, end, wanted, {}, kHeaderWindow);
  return scanner.read(
      [&](std::size_t, std::string_view field, bool escaped) {
        out.emplace_back();
        if (escaped) {
          unescape(field, out.back());
        } else {
          out.back() = field;
        }
      },
      record);
}

}  // namespace mirl::io
