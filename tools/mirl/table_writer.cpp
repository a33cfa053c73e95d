/*
 * Turns rows of typed cells into CSV, a JSON array or NDJSON text. The constructor works out once
 * what precedes each column's cell, and a `Row` then appends those prefixes and the values to a
 * string its caller owns. Each cell method passes through `next`, which keeps the position in the
 * row, so cells must come in column order. `writeTable` puts the header and footer around the
 * finished rows.
 */
#include "table_writer.hpp"

#include <cmath>

#include "mirl/reporting/text.hpp"
#include "output.hpp"

namespace mirl::tool {

// `json` wins over `format`, and a name that is neither "json" nor "ndjson" gives CSV.
OutputFormat outputFormat(const std::string& format, bool json) {
  if (json || format == "json") return OutputFormat::kJson;
  return format == "ndjson" ? OutputFormat::kNdjson : OutputFormat::kCsv;
}

std::optional<mirl::ExpositionFormat> expositionFormat(const std::string& format) {
  if (format == "openmetrics") return mirl::ExpositionFormat::kOpenMetrics;
  if (format == "prometheus") return mirl::ExpositionFormat::kPrometheus;
  return std::nullopt;
}

TableWriter::TableWriter(OutputFormat format, std::vector<Column> columns)
    : format_(format), columns_(std::move(columns)) {
  bool first = true;
  for (const Column& column : columns_) {
    std::string prefix;
    if (format_ == OutputFormat::kCsv) {
      // `first` stays true until a column the CSV keeps, so no line starts with a comma: with the
      // first of three columns left out, the prefixes are "", "" and ",".
      if (column.inCsv && !first) prefix = ",";
      first = first && !column.inCsv;
    } else {
      prefix = (first ? "" : ", ") + jsonString(column.name) + ": ";
      first = false;
    }
    prefixes_.push_back(std::move(prefix));
  }
}

std::string TableWriter::encode(std::string_view value) const {
  if (format_ != OutputFormat::kCsv) return jsonString(value);
  std::string out;
  mirl::kernel::appendCsvField(out, value);
  return out;
}

std::string TableWriter::header() const {
  if (format_ == OutputFormat::kJson) return "[";
  if (format_ == OutputFormat::kNdjson) return {};
  std::string out;
  for (const Column& column : columns_) {
    if (!column.inCsv) continue;
    if (!out.empty()) out += ',';
    mirl::kernel::appendCsvField(out, column.name);
  }
  return out + '\n';
}

std::string TableWriter::footer() const {
  return format_ == OutputFormat::kJson ? "\n]\n" : "";
}

// Each JSON row opens with ",\n  {", so row text can be joined in pieces without knowing which
// comes first; only the comma at the very start must go. Empty `rows` pass through, giving
// "[\n]\n".
std::string_view TableWriter::firstRows(std::string_view rows) const {
  if (format_ == OutputFormat::kJson && rows.starts_with(',')) rows.remove_prefix(1);
  return rows;
}

TableWriter::Row::Row(const TableWriter& writer, std::string& out) : writer_(writer), out_(out) {
  if (writer_.format_ == OutputFormat::kJson) out_ += ",\n  {";
  if (writer_.format_ == OutputFormat::kNdjson) out_ += '{';
}

bool TableWriter::Row::next() {
  // The position advances even for a column the CSV drops; otherwise later cells would take the
  // wrong prefix.
  const std::size_t column = column_++;
  if (writer_.format_ == OutputFormat::kCsv && !writer_.columns_[column].inCsv) return false;
  out_ += writer_.prefixes_[column];
  return true;
}

void TableWriter::Row::encoded(std::string_view value) {
  if (next()) out_ += value;
}

void TableWriter::Row::text(std::string_view value) {
  if (!next()) return;
  if (writer_.format_ == OutputFormat::kCsv)
    mirl::kernel::appendCsvField(out_, value);
  else
    out_ += jsonString(value);
}

void TableWriter::Row::date(double secondsSinceReference, mirl::kernel::DateWriter* dates) {
  if (!next()) return;
  if (writer_.format_ == OutputFormat::kCsv) {
    if (dates == nullptr) {
      mirl::kernel::appendDate(out_, mirl::Date(secondsSinceReference));
      return;
    }
    // Grows the string by the longest date text, lets `dates` write in place, then trims to the
    // end it returns. `data()` is read after the resize, which may move the buffer.
    const std::size_t size = out_.size();
    out_.resize(size + mirl::kernel::kMaxDateText);
    char* end = dates->write(out_.data() + size, mirl::Date(secondsSinceReference));
    out_.resize(static_cast<std::size_t>(end - out_.data()));
    return;
  }
  out_ += '"';
  mirl::kernel::appendIsoDate(out_, mirl::Date(secondsSinceReference));
  out_ += '"';
}

void TableWriter::Row::number(double value) {
  if (!next()) return;
  const bool csv = writer_.format_ == OutputFormat::kCsv;
  if (!std::isfinite(value))
    out_ += csv ? "NA" : "null";
  else
    mirl::kernel::appendDouble(out_, value);
}

void TableWriter::Row::count(std::size_t value) {
  if (next()) out_ += std::to_string(value);
}

void TableWriter::Row::flag(bool value) {
  if (!next()) return;
  if (writer_.format_ == OutputFormat::kCsv)
    out_ += value ? '1' : '0';
  else
    out_ += value ? "true" : "false";
}

// JSON gets no line break here, since the next row or the footer starts with one.
void TableWriter::Row::end() {
  if (writer_.format_ == OutputFormat::kCsv) out_ += '\n';
  if (writer_.format_ == OutputFormat::kJson) out_ += '}';
  if (writer_.format_ == OutputFormat::kNdjson) out_ += "}\n";
}

void TableWriter::writeTable(const std::string& path, std::string_view rows) const {
  // `pieces` holds only views, so the header and footer need named strings that outlive the write.
  const std::string head = header();
  const std::string foot = footer();
  const std::string_view pieces[] = {head, firstRows(rows), foot};
  writeOutput(path, pieces);
}

}  // namespace mirl::tool
