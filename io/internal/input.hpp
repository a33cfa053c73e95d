#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mirl::io {

// The bytes of an input: a read-only mapping of a regular file, standard input (or a pipe or
// another file that cannot be mapped) read whole, or bytes the caller holds. Parsed pages of a
// mapping are handed back as the parse moves on, so that a large file never sits in the
// process's memory at once. Failures are ReadFailure: "name: cannot open: why".
class InputText {
 public:
  // Reads `path` ("-" for standard input); `displayName` names it in messages.
  InputText(const std::string& path, const std::string& displayName);
  // Views `bytes`, which must outlive this object.
  explicit InputText(std::string_view bytes) noexcept;
  InputText(const InputText&) = delete;
  InputText& operator=(const InputText&) = delete;
  ~InputText();

  const char* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }

  // Replaces gzip bytes (known by their magic bytes) by the text they inflate to, at most
  // `limit` bytes of it (see inflateGzip), and lets the compressed bytes go. Does nothing for
  // other bytes. Answers whether it inflated.
  bool inflateIfGzip(std::uint64_t limit, const std::string& displayName);

  // Drops the whole pages inside [from, to) from this process; they stay in the page cache.
  // Does nothing for input that is not mapped.
  void release(const char* from, const char* to) const noexcept;

 private:
  void readAll(int fd, const std::string& displayName);

  std::vector<char> buffer_;
  char* mapped_ = nullptr;
  const char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace mirl::io
