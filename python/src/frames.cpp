/*
 * Turns a frame's event arrays into a grouped fleet, and result rows into the columns of a new
 * frame. On the way in, FrameEvents wraps the arrays, then group converts the dates, numbers the
 * devices through Integers and hands codes, dates and levels to Fleet::fromDeviceCodes, using
 * Scratch buffers that last for that call. On the way out, FrameColumns picks a Kind for each
 * schema column, append stores the row values in plain C++ vectors, and toDict moves or translates
 * those vectors into Python arrays. Constructing FrameEvents and calling toDict touch Python
 * objects and need the GIL; group, fill and append work on raw buffers between those two steps.
 */
#include "frames.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "convert.hpp"
#include "core/internal/huge_pages.hpp"
#include "mirl/modelling/device_model.hpp"
#include "mirl/scoring/bon_curves.hpp"

using namespace pybind11::literals;

namespace mirl::python {

template <class T>
Scratch<T>::Scratch(std::size_t count)
    : count_(count), bytes_(std::max<std::size_t>(count, 1) * sizeof(T)) {
  // The memory is raw: no constructor or destructor runs on the elements, which is sound for
  // trivially copyable types alone.
  static_assert(std::is_trivially_copyable_v<T>);
  // The product in bytes_ may already have wrapped for a huge count; throwing here keeps that
  // wrapped size from reaching the allocator. A count of 0 still asks for one element.
  if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc();
  data_ = static_cast<T*>(mirl::detail::allocateLarge(bytes_));
}

template <class T>
Scratch<T>::~Scratch() {
  // Must pass the same byte size that was allocated, which is why bytes_ is stored beside count_.
  mirl::detail::freeLarge(data_, bytes_);
}

// The template's bodies live in this source file, so another element type needs its own line here
// to link.
template class Scratch<std::int64_t>;
template class Scratch<double>;

Integers::Integers(py::handle object, std::string_view where, std::string_view name) {
  if (!py::isinstance<py::array>(object)) refuse(where, name, "a 1-D integer array");
  // Holding a reference keeps the buffer alive, so data_, size_ and stride_ can be used later
  // without touching a Python object.
  array_ = py::reinterpret_borrow<py::array>(object);
  const py::dtype dtype = array_.dtype();
  kind_ = dtype.kind();
  width_ = static_cast<std::size_t>(dtype.itemsize());
  if (array_.ndim() != 1 || (kind_ != 'i' && kind_ != 'u') || width_ > 8 ||
      (kind_ == 'u' && width_ == 8)) {
    refuse(where, name, "a 1-D integer array");
  }
  data_ = static_cast<const char*>(array_.data());
  size_ = static_cast<std::size_t>(array_.shape(0));
  stride_ = array_.strides(0);
}

// Two passes: the first finds the smallest and largest value and stops at a missing one, the
// second assigns numbers. For 7, 5, 7, 9 the codes become 0, 1, 0, 2 and firsts 0, 1, 3. When a
// missing value ends the first pass, codes is untouched and firsts is empty.
template <class T>
std::int64_t Integers::numberAs(std::span<std::int64_t> codes, std::vector<std::int64_t>& firsts,
                                bool negativeIsMissing) const {
  const std::size_t n = size_;
  const auto at = [this](std::size_t i) {
    T value;
    // A strided array need not be aligned for T, so the bytes are copied out. The index is made
    // signed first because a stride can be negative.
    std::memcpy(&value, data_ + static_cast<py::ssize_t>(i) * stride_, sizeof(T));
    return value;
  };
  firsts.clear();
  if (n == 0) return -1;
  T lo = at(0);
  T hi = lo;
  for (std::size_t i = 0; i < n; ++i) {
    const T value = at(i);
    if constexpr (std::is_signed_v<T>) {
      if (negativeIsMissing && value < 0) return static_cast<std::int64_t>(i);
    }
    lo = std::min(lo, value);
    hi = std::max(hi, value);
  }
  // The values' span, exact in unsigned arithmetic whatever their signs.
  const std::uint64_t range = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
  // The table's size is bounded by the input: 1,000 events allow a range below 131,072, a million
  // events one below 2,000,000. Wider ranges go to the hash map.
  if (range < 2 * std::max<std::uint64_t>(n, std::uint64_t{1} << 16)) {
    // Few distinct values possible (a categorical's codes, small ids): a table, no hashing.
    std::vector<std::int64_t> number(static_cast<std::size_t>(range) + 1, -1);
    for (std::size_t i = 0; i < n; ++i) {
      std::int64_t& slot =
          number[static_cast<std::size_t>(static_cast<std::uint64_t>(at(i)) -
                                          static_cast<std::uint64_t>(lo))];
      if (slot < 0) {
        slot = static_cast<std::int64_t>(firsts.size());
        firsts.push_back(static_cast<std::int64_t>(i));
      }
      codes[i] = slot;
    }
    return -1;
  }
  std::unordered_map<std::int64_t, std::int64_t> seen;
  for (std::size_t i = 0; i < n; ++i) {
    const T value = at(i);
    // A run of one device's events (a frame grouped or indexed by device) hashes once.
    if (i > 0 && value == at(i - 1)) {
      codes[i] = codes[i - 1];
      continue;
    }
    // The size of firsts is the next free number. try_emplace leaves an existing entry alone, so a
    // repeated value keeps the number it got first.
    const auto [slot, added] =
        seen.try_emplace(static_cast<std::int64_t>(value), static_cast<std::int64_t>(firsts.size()));
    if (added) firsts.push_back(static_cast<std::int64_t>(i));
    codes[i] = slot->second;
  }
  return -1;
}

// Picks the element type once, so the loops run without a branch on width. The defaults rest on
// the constructor's checks: a signed width left over is 8, an unsigned one is 4, as uint64 was
// refused. For unsigned types negativeIsMissing has no effect.
std::int64_t Integers::number(std::span<std::int64_t> codes, std::vector<std::int64_t>& firsts,
                              bool negativeIsMissing) const {
  if (kind_ == 'i') {
    switch (width_) {
      case 1: return numberAs<std::int8_t>(codes, firsts, negativeIsMissing);
      case 2: return numberAs<std::int16_t>(codes, firsts, negativeIsMissing);
      case 4: return numberAs<std::int32_t>(codes, firsts, negativeIsMissing);
      default: return numberAs<std::int64_t>(codes, firsts, negativeIsMissing);
    }
  }
  switch (width_) {
    case 1: return numberAs<std::uint8_t>(codes, firsts, negativeIsMissing);
    case 2: return numberAs<std::uint16_t>(codes, firsts, negativeIsMissing);
    default: return numberAs<std::uint32_t>(codes, firsts, negativeIsMissing);
  }
}

// Reads eight bytes per value whatever width_ says, so the caller must have made sure the array is
// int64, as the FrameEvents constructor does. A NaT, the smallest int64, does not stop the loop;
// its slot gets a meaningless number, and the caller has to discard the output when the answer is
// true.
bool Integers::toSeconds(std::span<double> seconds) const {
  bool missing = false;
  for (std::size_t i = 0; i < size_; ++i) {
    std::int64_t t;
    std::memcpy(&t, data_ + static_cast<py::ssize_t>(i) * stride_, sizeof(t));
    missing |= t == std::numeric_limits<std::int64_t>::min();
    seconds[i] = referenceSecondsOfNanoseconds(t);
  }
  return missing;
}

// Ends with exactly one of nanoseconds_ and seconds_ set, which group uses to choose its path.
// `host` is kept as a bare pointer, so its text must outlive this object.
FrameEvents::FrameEvents(const char* where, const char* host, py::handle devices,
                         py::handle dates, py::handle levels, bool negativeIsMissing,
                         std::string deviceMessage, std::string dateMessage)
    : negativeIsMissing_(negativeIsMissing),
      missingDevice_(std::move(deviceMessage)),
      missingDate_(std::move(dateMessage)),
      host_(host) {
  if (!devices.is_none()) devices_.emplace(devices, where, "devices");
  if (py::isinstance<py::array>(dates) &&
      py::reinterpret_borrow<py::array>(dates).dtype().kind() == 'i') {
    // Integer dates are nanoseconds since 1970, as a datetime64[ns] column holds them.
    if (py::reinterpret_borrow<py::array>(dates).dtype().itemsize() != 8)
      refuse(where, "dates", "int64 nanoseconds or float64 seconds");
    nanoseconds_.emplace(dates, where, "dates");
  } else {
    seconds_ = std::make_unique<Doubles>(dates, where, "dates");
  }
  levels_ = std::make_unique<Doubles>(levels, where, "levels");
  size_ = levels_->size();
  // The later passes index all columns by the same position and size their buffers from size_, so
  // unequal lengths must stop here.
  if ((devices_ && devices_->size() != size_) ||
      (nanoseconds_ ? nanoseconds_->size() : seconds_->size()) != size_) {
    throw py::value_error(std::string(where) +
                          ": devices, dates and levels must be 1-D and equal in length");
  }
}

FrameEvents::~FrameEvents() = default;

std::optional<mirl::Fleet> FrameEvents::group(unsigned jobs, std::vector<std::int64_t>& firsts,
                                              const char* where) {
  // The dates first: a missing date is reported before a missing device, whatever the dtype.
  const Scratch<double> converted(nanoseconds_ ? size_ : 0);
  std::span<const double> dates = seconds_ ? seconds_->span() : converted.span();
  if (nanoseconds_ && nanoseconds_->toSeconds(converted.span())) {
    problem_ = missingDate_;
    return std::nullopt;
  }
  const Scratch<std::int64_t> codes(size_);
  if (devices_) {
    // An answer of 0 or more is the position of a missing device; -1 means that every event got a
    // code.
    if (devices_->number(codes.span(), firsts, negativeIsMissing_) >= 0) {
      problem_ = missingDevice_;
      return std::nullopt;
    }
  } else {
    // Without a device column all events share code 0, first seen at position 0. An empty frame
    // has no devices at all, so firsts stays empty.
    std::fill(codes.span().begin(), codes.span().end(), 0);
    firsts.assign(size_ > 0 ? 1 : 0, 0);
  }
  // Nanoseconds since 1970 reach the years 1677 to 2262 only: the range check has nothing to
  // refuse among them, and a pass over the events less.
  if (!nanoseconds_) requireEventDates(dates, host_, "dates");
  requireEventLevels(levels_->span(), host_, "levels");
  // Adds the calling function's name to the library's reason. py::value_error is an ordinary C++
  // exception until pybind11 translates it, so throwing it here needs no GIL.
  try {
    return mirl::Fleet::fromDeviceCodes(codes.span(), firsts.size(), dates, levels_->span(),
                                        jobs);
  } catch (const mirl::InvalidArgument& failure) {
    throw py::value_error(std::string(where) + ": " + failure.reason());
  }
}

std::string refusal(const mirl::DeviceFailure& failure) {
  return failure.deviceReason() + "; check the dates or use a larger period";
}

py::tuple frameAnswer(std::optional<py::dict> columns, std::vector<std::int64_t>&& firsts,
                      const py::dict& extras) {
  // Both branches are made py::object because the conditional needs one common type.
  return py::make_tuple(columns ? py::object(*columns) : py::object(py::none()),
                        toArray(std::move(firsts)), extras);
}

std::string flagColumnName(std::string_view word) {
  std::string name = "flag_";
  for (const char c : word) name += c == '-' ? '_' : c;
  return name;
}

namespace {

// Decides which vectors of a Column append fills and which Python array toDict makes of them.
// kScore is the one kind that fills two, the values and their missing mask.
enum class Kind { kDevice, kFloat32, kFloat64, kInt64, kScore, kBool, kWord, kFlags, kDate, kBit };

// The order of the tests matters. A device column passes before the null check because it needs no
// value function, and flags and word columns are settled before their dtype text is looked at.
// "int64" and "Int64" differ by case alone: the first gives a plain numpy column, the second a
// nullable pandas one.
template <class Row>
Kind kindOf(const RowColumn<Row>& column) {
  const std::string_view dtype = column.pythonDtype;
  if (column.cell == ResultCell::kDevice) return Kind::kDevice;
  if (column.value == nullptr) {
    throw std::runtime_error("the frame column " + std::string(column.name) +
                             " has no value to fill it from");
  }
  if (column.cell == ResultCell::kFlags) return Kind::kFlags;
  if (!column.words.empty()) return Kind::kWord;
  if (dtype == "float32") return Kind::kFloat32;
  if (dtype == "float64") return Kind::kFloat64;
  if (dtype == "int64") return Kind::kInt64;
  if (dtype == "Int64") return Kind::kScore;
  if (dtype == "bool") return Kind::kBool;
  if (dtype == "datetime64[ns, UTC]") return Kind::kDate;
  throw std::runtime_error("the frame column " + std::string(column.name) + " has the dtype " +
                           std::string(dtype) + ", which no frame is built with");
}

// Seconds since 2001-01-01 UTC as nanoseconds since 1970, the whole seconds and the rounded
// fraction apart (as exact as the double allows); NaT for a date that is not finite.
std::int64_t nanosecondsOf(double seconds) {
  constexpr std::int64_t kSecond = 1'000'000'000;
  constexpr std::int64_t kReferenceUnixSeconds = 978'307'200;
  // Beyond ±2^62 ns from 1970 (146 years of a 292-year range) no frame date lies.
  constexpr double kFarthest = 4.0e9;
  // Finite dates more than 4.0e9 seconds from 2001 become NaT too. Within the limit the result
  // stays below about 4.98e18, so the int64 arithmetic below cannot overflow.
  if (!std::isfinite(seconds) || std::fabs(seconds) > kFarthest)
    return std::numeric_limits<std::int64_t>::min();
  // Rounding down keeps the fraction from being negative: -0.25 splits into -1 and 0.75, giving
  // 978307199 seconds and 750000000 ns. A fraction that rounds up to a full 1e9 simply carries
  // into the next second through the addition.
  const double whole = std::floor(seconds);
  return (static_cast<std::int64_t>(whole) + kReferenceUnixSeconds) * kSecond +
         static_cast<std::int64_t>(std::nearbyint((seconds - whole) * 1e9));
}

// Wraps the vector's memory without copying it: the vector moves to the heap and the capsule, as
// the array's base, deletes it when the array goes. `dtype` may reinterpret the elements but must
// have the size of T, as with bytes shown as "?" or int64 shown as "M8[ns]".
template <class T>
py::array arrayOf(std::vector<T>&& values, const char* dtype) {
  auto* owner = new std::vector<T>(std::move(values));
  const py::capsule free(owner, [](void* p) { delete static_cast<std::vector<T>*>(p); });
  return py::array(py::dtype(dtype), {static_cast<py::ssize_t>(owner->size())}, {sizeof(T)},
                   owner->data(), free);
}

// An object array of `count` cells, each cell[i] a new reference to `cellOf(i)`.
template <class CellOf>
py::array objectArray(std::size_t count, CellOf&& cellOf) {
  py::array out(py::dtype("O"), {static_cast<py::ssize_t>(count)}, {});
  auto** cells = static_cast<PyObject**>(out.mutable_data());
  for (std::size_t i = 0; i < count; ++i) {
    PyObject* cell = cellOf(i);
    // cellOf lends its pointer, while the array must own a reference per cell. The cell being
    // replaced may be null, which Py_XDECREF accepts.
    Py_INCREF(cell);
    Py_XDECREF(cells[i]);
    cells[i] = cell;
  }
  return out;
}

}  // namespace

// One output column with its buffers, of which `kind` says which are used; the others stay empty.
// `source` points into the schema given to the constructor, so that schema must outlive the
// FrameColumns. `bit` matters for kBit alone.
template <class Row>
struct FrameColumns<Row>::Column {
  std::string name;
  Kind kind = Kind::kDevice;
  const RowColumn<Row>* source = nullptr;
  std::uint8_t bit = 0;
  std::vector<float> f32;
  std::vector<double> f64;
  std::vector<std::int64_t> i64;
  std::vector<std::uint8_t> u8;
};

template <class Row>
FrameColumns<Row>::FrameColumns(std::span<const RowColumn<Row>> schema, bool flagColumns) {
  const RowColumn<Row>* flags = nullptr;
  for (const RowColumn<Row>& column : schema) {
    if (!column.inCsv) continue;
    Column c;
    c.name = std::string(column.name);
    c.kind = kindOf(column);
    c.source = &column;
    // Points at the schema's entry rather than at `c`, which is about to be moved into a vector
    // that may still reallocate.
    if (c.kind == Kind::kFlags) flags = &column;
    columns_.push_back(std::move(c));
  }
  if (!flagColumns) return;
  if (flags == nullptr) throw std::runtime_error("a frame without a flags column has no flag columns");
  // These columns read the same mask as the flags column, each testing its own bit.
  for (const DeviceFlagName& name : kDeviceFlagNames) {
    Column c;
    c.name = flagColumnName(name.word);
    c.kind = Kind::kBit;
    c.source = flags;
    c.bit = static_cast<std::uint8_t>(name.flag);
    columns_.push_back(std::move(c));
  }
}

template <class Row>
FrameColumns<Row>::~FrameColumns() = default;

template <class Row>
void FrameColumns<Row>::fill(std::span<const Row* const> rows) {
  for (const Row* row : rows) append(*row);
}

template <class Row>
void FrameColumns<Row>::append(const Row& row) {
  for (Column& c : columns_) {
    // A device column may have no value function, so it must be skipped before the call below.
    if (c.kind == Kind::kDevice) continue;
    const double v = c.source->value(row);
    switch (c.kind) {
      case Kind::kFloat32: c.f32.push_back(static_cast<float>(v)); break;
      case Kind::kFloat64: c.f64.push_back(v); break;
      case Kind::kInt64: c.i64.push_back(static_cast<std::int64_t>(v)); break;
      case Kind::kScore: {
        // A score is a whole number from 0 up; anything else cannot be one.
        const std::uint64_t score = v >= 0.0 && v < 9.2e18 ? static_cast<std::uint64_t>(v)
                                                           : std::uint64_t{kInvalidBONScore};
        c.i64.push_back(static_cast<std::int64_t>(score));
        // Pushed together with the value, so that mask and values keep equal lengths; 1 means
        // missing.
        c.u8.push_back(score == kInvalidBONScore ? 1 : 0);
        break;
      }
      case Kind::kBool:
      case Kind::kWord:
      case Kind::kFlags: {
        // The range is tested first because converting a double that does not fit the byte is
        // undefined. For a word column the fallback 255 is an index that toDict refuses when the
        // schema has fewer words than that.
        const std::uint8_t byte = v >= 0.0 && v < 256.0 ? static_cast<std::uint8_t>(v)
                                                       : std::uint8_t{255};
        // Stored as exactly 0 or 1, since toDict shows these bytes as numpy bools.
        c.u8.push_back(c.kind == Kind::kBool ? std::uint8_t{byte != 0} : byte);
        break;
      }
      case Kind::kBit: {
        // An unusable value counts as no flags here. A mask of 6 gives 1 for bit 4 and 0 for bit
        // 1.
        const auto mask = v >= 0.0 && v < 256.0 ? static_cast<std::uint8_t>(v) : std::uint8_t{0};
        c.u8.push_back((mask & c.bit) != 0 ? 1 : 0);
        break;
      }
      case Kind::kDate: c.i64.push_back(nanosecondsOf(v)); break;
      case Kind::kDevice: break;
    }
  }
}

// Meant to be called once, after the last append: most buffers are moved into the arrays, leaving
// the columns empty.
template <class Row>
py::dict FrameColumns<Row>::toDict() {
  py::dict out;
  py::object pandasArrays;
  py::object utc;
  // Imports pandas at the first score or date column, so a frame with neither does without it.
  const auto pandas = [&] {
    if (!pandasArrays) {
      const py::module_ pd = py::module_::import("pandas");
      pandasArrays = pd.attr("arrays");
      utc = pd.attr("DatetimeTZDtype")("tz"_a = "UTC");
    }
  };
  for (Column& c : columns_) {
    const py::str name(c.name);
    switch (c.kind) {
      // The placeholder holds the column's position, since a dict keeps insertion order when the
      // caller later replaces the value.
      case Kind::kDevice: out[name] = py::none(); break;
      case Kind::kFloat32: out[name] = toArray(std::move(c.f32)); break;
      case Kind::kFloat64: out[name] = toArray(std::move(c.f64)); break;
      case Kind::kInt64: out[name] = toArray(std::move(c.i64)); break;
      case Kind::kBool:
      case Kind::kBit: out[name] = arrayOf(std::move(c.u8), "?"); break;
      case Kind::kScore: {
        pandas();
        py::array values = toArray(std::move(c.i64));
        py::array mask = arrayOf(std::move(c.u8), "?");
        out[name] = pandasArrays.attr("IntegerArray")(values, mask);
        break;
      }
      case Kind::kDate: {
        pandas();
        // The int64 values already count nanoseconds since 1970 in UTC, so they are relabelled
        // rather than converted, and the smallest int64 reads as NaT.
        py::array values = arrayOf(std::move(c.i64), "M8[ns]");
        out[name] = pandasArrays.attr("DatetimeArray")(values, "dtype"_a = utc);
        break;
      }
      case Kind::kWord: {
        // One Python string per word, shared by all the cells that show it.
        std::vector<py::str> words;
        for (const std::string_view word : c.source->words) words.emplace_back(std::string(word));
        // Every index is checked before the array is built, so the lookup in the lambda below
        // stays within `words`.
        for (const std::uint8_t index : c.u8) {
          if (index >= words.size()) {
            throw std::runtime_error("the frame column " + c.name + " has no word " +
                                     std::to_string(index));
          }
        }
        out[name] = objectArray(c.u8.size(), [&](std::size_t i) { return words[c.u8[i]].ptr(); });
        break;
      }
      case Kind::kFlags: {
        // Each mask's words made once: a fleet's devices share a few masks.
        std::vector<py::object> texts(256);
        out[name] = objectArray(c.u8.size(), [&](std::size_t i) {
          py::object& text = texts[c.u8[i]];
          if (!text) text = py::str(deviceFlagWords(c.u8[i]));
          return text.ptr();
        });
        break;
      }
    }
  }
  return out;
}

// The header declares these instantiations extern and the bodies are here, so a new row type needs
// a line in both places.
template class FrameColumns<DeviceResult>;
template class FrameColumns<Session>;
template class FrameColumns<BucketRow>;

}  // namespace mirl::python
