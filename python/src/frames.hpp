#pragma once

// The columns of the frames mirl.pandas answers, built from the library's row schemas, and the
// reading of a frame's event columns, both without the GIL: a thread scoring one frame never
// holds up a thread scoring another. Only wrapping the finished buffers as numpy and pandas
// arrays needs the GIL, and it copies nothing.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "convert.hpp"
#include "mirl/core/fleet.hpp"
#include "mirl/modelling/fleet_model.hpp"
#include "mirl/modelling/result_schema.hpp"

namespace mirl::python {

namespace py = pybind11;

/// A buffer of `count` values for the length of one call. Large ones come from the library's
/// blocks kept between calls (by any thread; see `mirl::setLargeBlockReuse`), so that threads
/// scoring frames side by side do not each pay the page faults and zeroing of fresh memory,
/// which the kernel serialises. Never zeroed.
template <class T>
class Scratch {
 public:
  explicit Scratch(std::size_t count);
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  std::span<T> span() const noexcept { return {data_, count_}; }

 private:
  T* data_ = nullptr;
  std::size_t count_ = 0;
  std::size_t bytes_ = 0;
};

/// A read-only view of a 1-D integer array of any width up to 64 bits (any stride), keeping
/// it alive; its values are read without the GIL.
class Integers {
 public:
  /// Raises TypeError "`where`: `name` must be a 1-D integer array" for anything else
  /// (uint64 included: its large values have no int64 code).
  Integers(py::handle object, std::string_view where, std::string_view name);

  std::size_t size() const noexcept { return size_; }
  /// Whether the values are int64 with unit stride, readable as a span in place.
  bool isInt64() const noexcept { return kind_ == 'i' && width_ == 8 && stride_ == 8; }
  std::span<const std::int64_t> int64s() const noexcept {
    return {reinterpret_cast<const std::int64_t*>(data_), size_};
  }

  /// Numbers the distinct values in order of first appearance: `codes` (size() entries)
  /// receives each value's number and `firsts` the position of each number's first value.
  /// With `negativeIsMissing` (a categorical's codes), answers the position of the first
  /// negative value, or −1 when there is none; otherwise −1.
  std::int64_t number(std::span<std::int64_t> codes, std::vector<std::int64_t>& firsts,
                      bool negativeIsMissing) const;

  /// Nanoseconds since 1970 (the values) as seconds since 2001-01-01 UTC, whole seconds and
  /// fraction apart so that they stay exact; answers whether a value was NaT.
  bool toSeconds(std::span<double> seconds) const;

 private:
  template <class T>
  std::int64_t numberAs(std::span<std::int64_t> codes, std::vector<std::int64_t>& firsts,
                        bool negativeIsMissing) const;

  py::array array_;
  const char* data_ = nullptr;
  std::size_t size_ = 0;
  py::ssize_t stride_ = 0;
  char kind_ = 'i';
  std::size_t width_ = 8;
};

/// The event columns of a frame as mirl.pandas hands them over: the device column's integers
/// (any width; a categorical's codes; None for one device), the dates as int64 nanoseconds
/// since 1970 (a datetime64 column's own buffer) or float64 seconds since 2001-01-01, and the
/// levels. Read in place; every pass over the events runs without the GIL.
class FrameEvents {
 public:
  /// Raises TypeError for arguments of the wrong kind, ValueError for unequal lengths.
  /// `deviceMessage` and `dateMessage` are the errors for a missing device (a negative code,
  /// with `negativeIsMissing`) and a missing date (NaT).
  FrameEvents(const char* where, const char* host, py::handle devices, py::handle dates,
              py::handle levels, bool negativeIsMissing, std::string deviceMessage,
              std::string dateMessage);
  ~FrameEvents();
  FrameEvents(const FrameEvents&) = delete;
  FrameEvents& operator=(const FrameEvents&) = delete;

  /// The events grouped by device on up to `jobs` threads, devices numbered in order of first
  /// appearance (`firsts`: each one's first input position); called without the GIL. Nothing
  /// when a device or date is missing: `problem()` then says which. Raises mirl.Failure for a
  /// date or level the kernels refuse.
  std::optional<mirl::Fleet> group(unsigned jobs, std::vector<std::int64_t>& firsts,
                                   const char* where);
  /// What `group` found missing, to raise once the GIL is back; empty when nothing was.
  const std::string& problem() const noexcept { return problem_; }

 private:
  std::optional<Integers> devices_;
  std::optional<Integers> nanoseconds_;
  std::unique_ptr<Doubles> seconds_;
  std::unique_ptr<Doubles> levels_;
  std::size_t size_ = 0;
  bool negativeIsMissing_ = false;
  std::string missingDevice_;
  std::string missingDate_;
  const char* host_ = "";
  std::string problem_;
};

/// The columns of a frame with `Row`s as its rows, as the schema's Python dtypes ask: filled
/// without the GIL by `fill`, handed to Python by `toDict` (which needs it) in schema order,
/// the device column left None for the caller. float32/float64/int64 columns are numpy
/// arrays; bool ones numpy bools; Int64 ones pandas IntegerArrays (missing: the invalid score);
/// datetime64[ns, UTC] ones pandas DatetimeArrays (NaT: a date that is not finite); word
/// columns object arrays of the words; the flags column the flag words space-separated.
/// With `flagColumns`, each flag also as a bool column "flag_<word>" at the end.
template <class Row>
class FrameColumns {
 public:
  /// Raises std::runtime_error for a column whose Python dtype the builder does not know.
  FrameColumns(std::span<const RowColumn<Row>> schema, bool flagColumns);
  ~FrameColumns();
  FrameColumns(const FrameColumns&) = delete;
  FrameColumns& operator=(const FrameColumns&) = delete;

  /// Fills every column from `rows`; needs no GIL.
  void fill(std::span<const Row* const> rows);
  /// Appends one row to every column; needs no GIL.
  void append(const Row& row);
  /// The columns by name, in schema order.
  py::dict toDict();

 private:
  struct Column;
  std::vector<Column> columns_;
};

extern template class FrameColumns<DeviceResult>;
extern template class FrameColumns<Session>;
extern template class FrameColumns<BucketRow>;

/// A device the model refused, as the frame calls say it: its reason and the remedy.
std::string refusal(const mirl::DeviceFailure& failure);

/// Nanoseconds since 1970 (a datetime64[ns] value) as seconds since 2001-01-01: whole seconds and
/// the fraction apart, so the seconds stay exact beyond 2^53 ns, and nothing overflows near the
/// ends of the nanosecond range.
inline double referenceSecondsOfNanoseconds(std::int64_t t) noexcept {
  constexpr std::int64_t kSecond = 1'000'000'000;
  constexpr std::int64_t kReferenceUnixSeconds = 978'307'200;
  std::int64_t whole = t / kSecond;
  std::int64_t fraction = t % kSecond;
  if (fraction < 0) {
    fraction += kSecond;
    whole -= 1;
  }
  return static_cast<double>(whole - kReferenceUnixSeconds) + static_cast<double>(fraction) / 1e9;
}

/// What a frame call answers: the frame's columns (None when a device was refused), each
/// device's first input position (which labels the devices) and the extra columns; a refused
/// device as (its code, the reason) under "refused", for the caller to name by its label.
py::tuple frameAnswer(std::optional<py::dict> columns, std::vector<std::int64_t>&& firsts,
                      const py::dict& extras);

/// The frame column name of a flag's own bool column: "flag_" and its word, '-' as '_'.
std::string flagColumnName(std::string_view word);

}  // namespace mirl::python
