#pragma once

// What the fuzz targets share: a reader that turns fuzz bytes into values, a file in memory for
// the readers that take a path, and a check that stops the run with a message.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

namespace mirl_fuzz {

/// Stops the run (a crash to libFuzzer, a failure to the corpus test) when `condition` fails.
inline void check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

/// Fuzz bytes taken from the front, as values; an exhausted reader gives zeros and empty texts,
/// so that every input decodes to something.
class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) noexcept : data_(data), size_(size) {}

  bool empty() const noexcept { return size_ == 0; }
  std::size_t size() const noexcept { return size_; }

  template <class T>
  T take() noexcept {
    static_assert(std::is_trivially_copyable_v<T>);
    T value{};
    const std::size_t n = size_ < sizeof(T) ? size_ : sizeof(T);
    if (n > 0) std::memcpy(&value, data_, n);
    data_ += n;
    size_ -= n;
    return value;
  }
  std::uint8_t byte() noexcept { return take<std::uint8_t>(); }

  /// A text of up to `longest` bytes, its length taken from one byte.
  std::string_view text(std::size_t longest) noexcept {
    std::size_t n = byte();
    if (n > longest) n = longest;
    if (n > size_) n = size_;
    const std::string_view result(reinterpret_cast<const char*>(data_), n);
    data_ += n;
    size_ -= n;
    return result;
  }

  /// Whatever is left.
  std::string_view rest() noexcept {
    const std::string_view result(reinterpret_cast<const char*>(data_), size_);
    data_ += size_;
    size_ = 0;
    return result;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

/// A regular file that lives in memory, reachable by a path, for readers that open a path.
class MemoryFile {
 public:
  MemoryFile() : fd_(::memfd_create("mirl-fuzz", MFD_CLOEXEC)) {
    check(fd_ >= 0, "memfd_create");
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  ~MemoryFile() { ::close(fd_); }

  const std::string& path() const noexcept { return path_; }

  /// Replaces the file's content with `text`.
  void write(std::string_view text) const {
    check(::ftruncate(fd_, 0) == 0, "ftruncate");
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n =
          ::pwrite(fd_, text.data() + done, text.size() - done, static_cast<off_t>(done));
      check(n > 0, "pwrite");
      done += static_cast<std::size_t>(n);
    }
  }

 private:
  int fd_;
  std::string path_;
};

}  // namespace mirl_fuzz
