#include "io/internal/input.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include "io/internal/gzip.hpp"
#include "mirl/io/read.hpp"

namespace mirl::io {

InputText::InputText(const std::string& path, const std::string& displayName) {
  if (path == "-") {
    readAll(STDIN_FILENO, displayName);
    return;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw ReadFailure(displayName + ": cannot open: " + std::strerror(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    if (S_ISDIR(info.st_mode)) {
      ::close(fd);
      throw ReadFailure(displayName + ": is a directory");
    }
    try {
      readAll(fd, displayName);
    } catch (...) {
      ::close(fd);
      throw;
    }
    ::close(fd);
    return;
  }
  size_ = static_cast<std::size_t>(info.st_size);
  if (size_ > 0) {
    void* mapped = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) {
      ::close(fd);
      throw ReadFailure(displayName + ": cannot map: " + std::strerror(errno));
    }
    mapped_ = static_cast<char*>(mapped);
    data_ = mapped_;
  }
  ::close(fd);
}

InputText::InputText(std::string_view bytes) noexcept : data_(bytes.data()), size_(bytes.size()) {}

InputText::~InputText() {
  if (mapped_ != nullptr) ::munmap(mapped_, size_);
}

bool InputText::inflateIfGzip(std::uint64_t limit, const std::string& displayName) {
  if (!isGzip(std::string_view(data_, size_))) return false;
  std::vector<char> text = inflateGzip(std::string_view(data_, size_), limit, displayName);
  if (mapped_ != nullptr) {
    ::munmap(mapped_, size_);
    mapped_ = nullptr;
  }
  buffer_ = std::move(text);
  data_ = buffer_.data();
  size_ = buffer_.size();
  return true;
}

void InputText::release(const char* from, const char* to) const noexcept {
  if (mapped_ == nullptr) return;
  // Whole pages only: from the first page boundary at or after `from` to the last at or before
  // `to`, as offsets from `from` so that no integer turns back into a pointer.
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t misalignment = reinterpret_cast<std::uintptr_t>(from) % page;
  const std::uintptr_t skip = misalignment == 0 ? 0 : page - misalignment;
  const auto length = static_cast<std::uintptr_t>(to - from);
  if (length <= skip) return;
  const std::uintptr_t whole = (length - skip) / page * page;
  if (whole > 0) ::madvise(const_cast<char*>(from) + skip, whole, MADV_DONTNEED);
}

void InputText::readAll(int fd, const std::string& displayName) {
  std::array<char, 1 << 16> block{};
  for (;;) {
    const ssize_t got = ::read(fd, block.data(), block.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      throw ReadFailure(displayName + ": cannot read: " + std::strerror(errno));
    }
    if (got == 0) break;
    buffer_.insert(buffer_.end(), block.data(), block.data() + got);
  }
  data_ = buffer_.data();
  size_ = buffer_.size();
}

}  // namespace mirl::io
