/*
 * Builds new dictionaries by mapping values, mapping keys or merging, and folds entries into one
 * value, leaving its inputs unchanged. Both mappings fail when the function gives no answer, so an
 * entry is never silently dropped for that reason.
 */
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "mirl/collections/functional.hpp"
#include "mirl/core/failure.hpp"

namespace MIRLFunctional {

using mirl::Array;
using mirl::Dictionary;
using mirl::Value;

Dictionary map(const Dictionary& dictionary, EntryMapper function) {
  Dictionary results;
  results.reserve(dictionary.size());
  // Counted only for the error message, as the loop itself yields no index.
  std::size_t position = 0;
  for (const auto& [key, value] : dictionary) {
    std::optional<Value> result = function(key, value);
    if (!result) {
      throw mirl::InvalidArgument("the function answered no value for the entry at position " +
                                  std::to_string(position));
    }
    results.set(key, std::move(*result));
    ++position;
  }
  return results;
}

Dictionary keyMap(const Dictionary& dictionary, KeyMapper function) {
  // The array form of map supplies the new keys and throws on an absent one. Key i is then paired
  // with entry i, which needs keys() and entries() to share one order. Keys mapped to the same new
  // key meet in one entry.
  Array newKeys = map(dictionary.keys(), function);
  const auto& entries = dictionary.entries();
  Dictionary results;
  results.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    results.set(std::move(newKeys[i]), entries[i].second);
  }
  return results;
}

std::optional<Value> reduceWithInitialValue(const Dictionary& dictionary, EntryReducer function,
                                            std::optional<Value> initial) {
  std::optional<Value> running = std::move(initial);
  for (const auto& [key, value] : dictionary) running = function(key, value, running);
  return running;
}

Dictionary dictionaryByAddingEntriesFromDictionary(const Dictionary& dictionary,
                                                   const Dictionary& other) {
  Dictionary result = dictionary;
  // An upper bound, since keys found in both are counted twice.
  result.reserve(dictionary.size() + other.size());
  for (const auto& [key, value] : other) result.set(key, value);
  return result;
}

}  // namespace MIRLFunctional
