/*
 * Runs caller-supplied functions over an array from front to back and collects their answers in a
 * new array, a dictionary, a single reduced value or a yes or no. The mapping forms share one step
 * that insists on an answer for each element, and both predicates share one traversal that can be
 * stopped early. The source array is only read.
 */
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "mirl/collections/functional.hpp"
#include "mirl/core/failure.hpp"

namespace MIRLFunctional {
namespace {

using mirl::Array;
using mirl::Dictionary;
using mirl::InvalidArgument;
using mirl::RangeFailure;
using mirl::Value;

void appendResult(Array& results, Mapper function, const Value& element, std::uint64_t position) {
  // An empty optional is a failure, not a missing entry to skip, so results stay in step with the
  // elements mapped. The exception leaves the caller without a partial array.
  std::optional<Value> result = function(element, position);
  if (!result) {
    throw InvalidArgument("the function answered no value for the element at position " +
                          std::to_string(position));
  }
  results.push_back(std::move(*result));
}

// The traversal shared by both predicates: true when an element passes before the end or a stop.
bool someElementPasses(const Array& array, Predicate predicate) {
  bool stop = false;
  for (std::size_t i = 0; i < array.size(); ++i) {
    // The answer is looked at before the stop flag, so an element that passes and also asks to
    // stop still counts as passing.
    if (predicate(array[i], i, stop)) return true;
    if (stop) return false;
  }
  return false;
}

}  // namespace

Array objectsInRangeFromIndexWithLength(const Array& array, std::uint64_t from,
                                        std::uint64_t length) {
  // A zero length answers an empty array wherever it starts, even past the end.
  if (length == 0) return {};
  // Written so that from + length is never formed: it may exceed 2^64 − 1.
  if (from > array.size() || length > array.size() - from) {
    throw RangeFailure("slice from " + std::to_string(from) + " of length " +
                       std::to_string(length) + " reaches past the end of an array of " +
                       std::to_string(array.size()) + " elements");
  }
  const auto begin = array.begin() + static_cast<std::ptrdiff_t>(from);
  return Array(begin, begin + static_cast<std::ptrdiff_t>(length));
}

Array map(const Array& array, Mapper function) {
  Array results;
  results.reserve(array.size());
  for (std::size_t i = 0; i < array.size(); ++i) appendResult(results, function, array[i], i);
  return results;
}

Array mapAtIndicesWithBlock(const Array& array, const mirl::IndexSet& positions, Mapper function) {
  if (positions.empty()) return {};
  // Checking the highest position up front means that a range failure is raised before the
  // function has been called at all. The early return above guarantees that there is a last
  // position to read.
  const std::uint64_t last = *positions.last();
  if (last >= array.size()) {
    throw RangeFailure("position " + std::to_string(last) +
                       " lies at or beyond the end of an array of " + std::to_string(array.size()) +
                       " elements");
  }
  Array results;
  results.reserve(static_cast<std::size_t>(positions.count()));
  for (const std::uint64_t position : positions) {
    appendResult(results, function, array[static_cast<std::size_t>(position)], position);
  }
  return results;
}

Array mapDouble(const Array& array, DoubleMapper function) {
  Array results;
  results.reserve(array.size());
  for (std::size_t i = 0; i < array.size(); ++i) {
    results.emplace_back(function(array[i].doubleValue(), i));
  }
  return results;
}

std::optional<Value> reduceWithInitialValue(const Array& array, Reducer function,
                                            std::optional<Value> initial) {
  std::optional<Value> running = std::move(initial);
  // The running value may be absent, at the start or after any call, and is handed to the next
  // call as it is. An empty array answers the initial value unchanged.
  for (std::size_t i = 0; i < array.size(); ++i) running = function(array[i], running, i);
  return running;
}

double reduceDoubleWithInitialValue(const Array& array, DoubleReducer function, double initial) {
  double running = initial;
  for (std::size_t i = 0; i < array.size(); ++i) {
    running = function(array[i].doubleValue(), running, i);
  }
  return running;
}

Dictionary dictionaryOfResultsFromBlock(const Array& array, Mapper function) {
  // All results exist before the first entry is set. The function runs once per element, so equal
  // elements each get a call although they share one key.
  Array results = map(array, function);
  Dictionary dictionary;
  dictionary.reserve(array.size());
  for (std::size_t i = 0; i < array.size(); ++i) dictionary.set(array[i], std::move(results[i]));
  return dictionary;
}

bool nonePassPredicate(const Array& array, Predicate predicate) {
  // True when a stop comes before any element passes, and for an empty array.
  return !someElementPasses(array, predicate);
}

bool anyPassPredicate(const Array& array, Predicate predicate) {
  return someElementPasses(array, predicate);
}

}  // namespace MIRLFunctional
