#pragma once

#include <atomic>
#include <memory>
#include <utility>

namespace mirl {

/// A shared reference that is read and replaced as one indivisible step: a reader gets the old
/// or the new object whole and keeps it alive for as long as it holds the copy.
///
/// It stands in for `std::atomic<std::shared_ptr<T>>`, whose libstdc++ 12 version releases a
/// reader's hold without release ordering (a data race that ThreadSanitizer reports). Each
/// operation holds a spin of a few instructions, only around copying or swapping the reference;
/// an object replaced is released outside it.
template <typename T>
class SharedSlot {
 public:
  explicit SharedSlot(std::shared_ptr<T> value = {}) : value_(std::move(value)) {}
  SharedSlot(const SharedSlot&) = delete;
  SharedSlot& operator=(const SharedSlot&) = delete;

  std::shared_ptr<T> load() const noexcept {
    lock();
    std::shared_ptr<T> value = value_;
    unlock();
    return value;
  }

  /// Replaces the reference; the previous object is released after the spin, once its last
  /// reader lets go.
  void store(std::shared_ptr<T> value) noexcept { exchange(std::move(value)); }

  /// Replaces the reference and answers the previous one.
  std::shared_ptr<T> exchange(std::shared_ptr<T> value) noexcept {
    lock();
    value_.swap(value);
    unlock();
    return value;
  }

 private:
  void lock() const noexcept {
    while (busy_.exchange(true, std::memory_order_acquire)) {
      while (busy_.load(std::memory_order_relaxed)) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
      }
    }
  }
  void unlock() const noexcept { busy_.store(false, std::memory_order_release); }

  mutable std::atomic<bool> busy_{false};
  std::shared_ptr<T> value_;
};

}  // namespace mirl
