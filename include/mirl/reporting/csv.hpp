#pragma once

#include <span>
#include <string>

#include "mirl/core/date.hpp"
#include "mirl/core/table.hpp"
#include "mirl/export.hpp"

namespace mirl::kernel {

/// Adds to `text` the CSV text of the bucketed table whose "creationDate" column is `dates` and
/// whose "batteryLevel" column is `levels` (double numbers): byte for byte what
/// `MIRLArrayDictWriter::toCSV` writes for the table that
/// `MIRLTable::arrayTableWithColumnsFromDictionary` builds from those two columns, only faster.
///
/// The header line is "creationDate,batteryLevel"; row i holds the i-th date and level in their
/// default text forms (`writeDate`, `writeDouble`). When the spans differ in length the table
/// has as many rows as the longer one, and the missing cells are "NA". Two empty spans give the
/// empty text.
///
/// **Example**: dates (0 s, 900 s) and levels (50, NaN) give
/// "creationDate,batteryLevel\n2001-01-01 00:00:00 +0000,50\n2001-01-01 00:15:00 +0000,nan\n".
MIRL_EXPORT void appendBucketedCsv(std::string& text, std::span<const mirl::Date> dates,
                                   std::span<const double> levels);

/// `appendBucketedCsv` into a new text.
MIRL_EXPORT std::string bucketedCsv(std::span<const mirl::Date> dates,
                                    std::span<const double> levels);

}  // namespace mirl::kernel

/// CSV text of row tables. Class-level operations only; the table is never changed.
class MIRL_EXPORT MIRLArrayDictWriter {
 public:
  MIRLArrayDictWriter() = delete;

  /// The CSV text of `table`: a header line of the first row's column names, in the order that
  /// row lists them, then one line per row (the first included) with one field per header name.
  /// Fields are joined by "," and every line ends in one line feed. A cell whose name the first
  /// row lacks is written nowhere; an empty table gives the empty text. Raises no failure.
  ///
  /// Cell texts:
  /// - a missing cell: NA;
  /// - numbers: integers as their digits, doubles as `%.16g` and single-precision numbers as
  ///   `%.7g` write them, with nan, inf and -inf (see `mirl::kernel::writeDouble`);
  /// - dates: "2001-01-01 00:00:00 +0000" in UTC (see `mirl::kernel::writeDate`);
  /// - texts: unchanged;
  /// - the null placeholder: null;
  /// - arrays: "[" then the texts of the elements joined by "," then "]";
  /// - dictionaries and rows: "{" then each entry as key text, ":", value text, joined by ","
  ///   then "}", in listing order;
  /// - a container met again inside itself is written "..." there, and so is anything nested
  ///   more than 64 containers deep.
  ///
  /// A field (column name or cell) that holds ",", a double quote, a line feed or a carriage
  /// return is quoted as RFC 4180 does, so that it stays one field; no other field is quoted,
  /// so tables of numbers and dates are written byte for byte as above.
  ///
  /// **Example**: rows {creationDate: reference instant, batteryLevel: 50} and
  /// {creationDate: +900 s, batteryLevel: NaN} give
  /// "creationDate,batteryLevel\n2001-01-01 00:00:00 +0000,50\n2001-01-01 00:15:00 +0000,nan\n".
  static std::string toCSV(const mirl::Table& table);
};
