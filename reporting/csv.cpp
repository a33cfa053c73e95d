#include "mirl/reporting/csv.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/internal/huge_pages.hpp"
#include "mirl/core/dictionary.hpp"
#include "mirl/core/row.hpp"
#include "mirl/reporting/text.hpp"

namespace mirl::kernel {
namespace {

constexpr std::string_view kMissing = "NA";

void reserveLikeFirstLine(std::string& text, std::size_t firstLine, std::size_t moreLines) {
  // The first line foretells the others closely enough to spare most regrowth; a long one
  // (nested containers, say) is not taken at its word.
  const std::size_t perLine = std::min<std::size_t>(firstLine, 256) * 9 / 8 + 1;
  if (moreLines < (text.max_size() - text.size()) / perLine) {
    text.reserve(text.size() + perLine * moreLines);
    // Written once from end to end: huge pages spare a page fault every 4 KiB.
    mirl::detail::adviseHugePages(text.data(), text.capacity());
  }
}

}  // namespace

void appendBucketedCsv(std::string& text, std::span<const mirl::Date> dates,
                       std::span<const double> levels) {
  const std::size_t rows = std::max(dates.size(), levels.size());
  if (rows == 0) return;
  // As for the table built from these columns, an empty column is missing from the first row
  // and so from the whole text.
  const bool withDates = !dates.empty();
  const bool withLevels = !levels.empty();
  text.append(withDates && withLevels ? "creationDate,batteryLevel\n"
              : withDates             ? "creationDate\n"
                                      : "batteryLevel\n");
  char line[kMaxDateText + kMaxNumberText + 2];
  DateWriter dateWriter;
  for (std::size_t i = 0; i < rows; ++i) {
    char* out = line;
    if (withDates) {
      out = i < dates.size() ? dateWriter.write(out, dates[i])
                             : std::copy(kMissing.begin(), kMissing.end(), out);
      if (withLevels) *out++ = ',';
    }
    if (withLevels) {
      out = i < levels.size() ? writeDouble(out, levels[i])
                              : std::copy(kMissing.begin(), kMissing.end(), out);
    }
    *out++ = '\n';
    text.append(line, static_cast<std::size_t>(out - line));
    if (i == 0) reserveLikeFirstLine(text, static_cast<std::size_t>(out - line), rows - 1);
  }
}

std::string bucketedCsv(std::span<const mirl::Date> dates, std::span<const double> levels) {
  std::string text;
  appendBucketedCsv(text, dates, levels);
  return text;
}

}  // namespace mirl::kernel

namespace {

using mirl::Value;

// A number's default text form, by its kind.
char* writeNumber(char* out, const mirl::Number& number) noexcept {
  switch (number.kind()) {
    case mirl::Number::Kind::kInt64:
      return mirl::kernel::writeInt64(out, number.int64Value());
    case mirl::Number::Kind::kFloat32:
      return mirl::kernel::writeFloat(out, number.floatValue());
    case mirl::Number::Kind::kDouble:
      break;
  }
  return mirl::kernel::writeDouble(out, number.doubleValue());
}

// Containers nested deeper than this are written "...", so that no table can exhaust the stack.
constexpr std::size_t kMaxNesting = 64;
constexpr std::string_view kMissing = "NA";
constexpr std::string_view kElided = "...";

// The cell texts, unquoted. `open` holds the containers being written, outermost first: one met
// again inside itself is elided rather than written forever.
class CellWriter {
 public:
  explicit CellWriter(std::string& text) : text_(text) {}

  void write(const Value& value) {
    char buffer[mirl::kernel::kMaxDateText];
    switch (value.type()) {
      case Value::Type::kNumber: {
        const char* end = writeNumber(buffer, value.number());
        text_.append(buffer, static_cast<std::size_t>(end - buffer));
        return;
      }
      case Value::Type::kDate: {
        char* end = mirl::kernel::writeDate(buffer, value.date());
        text_.append(buffer, static_cast<std::size_t>(end - buffer));
        return;
      }
      case Value::Type::kText:
        text_.append(value.text());
        return;
      case Value::Type::kNull:
        text_.append("null");
        return;
      case Value::Type::kArray:
        return writeContainer(value.arrayPointer().get(), [&] {
          text_.push_back('[');
          bool first = true;
          for (const Value& element : value.array()) {
            if (!first) text_.push_back(',');
            first = false;
            write(element);
          }
          text_.push_back(']');
        });
      case Value::Type::kDictionary:
        return writeContainer(value.dictionaryPointer().get(), [&] {
          writeEntries([&](auto entry) {
            for (const auto& item : value.dictionary()) {
              entry([&] { write(item.first); }, item.second);
            }
          });
        });
      case Value::Type::kRow:
        return writeContainer(value.rowPointer().get(), [&] {
          writeEntries([&](auto entry) {
            value.row().forEachCell([&](const std::string& name, const Value& cell) {
              entry([&] { text_.append(name); }, cell);
            });
          });
        });
    }
  }

 private:
  // "{key:value,…}": `forEach(entry)` calls `entry(writeKey, value)` once per entry.
  template <class ForEach>
  void writeEntries(ForEach forEach) {
    text_.push_back('{');
    bool first = true;
    forEach([&](auto writeKey, const Value& cell) {
      if (!first) text_.push_back(',');
      first = false;
      writeKey();
      text_.push_back(':');
      write(cell);
    });
    text_.push_back('}');
  }

  template <class Body>
  void writeContainer(const void* container, Body body) {
    if (open_.size() >= kMaxNesting ||
        std::find(open_.begin(), open_.end(), container) != open_.end()) {
      text_.append(kElided);
      return;
    }
    open_.push_back(container);
    body();
    open_.pop_back();
  }

  std::string& text_;
  std::vector<const void*> open_;
};

// Gathers a line's short fields (numbers, dates, "NA", separators) and hands them to the text in
// one piece, so that a row of numbers and dates costs one append rather than one per field.
class LineBuffer {
 public:
  explicit LineBuffer(std::string& text) : text_(text) {}

  /// Where `bytes` more may be written; `advance` then marks the end of what was.
  char* room(std::size_t bytes) {
    if (used_ + bytes > sizeof buffer_) flush();
    return buffer_ + used_;
  }
  void advance(const char* end) noexcept { used_ = static_cast<std::size_t>(end - buffer_); }
  void put(char c) {
    *room(1) = c;
    ++used_;
  }
  /// The text with everything gathered so far, for fields written into it directly.
  std::string& text() {
    flush();
    return text_;
  }
  void flush() {
    text_.append(buffer_, used_);
    used_ = 0;
  }

 private:
  std::string& text_;
  char buffer_[512] = {};
  std::size_t used_ = 0;
};

// Numbers and dates never need quotes (dates go through the table's one date writer, which
// remembers the day); texts and containers are checked for the characters that would break the
// line.
void writeCell(LineBuffer& line, const Value& value, mirl::kernel::DateWriter& dates,
               std::string& scratch) {
  if (value.isNumber()) {
    line.advance(writeNumber(line.room(mirl::kernel::kMaxNumberText), value.number()));
  } else if (value.isDate()) {
    line.advance(dates.write(line.room(mirl::kernel::kMaxDateText), value.date()));
  } else if (value.isText()) {
    mirl::kernel::appendCsvField(line.text(), value.text());
  } else if (value.isArray() || value.isDictionary() || value.isRow()) {
    scratch.clear();
    CellWriter(scratch).write(value);
    mirl::kernel::appendCsvField(line.text(), scratch);
  } else {
    CellWriter(line.text()).write(value);
  }
}

}  // namespace

std::string MIRLArrayDictWriter::toCSV(const mirl::Table& table) {
  std::string text;
  if (table.empty()) return text;
  const std::vector<std::string> names = table[0]->names();
  std::vector<mirl::ColumnCursor> cursors;
  cursors.reserve(names.size());
  for (std::size_t j = 0; j < names.size(); ++j) {
    if (j > 0) text.push_back(',');
    mirl::kernel::appendCsvField(text, names[j]);
    cursors.emplace_back(names[j]);
  }
  text.push_back('\n');

  std::string scratch;
  mirl::kernel::DateWriter dates;
  LineBuffer line(text);
  bool reserved = false;
  for (const mirl::RowPointer& row : table) {
    const std::size_t before = text.size();
    for (std::size_t j = 0; j < cursors.size(); ++j) {
      if (j > 0) line.put(',');
      if (const Value* cell = cursors[j].find(*row)) {
        writeCell(line, *cell, dates, scratch);
      } else {
        line.advance(std::copy(kMissing.begin(), kMissing.end(), line.room(kMissing.size())));
      }
    }
    line.put('\n');
    line.flush();
    if (!reserved) {
      mirl::kernel::reserveLikeFirstLine(text, text.size() - before, table.size() - 1);
      reserved = true;
    }
  }
  return text;
}
