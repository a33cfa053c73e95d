#pragma once

// The CSV grammar read one byte range at a time, with memchr and no structural scan: the
// reference the reader's two-stage tokenizer (io/tokenizer.hpp) is held to by the tests and the
// differential fuzzers. Never used by the library itself.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "io/internal/tokenizer.hpp"

namespace mirl::io::reference {
namespace detail {

inline std::size_t countLineFeeds(const char* from, const char* to) {
  return static_cast<std::size_t>(std::count(from, to, '\n'));
}

// `take(index, raw, escaped)` receives each field, `raw` still holding its "" pairs when
// `escaped`.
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

inline void unescape(std::string_view raw, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < raw.size(); ++i) {
    out.push_back(raw[i]);
    if (raw[i] == '"') ++i;  // the second quote of a "" pair
  }
}

}  // namespace detail

// Reads one record from [p, end) and answers the position after its line end. Fields in
// `wanted` land in `fields` (views into the input, or into `scratch` when a field needed
// unescaping).
inline const char* readRecord(const char* p, const char* end, const Wanted& wanted,
                              WantedFields& fields, WantedScratch& scratch, Record& record) {
  return detail::readRecordWith(
      p, end, wanted.separator,
      [&](std::size_t index, std::string_view field, bool escaped) {
        for (std::size_t s = 0; s < Wanted::kSlots; ++s) {
          if (s >= wanted.slots && !(s == Wanted::kStateSlot && wanted.state)) continue;
          if (wanted.column[s] != index) continue;
          if (escaped) {
            detail::unescape(field, scratch[s]);
            fields[s] = scratch[s];
          } else {
            fields[s] = field;
          }
        }
      },
      record);
}

// Reads one record from [p, end) with every field unescaped into `out`.
inline const char* readAllFields(const char* p, const char* end, std::vector<std::string>& out,
                                 Record& record, char separator = ',') {
  out.clear();
  return detail::readRecordWith(
      p, end, separator,
      [&](std::size_t, std::string_view field, bool escaped) {
        out.emplace_back();
        if (escaped) {
          detail::unescape(field, out.back());
        } else {
          out.back() = field;
        }
      },
      record);
}

// The record boundaries of [begin, end), which starts at a record, in file order: where a
// reader of the whole range in one piece starts each record.
inline std::vector<const char*> recordStarts(const char* begin, const char* end,
                                             char separator = ',') {
  std::vector<const char*> starts;
  std::vector<std::string> fields;
  Record record;
  for (const char* p = begin; p < end;) {
    starts.push_back(p);
    p = reference::readAllFields(p, end, fields, record, separator);
  }
  return starts;
}

}  // namespace mirl::io::reference
