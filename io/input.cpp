#include "io/internal/input.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string_view>
#include <utility>

#include "io/internal/gzip.hpp"
#include "mirl/io/read.hpp"

namespace mirl::io {
namespace {

// The mappings the SIGBUS handler answers for: plain atomics, all a signal handler may read.
struct Guard {
  std::atomic<bool> taken{false};
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::size_t> size{0};
  std::atomic<bool> faulted{false};
};
std::array<Guard, 64> guards;
std::uintptr_t pageSize = 0;
struct sigaction previousBusAction {};

// A page of a watched mapping past the end of its shrunken file: an anonymous page of zeros is
// put in its place and the mapping marked, so the read goes on and is refused when it ends.
// Any other SIGBUS is the handler's before.
extern "C" void onBusError(int signal, siginfo_t* info, void* context) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (Guard& guard : guards) {
    const std::uintptr_t begin = guard.begin.load();
    if (begin == 0 || address < begin || address - begin >= guard.size.load()) continue;
    char* const page = static_cast<char*>(info->si_addr) - address % pageSize;
    if (::mmap(page, pageSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) !=
        MAP_FAILED) {
      guard.faulted.store(true);
      return;
    }
  }
  if ((previousBusAction.sa_flags & SA_SIGINFO) != 0) {
    previousBusAction.sa_sigaction(signal, info, context);
  } else if (previousBusAction.sa_handler == SIG_DFL || previousBusAction.sa_handler == SIG_IGN) {
    // A fault is retried on return and faults again, now as it would have without us; a
    // SIGBUS sent by kill() is raised again.
    ::sigaction(SIGBUS, &previousBusAction, nullptr);
    if (info->si_code <= 0) ::raise(signal);
  } else {
    previousBusAction.sa_handler(signal);
  }
}

void watchForBusErrors() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    pageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    struct sigaction action {};
    action.sa_sigaction = onBusError;
    action.sa_flags = SA_SIGINFO;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, &previousBusAction);
  });
}

// A free slot now watching [begin, begin + size), or -1 when every slot is taken.
int watch(const char* begin, std::size_t size) noexcept {
  for (std::size_t i = 0; i < guards.size(); ++i) {
    bool free = false;
    if (!guards[i].taken.compare_exchange_strong(free, true)) continue;
    guards[i].faulted.store(false);
    guards[i].size.store(size);
    guards[i].begin.store(reinterpret_cast<std::uintptr_t>(begin));
    return static_cast<int>(i);
  }
  return -1;
}

// Stops watching the slot; answers whether a page of it was past the file's end.
bool unwatch(int slot) noexcept {
  if (slot < 0) return false;
  Guard& guard = guards[static_cast<std::size_t>(slot)];
  guard.begin.store(0);
  const bool faulted = guard.faulted.load();
  guard.taken.store(false);
  return faulted;
}

}  // namespace

InputText::InputText(const std::string& path, const std::string& displayName,
                     std::uint64_t limit) {
  if (path == "-") {
    readAll(STDIN_FILENO, displayName, limit);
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
      readAll(fd, displayName, limit);
    } catch (...) {
      ::close(fd);
      throw;
    }
    ::close(fd);
    return;
  }
  fd_ = fd;
  openedSize_ = info.st_size;
  openedTime_ = info.st_mtim;
  size_ = static_cast<std::size_t>(info.st_size);
  if (size_ > 0) {
    watchForBusErrors();
    void* mapped = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) {
      const int error = errno;
      ::close(fd_);
      fd_ = -1;
      throw ReadFailure(displayName + ": cannot map: " + std::strerror(error));
    }
    mapped_ = static_cast<char*>(mapped);
    mappedSize_ = size_;
    data_ = mapped_;
    guard_ = watch(mapped_, mappedSize_);
    if (guard_ < 0) {
      // Every slot taken (as many inputs open at once on other threads): read it instead.
      unmap();
      size_ = 0;
      data_ = nullptr;
      readAll(fd_, displayName, limit);
    }
  }
}

InputText::InputText(std::string_view bytes) noexcept : data_(bytes.data()), size_(bytes.size()) {}

InputText::~InputText() {
  unmap();
  dropStreamed();
  if (fd_ >= 0) ::close(fd_);
}

void InputText::unmap() noexcept {
  if (mapped_ == nullptr) return;
  ::munmap(mapped_, mappedSize_);
  faulted_ = unwatch(guard_) || faulted_;
  guard_ = -1;
  mapped_ = nullptr;
}

void InputText::dropStreamed() noexcept {
  if (streamed_ == nullptr) return;
  ::munmap(streamed_, streamedCapacity_);
  streamed_ = nullptr;
}

void InputText::requireUnchanged(const std::string& displayName) {
  if (fd_ < 0) return;
  bool changed = faulted_ || (guard_ >= 0 && guards[static_cast<std::size_t>(guard_)].faulted.load());
  struct stat info {};
  if (!changed && ::fstat(fd_, &info) == 0)
    changed = info.st_size != openedSize_ || info.st_mtim.tv_sec != openedTime_.tv_sec ||
              info.st_mtim.tv_nsec != openedTime_.tv_nsec;
  if (changed) throw ReadFailure(displayName + ": changed while being read");
}

bool InputText::inflateIfGzip(std::uint64_t limit, const std::string& displayName) {
  if (!isGzip(std::string_view(data_, size_))) return false;
  std::vector<char> text = inflateGzip(std::string_view(data_, size_), limit, displayName, size_);
  unmap();
  dropStreamed();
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

void InputText::readAll(int fd, const std::string& displayName, std::uint64_t limit) {
  // An anonymous mapping grown in place (mremap), so that growing never holds the old buffer
  // and the new at once: the text read is all the memory it takes.
  constexpr std::size_t kStreamStep = std::size_t{1} << 20;
  std::size_t capacity = kStreamStep;
  void* block = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                       -1, 0);
  if (block == MAP_FAILED) throw ReadFailure(displayName + ": cannot read: out of memory");
  streamed_ = static_cast<char*>(block);
  streamedCapacity_ = capacity;
  std::size_t used = 0;
  for (;;) {
    // Standard input, a FIFO or a device may never end (/dev/zero): held to the limit as gzip
    // text is.
    if (used > limit) {
      throw ReadFailure(displayName + ": more than " + std::to_string(limit) +
                        " bytes, the limit on input that is no regular file (standard input, a "
                        "FIFO, a device)");
    }
    if (used == capacity) {
      // Never past the first byte beyond the limit, which is all it takes to refuse the input.
      const std::uint64_t beyond = (limit + 1 + kStreamStep - 1) / kStreamStep * kStreamStep;
      const std::size_t wider =
          static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t{capacity} * 2, beyond));
      block = ::mremap(streamed_, capacity, wider, MREMAP_MAYMOVE);
      if (block == MAP_FAILED) throw ReadFailure(displayName + ": cannot read: out of memory");
      streamed_ = static_cast<char*>(block);
      streamedCapacity_ = capacity = wider;
    }
    const ssize_t got = ::read(fd, streamed_ + used, std::min(capacity - used, kStreamStep));
    if (got < 0) {
      if (errno == EINTR) continue;
      throw ReadFailure(displayName + ": cannot read: " + std::strerror(errno));
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  data_ = streamed_;
  size_ = used;
}

}  // namespace mirl::io
