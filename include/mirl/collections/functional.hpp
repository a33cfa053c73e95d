#pragma once

#include <cstdint>
#include <optional>

#include "mirl/core/dictionary.hpp"
#include "mirl/core/function_ref.hpp"
#include "mirl/core/index_set.hpp"
#include "mirl/core/value.hpp"
#include "mirl/export.hpp"

/// Slicing, mapping, reducing and testing arrays and dictionaries with caller-supplied functions.
///
/// Functions are called synchronously, at most once per element or entry, in the order stated.
/// A function answering `std::nullopt` (absent) where a value is needed raises
/// `mirl::InvalidArgument`; failures raised by a function pass through unchanged. Dictionaries
/// are traversed in their listing order.
namespace MIRLFunctional {

using Mapper = mirl::FunctionRef<std::optional<mirl::Value>(const mirl::Value& element,
                                                            std::uint64_t position)>;
using DoubleMapper = mirl::FunctionRef<double(double element, std::uint64_t position)>;
using Reducer = mirl::FunctionRef<std::optional<mirl::Value>(
    const mirl::Value& element, const std::optional<mirl::Value>& running, std::uint64_t position)>;
using DoubleReducer =
    mirl::FunctionRef<double(double element, double running, std::uint64_t position)>;
/// Answers whether the element passes; may set `stop` to end the traversal.
using Predicate =
    mirl::FunctionRef<bool(const mirl::Value& element, std::uint64_t position, bool& stop)>;
using EntryMapper =
    mirl::FunctionRef<std::optional<mirl::Value>(const mirl::Value& key, const mirl::Value& value)>;
using KeyMapper =
    mirl::FunctionRef<std::optional<mirl::Value>(const mirl::Value& key, std::uint64_t position)>;
using EntryReducer = mirl::FunctionRef<std::optional<mirl::Value>(
    const mirl::Value& key, const mirl::Value& value, const std::optional<mirl::Value>& running)>;

// Arrays

/// The elements at positions from … from + length − 1. A length of 0 answers an empty array
/// for any start; a slice reaching past the end raises `mirl::RangeFailure`.
MIRL_EXPORT mirl::Array objectsInRangeFromIndexWithLength(const mirl::Array& array,
                                                          std::uint64_t from, std::uint64_t length);

/// The function's result for each element, in element order.
MIRL_EXPORT mirl::Array map(const mirl::Array& array, Mapper function);

/// The function's results for the given positions, ascending; the function receives each
/// element's position in the whole array. A position at or beyond the end raises
/// `mirl::RangeFailure` before the function is called.
MIRL_EXPORT mirl::Array mapAtIndicesWithBlock(const mirl::Array& array,
                                              const mirl::IndexSet& positions, Mapper function);

/// The function's result for each element read as a double, as double numbers.
MIRL_EXPORT mirl::Array mapDouble(const mirl::Array& array, DoubleMapper function);

/// Folds the elements from left to right, starting from `initial`; the running value may be
/// absent at any step. An empty array answers `initial`.
MIRL_EXPORT std::optional<mirl::Value> reduceWithInitialValue(const mirl::Array& array,
                                                              Reducer function,
                                                              std::optional<mirl::Value> initial);

/// Folds the elements read as doubles from left to right, starting from `initial`.
MIRL_EXPORT double reduceDoubleWithInitialValue(const mirl::Array& array, DoubleReducer function,
                                                double initial);

/// Each element as a key, holding the function's result for it. All results are computed
/// first; of elements equal as keys, the first one's place and the last one's result remain.
MIRL_EXPORT mirl::Dictionary dictionaryOfResultsFromBlock(const mirl::Array& array,
                                                          Mapper function);

/// True when no element passes. The traversal ends at the first element that passes, or after
/// an element whose call set the stop flag. An empty array answers true.
MIRL_EXPORT bool nonePassPredicate(const mirl::Array& array, Predicate predicate);

/// True when some element passes, with the traversal of `nonePassPredicate`. An element that
/// passes and sets the stop flag counts as passing. An empty array answers false.
MIRL_EXPORT bool anyPassPredicate(const mirl::Array& array, Predicate predicate);

// Dictionaries

/// The same keys, each holding the function's result for its entry.
MIRL_EXPORT mirl::Dictionary map(const mirl::Dictionary& dictionary, EntryMapper function);

/// Each value under the key the function makes of its old key and that key's position in the
/// listing. All new keys are computed first; of equal new keys, the first one's place and the
/// last one's value remain.
MIRL_EXPORT mirl::Dictionary keyMap(const mirl::Dictionary& dictionary, KeyMapper function);

/// Folds the entries in listing order, starting from `initial`; the running value may be absent.
MIRL_EXPORT std::optional<mirl::Value> reduceWithInitialValue(const mirl::Dictionary& dictionary,
                                                              EntryReducer function,
                                                              std::optional<mirl::Value> initial);

/// All entries of both, the other's value winning on equal keys. Neither input changes.
MIRL_EXPORT mirl::Dictionary dictionaryByAddingEntriesFromDictionary(
    const mirl::Dictionary& dictionary, const mirl::Dictionary& other);

}  // namespace MIRLFunctional

/// A growable array used as a first-in first-out queue: the oldest element sits at position 0.
namespace MIRLQueue {

/// Appends `value` at the end. An absent value raises `mirl::InvalidArgument` and leaves the
/// array unchanged.
MIRL_EXPORT void enqueue(mirl::Array& queue, std::optional<mirl::Value> value);

/// Removes and answers the element at position 0; absent, with nothing changed, when empty.
MIRL_EXPORT std::optional<mirl::Value> dequeue(mirl::Array& queue);

/// True exactly when the array holds no element.
MIRL_EXPORT bool empty(const mirl::Array& queue) noexcept;

}  // namespace MIRLQueue

namespace MIRLSoftIndex {

/// The element at `position`, or absent for a negative position or one at or beyond the end.
/// Never fails.
MIRL_EXPORT std::optional<mirl::Value> objectOrNilAtIndex(const mirl::Array& array,
                                                          std::int64_t position) noexcept;

}  // namespace MIRLSoftIndex

namespace MIRLIndexes {

/// The index set of all positions 0 … n − 1 of the array.
MIRL_EXPORT mirl::IndexSet indexSet(const mirl::Array& array);

}  // namespace MIRLIndexes

namespace MIRLOps {

/// The positions present in both sets, worked out run by run over the receiver.
MIRL_EXPORT mirl::IndexSet intersect(const mirl::IndexSet& receiver, const mirl::IndexSet& other);

}  // namespace MIRLOps
