#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace mirl {

/// The number of worker threads for `--jobs 0` (all cores).
inline unsigned allCores() { return std::max(1u, std::thread::hardware_concurrency()); }

/// Calls `work(i)` for every i in [0, count) on up to `jobs` threads (the calling thread is one
/// of them). Items are handed out in ascending order from a shared counter, so a slow item
/// never holds up the rest. The first exception thrown by any item is rethrown after all threads
/// have stopped; items not yet started are then skipped.
///
/// A thread the system refuses to start (too many threads, no memory for its stack) is done
/// without: the items run on the threads that did start, the calling thread at least, so a
/// large `jobs` never ends the process.
template <class Work>
void parallelFor(std::size_t count, unsigned jobs, Work&& work) {
  const auto threads = static_cast<std::size_t>(std::max(1u, jobs));
  if (threads == 1 || count <= 1) {
    for (std::size_t i = 0; i < count; ++i) work(i);
    return;
  }
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr failure;
  std::mutex failureMutex;
  auto run = [&] {
    for (;;) {
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= count || failed.load(std::memory_order_relaxed)) return;
      try {
        work(i);
      } catch (...) {
        const std::lock_guard lock(failureMutex);
        if (!failure) failure = std::current_exception();
        failed = true;
      }
    }
  };
  std::vector<std::thread> pool;
  const std::size_t helpers = std::min(threads, count) - 1;
  pool.reserve(helpers);
  for (std::size_t t = 0; t < helpers; ++t) {
    try {
      pool.emplace_back(run);
    } catch (const std::system_error&) {
      break;
    } catch (const std::bad_alloc&) {
      break;
    }
  }
  run();
  for (auto& thread : pool) thread.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace mirl
