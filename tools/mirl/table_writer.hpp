#pragma once

#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mirl/modelling/metrics_exposition.hpp"
#include "mirl/modelling/result_schema.hpp"
#include "mirl/reporting/text.hpp"

namespace mirl::tool {

/// How a subcommand writes its rows.
enum class OutputFormat {
  kCsv,     ///< a header line, then one line per row; a missing value is NA
  kJson,    ///< one array of objects, one per row; a missing value is null
  kNdjson,  ///< one object per line, as in the JSON array
};

/// The format the options name (`json`: the alias was given).
OutputFormat outputFormat(const std::string& format, bool json = false);
/// The metrics exposition the format names, if it names one rather than a table.
std::optional<mirl::ExpositionFormat> expositionFormat(const std::string& format);

/// The one writer of the tool's rows, so that CSV, JSON and NDJSON carry the same columns and
/// values. A column may be left out of the CSV (the device of an input without device names,
/// the schema's JSON-only columns); the JSON forms have every column. Cells are given for every
/// column in order, whatever the format; the writer drops those its format leaves out.
///
/// Dates are the library's CSV date text in CSV and ISO 8601 UTC strings in JSON; texts are
/// quoted as RFC 4180 asks in CSV and as valid JSON strings whatever their bytes.
class TableWriter {
 public:
  struct Column {
    std::string name;
    bool inCsv = true;
  };

  TableWriter(OutputFormat format, std::vector<Column> columns);

  /// What comes before the rows: the CSV header line, or the JSON array's opening.
  std::string header() const;
  /// What comes after the rows: the JSON array's closing.
  std::string footer() const;
  /// In JSON every row is written after a separator, `,` and a line break; the first row of
  /// the output leaves the comma out. Answers `rows` as they stand at the start of the output.
  std::string_view firstRows(std::string_view rows) const;
  /// Writes the whole table, `rows` as the rows of the output, to `path` (`writeOutput`).
  void writeTable(const std::string& path, std::string_view rows) const;

  /// One row, written into `out` cell by cell.
  class Row {
   public:
    Row(const TableWriter& writer, std::string& out);
    void text(std::string_view value);
    /// A text already in the format's form (`TableWriter::encode`), for one written many times.
    void encoded(std::string_view value);
    /// A date; `dates`, when given, keeps the day's text between the rows of one thread.
    void date(double secondsSinceReference, mirl::kernel::DateWriter* dates = nullptr);
    /// A double as the library writes one; NaN or an infinity is missing.
    void number(double value);
    void count(std::size_t value);
    /// CSV 1 or 0, JSON true or false.
    void flag(bool value);
    /// A column of one of the library's row schemas, as the schema writes it; the device
    /// column takes `device`, the name already in the format's form (`TableWriter::encode`).
    /// `dates`, when given, keeps the day's text between the rows of one thread.
    template <class Row>
    void cell(const mirl::RowColumn<Row>& column, const Row& r, std::string_view device = {},
              mirl::kernel::DateWriter* dates = nullptr) {
      if (column.cell == mirl::ResultCell::kDevice) {
        encoded(device);
      } else if (column.cell == mirl::ResultCell::kDate && dates != nullptr) {
        const double date = column.value(r);
        if (std::isfinite(date))
          this->date(date, dates);
        else
          number(date);
      } else if (next()) {
        if (writer_.format_ == OutputFormat::kCsv)
          mirl::appendCsvCell(out_, column, r);
        else
          mirl::appendJsonValue(out_, column, r);
      }
    }
    /// Every column of `columns` in order (`cell`).
    template <class Row>
    void cells(std::span<const mirl::RowColumn<Row>> columns, const Row& r,
               std::string_view device = {}, mirl::kernel::DateWriter* dates = nullptr) {
      for (const auto& column : columns) cell(column, r, device, dates);
    }
    /// Ends the row; every column must have had its cell.
    void end();

   private:
    bool next();  // starts the next cell; false when the format leaves the column out

    const TableWriter& writer_;
    std::string& out_;
    std::size_t column_ = 0;
  };

  OutputFormat format() const noexcept { return format_; }
  /// `value` as a text cell of this format: a CSV field, or a JSON string.
  std::string encode(std::string_view value) const;

 private:
  OutputFormat format_;
  std::vector<Column> columns_;
  /// What comes before each column's cell: the separator, and in JSON the key.
  std::vector<std::string> prefixes_;
};

/// The columns of a row schema, the device's in the CSV only when `named`.
template <class Row>
std::vector<TableWriter::Column> schemaColumns(std::span<const mirl::RowColumn<Row>> schema,
                                               bool named) {
  std::vector<TableWriter::Column> columns;
  for (const auto& column : schema) {
    const bool inCsv = column.cell == mirl::ResultCell::kDevice ? named : column.inCsv;
    columns.push_back({std::string(column.name), inCsv});
  }
  return columns;
}

}  // namespace mirl::tool
