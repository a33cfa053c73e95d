#include "io/internal/tokenizer.hpp"

#include <algorithm>
#include <cstring>

#include "io/internal/structural_scan.hpp"

namespace mirl::io {
namespace {

std::size_t countLineFeeds(const char* from, const char* to) {
  return static_cast<std::size_t>(std::count(from, to, '\n'));
}

// The one record reader: `take(index, raw, escaped)` receives each field, `raw` still holding
// its "" pairs when `escaped`.
template <class Take>
const char* readRecordWith(const char* p, const char* end, char separator, Take&& take,
                           Record& record) {
  record = Record{};
  const char* const start = p;
  std::size_t index = 0;
  bool firstFieldEmpty = false;
  for (;;) {
    std::string_view field;
    bool escaped = false;
    if (p < end && *p == '"') {
      const char* q = p + 1;
      for (;;) {
        const void* found = std::memchr(q, '"', static_cast<std::size_t>(end - q));
        if (found == nullptr) {
          record.error = "unterminated quoted field";
          record.unterminated = true;
          const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
          if (nl == nullptr) return end;
          ++record.newlines;
          return static_cast<const char*>(nl) + 1;
        }
        const char* quote = static_cast<const char*>(found);
        if (quote + 1 < end && quote[1] == '"') {
          escaped = true;
          q = quote + 2;
          continue;
        }
        record.newlines += countLineFeeds(p + 1, quote);
        field = std::string_view(p + 1, static_cast<std::size_t>(quote - p - 1));
        p = quote + 1;
        break;
      }
      if (p < end && *p == '\r' && (p + 1 == end || p[1] == '\n')) ++p;
      if (p < end && *p != separator && *p != '\n') {
        record.error = "text after a closing quote";
        const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
        record.newlines += nl != nullptr ? 1 : 0;
        return nl != nullptr ? static_cast<const char*>(nl) + 1 : end;
      }
    } else {
      const char* s = p;
      while (p < end && *p != separator && *p != '\n') ++p;
      const char* fieldEnd = p;
      if (fieldEnd > s && fieldEnd[-1] == '\r' && (p == end || *p == '\n')) --fieldEnd;
      field = std::string_view(s, static_cast<std::size_t>(fieldEnd - s));
    }
    take(index, field, escaped);
    // Settled only once the whole line has read cleanly: a malformed quote later in the line
    // makes it an error, never a blank line to skip.
    if (index == 0) firstFieldEmpty = field.empty() && *start != '"';
    ++index;
    if (p >= end) break;
    if (*p == separator) {
      ++p;
      continue;
    }
    ++p;  // the line feed
    ++record.newlines;
    break;
  }
  record.fieldCount = index;
  record.blank = firstFieldEmpty && index == 1;
  return p;
}

void unescape(std::string_view raw, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < raw.size(); ++i) {
    out.push_back(raw[i]);
    if (raw[i] == '"') ++i;  // the second quote of a "" pair
  }
}

}  // namespace

const char* readRecord(const char* p, const char* end, const Wanted& wanted,
                       std::array<std::string_view, 3>& fields, std::array<std::string, 3>& scratch,
                       Record& record) {
  return readRecordWith(
      p, end, wanted.separator,
      [&](std::size_t index, std::string_view field, bool escaped) {
        for (std::size_t s = 0; s < wanted.slots; ++s) {
          if (wanted.column[s] != index) continue;
          if (escaped) {
            unescape(field, scratch[s]);
            fields[s] = scratch[s];
          } else {
            fields[s] = field;
          }
        }
      },
      record);
}

const char* readAllFields(const char* p, const char* end, std::vector<std::string>& out,
                          Record& record, char separator) {
  out.clear();
  return readRecordWith(
      p, end, separator,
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

const char* readPlainRecord(const char* p, const char* end, std::span<const std::int8_t> slotOf,
                            std::array<std::string_view, 3>& fields, Record& record,
                            char separator) {
  const void* found = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
  const char* const lineFeed = found != nullptr ? static_cast<const char*>(found) : end;
  const char* lineEnd = lineFeed;
  if (lineEnd > p && lineEnd[-1] == '\r') --lineEnd;
  if (std::memchr(p, '"', static_cast<std::size_t>(lineEnd - p)) != nullptr) return nullptr;
  record = Record{};
  std::size_t index = 0;
  const char* start = p;
  for (;;) {
    const void* comma = std::memchr(start, separator, static_cast<std::size_t>(lineEnd - start));
    const char* q = comma != nullptr ? static_cast<const char*>(comma) : lineEnd;
    if (index < slotOf.size() && slotOf[index] >= 0) {
      fields[static_cast<unsigned char>(slotOf[index])] =
          std::string_view(start, static_cast<std::size_t>(q - start));
    }
    ++index;
    if (q == lineEnd) break;
    start = q + 1;
  }
  record.fieldCount = index;
  record.newlines = found != nullptr ? 1 : 0;
  record.blank = index == 1 && lineEnd == p;
  return found != nullptr ? lineFeed + 1 : end;
}

}  // namespace mirl::io

namespace mirl::io {

RecordScanner::RecordScanner(const char* begin, const char* end, const Wanted& wanted,
                             std::span<const std::int8_t> slotOf, std::size_t window)
    : p_(begin),
      end_(end),
      windowBytes_(std::max<std::size_t>(window, 1)),
      wanted_(wanted),
      slotOf_(slotOf),
      positions_(
          detail::scanCapacity(std::min(windowBytes_, static_cast<std::size_t>(end - begin)))),
      window_(begin),
      windowEnd_(begin) {}

void RecordScanner::scanFrom(const char* from) {
  const std::size_t size = std::min(windowBytes_, static_cast<std::size_t>(end_ - from));
  const detail::ScanEnd scan = detail::scanStructureWithQuotes(
      std::string_view(from, size), wanted_.separator, false, positions_);
  window_ = from;
  windowEnd_ = from + size;
  count_ = scan.count;
  at_ = 0;
  trusted_ = true;
}

const char* RecordScanner::readScalar(std::array<std::string_view, 3>& fields,
                                      std::array<std::string, 3>& scratch, Record& record) {
  const char* next = readPlainRecord(p_, end_, slotOf_, fields, record, wanted_.separator);
  if (next == nullptr) next = readRecord(p_, end_, wanted_, fields, scratch, record);
  p_ = next;
  return next;
}

const char* RecordScanner::next(std::array<std::string_view, 3>& fields,
                                std::array<std::string, 3>& scratch, Record& record) {
  if (p_ >= windowEnd_) scanFrom(p_);
  if (!trusted_) return readScalar(fields, scratch, record);
  record = Record{};
  const char* fieldStart = p_;
  std::size_t index = 0;
  for (std::size_t i = at_;; ++i) {
    const char* stop = end_;
    char found = '\n';
    if (i < count_) {
      stop = window_ + positions_[i];
      found = *stop;
    } else if (windowEnd_ != end_) {
      // The record runs past the window: scanned again from its start, unless it alone fills
      // a window, which the scalar reader then takes whole.
      if (p_ == window_) {
        trusted_ = false;
        return readScalar(fields, scratch, record);
      }
      scanFrom(p_);
      return next(fields, scratch, record);
    }
    if (found == '"') {
      const char* const after = readRecord(p_, end_, wanted_, fields, scratch, record);
      // Every quote is a position, so the parity of the record's quotes is exact; an even
      // count leaves the scan's quote state right for the records after it.
      std::size_t quotes = 0;
      const auto limit = static_cast<std::size_t>(after - window_);
      for (; at_ < count_ && positions_[at_] < limit; ++at_) {
        if (window_[positions_[at_]] == '"') ++quotes;
      }
      trusted_ = quotes % 2 == 0;
      p_ = after;
      return after;
    }
    const bool last = found != wanted_.separator || i >= count_;
    const char* fieldEnd = stop;
    if (last && fieldEnd > fieldStart && fieldEnd[-1] == '\r') --fieldEnd;
    if (index < slotOf_.size() && slotOf_[index] >= 0) {
      fields[static_cast<unsigned char>(slotOf_[index])] =
          std::string_view(fieldStart, static_cast<std::size_t>(fieldEnd - fieldStart));
    }
    ++index;
    if (!last) {
      fieldStart = stop + 1;
      continue;
    }
    record.fieldCount = index;
    record.blank = index == 1 && fieldEnd == p_;
    if (i < count_) {
      record.newlines = 1;
      at_ = i + 1;
      p_ = stop + 1;
    } else {
      at_ = count_;
      p_ = end_;
    }
    return p_;
  }
}

}  // namespace mirl::io
