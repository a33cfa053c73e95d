#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace mirl::io {

// The bytes of an input: a read-only mapping of a regular file, standard input (or a pipe or
// another file that cannot be mapped) read whole, or bytes the caller holds. Parsed pages of a
// mapping are handed back as the parse moves on, so that a large file never sits in the
// process's memory at once. Failures are ReadFailure: "name: cannot open: why".
//
// A mapped file that shrinks while it is read (log rotation by copytruncate) would kill the
// process with SIGBUS at the first page past its new end; such a page reads as zeros instead,
// and `requireUnchanged` then refuses the input, as it refuses a file written anew meanwhile.
class InputText {
 public:
  // Reads `path` ("-" for standard input); `displayName` names it in messages. Input that is
  // not a regular file (standard input, a FIFO, a device) is refused past `limit` bytes.
  InputText(const std::string& path, const std::string& displayName, std::uint64_t limit);
  // Views `bytes`, which must outlive this object.
  explicit InputText(std::string_view bytes) noexcept;
  InputText(const InputText&) = delete;
  InputText& operator=(const InputText&) = delete;
  ~InputText();

  const char* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }

  // Replaces gzip bytes (known by their magic bytes) by the text they inflate to, at most
  // `limit` bytes of it and the compressed bytes together (see inflateGzip), and lets the
  // compressed bytes go. Does nothing for other bytes. Answers whether it inflated.
  bool inflateIfGzip(std::uint64_t limit, const std::string& displayName);

  // Drops the whole pages inside [from, to) from this process; they stay in the page cache.
  // Does nothing for input that is not mapped.
  void release(const char* from, const char* to) const noexcept;

  // Throws ReadFailure "name: changed while being read" when the mapped file shrank under the
  // reader or was written since it was opened (its size or modification time differs).
  void requireUnchanged(const std::string& displayName);

 private:
  void readAll(int fd, const std::string& displayName, std::uint64_t limit);
  void unmap() noexcept;
  void dropStreamed() noexcept;

  std::vector<char> buffer_;
  char* mapped_ = nullptr;
  char* streamed_ = nullptr;  // input read whole (not a regular file), anonymous memory
  std::size_t streamedCapacity_ = 0;
  const char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mappedSize_ = 0;
  int fd_ = -1;  // the mapped file, kept open to see whether it changes
  off_t openedSize_ = 0;
  timespec openedTime_{};
  int guard_ = -1;  // the slot of the SIGBUS handler watching the mapping
  bool faulted_ = false;
};

}  // namespace mirl::io
