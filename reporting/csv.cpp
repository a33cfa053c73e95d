#include "mirl/reporting/csv.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include "mirl/core/dictionary.hpp"
#include "mirl/core/row.hpp"
#include "mirl/reporting/text.hpp"

namespace mirl::kernel {
namespace {

constexpr std::string_view kMissing = "NA";

}  // namespace

void appendBucketedCsv(std::string& text, std::span<const mirl::Date> dates,
                       std::span<const double> levels) {
  const std::size_t rows = std::max(dates.size(), levels.size());
  if (rows == 0) return;
  // As for the table built from these columns, an empty column is missing from the first row
  // and so from the whole text.
  const bool withDates = !dates.empty();
  const bool withLevels = !levels.empty();
  // Typical rows are some 30 bytes: reserving that spares most regrowth without a first pass.
  text.reserve(text.size() + 32 + rows * 32);
  text.append(withDates && withLevels ? "creationDate,batteryLevel\n"
              : withDates             ? "creationDate\n"
                                      : "batteryLevel\n");
  char line[kMaxDateText + kMaxNumberText + 2];
  for (std::size_t i = 0; i < rows; ++i) {
    char* out = line;
    if (withDates) {
      out = i < dates.size() ? writeDate(out, dates[i])
                             : std::copy(kMissing.begin(), kMissing.end(), out);
      if (withLevels) *out++ = ',';
    }
    if (withLevels) {
      out = i < levels.size() ? writeDouble(out, levels[i])
                              : std::copy(kMissing.begin(), kMissing.end(), out);
    }
    *out++ = '\n';
    text.append(line, static_cast<std::size_t>(out - line));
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

// Containers nested deeper than this are written "...", so that no table can exhaust the stack.
constexpr std::size_t kMaxNesting = 64;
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
        const mirl::Number number = value.number();
        char* end = number.isInt64()     ? mirl::kernel::writeInt64(buffer, number.int64Value())
                    : number.isFloat32() ? mirl::kernel::writeFloat(buffer, number.floatValue())
                                         : mirl::kernel::writeDouble(buffer, number.doubleValue());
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
            for (const auto& [key, cell] : value.dictionary()) entry([&] { write(key); }, cell);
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

// Numbers and dates never need quotes and go straight into the text; texts and containers are
// checked for the characters that would break the line.
void appendCell(std::string& text, const Value& value, std::string& scratch) {
  if (value.isText()) {
    mirl::kernel::appendCsvField(text, value.text());
  } else if (value.isArray() || value.isDictionary() || value.isRow()) {
    scratch.clear();
    CellWriter(scratch).write(value);
    mirl::kernel::appendCsvField(text, scratch);
  } else {
    CellWriter(text).write(value);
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
  bool reserved = false;
  for (const mirl::RowPointer& row : table) {
    const std::size_t before = text.size();
    for (std::size_t j = 0; j < cursors.size(); ++j) {
      if (j > 0) text.push_back(',');
      if (const Value* cell = cursors[j].find(*row)) {
        appendCell(text, *cell, scratch);
      } else {
        text.append("NA");
      }
    }
    text.push_back('\n');
    if (!reserved) {
      // The first line foretells the others closely enough to spare most regrowth; a long one
      // (nested containers, say) is not taken at its word.
      const std::size_t perRow = std::min<std::size_t>(text.size() - before, 256);
      text.reserve(text.size() + perRow * (table.size() - 1) * 9 / 8);
      reserved = true;
    }
  }
  return text;
}
