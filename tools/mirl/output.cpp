#include "output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "errors.hpp"
#include "process.hpp"
#include "mirl/reporting/text.hpp"

namespace mirl::tool {
namespace {

bool writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t wrote = ::write(fd, text.data(), text.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return true;
}

// Whether `path` names the very file standard output is open on for writing: /dev/stdout,
// /proc/self/fd/1, or the file the shell redirected stdout to. Replacing that file by a rename
// would drop what the shell appended before (`>> log`) and leave the output in a file nobody
// reads; writing through the descriptor puts it where the shell meant.
bool namesStandardOutput(const std::string& path) {
  struct stat out {};
  struct stat named {};
  if (::fstat(STDOUT_FILENO, &out) != 0 || ::stat(path.c_str(), &named) != 0) return false;
  const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) return false;
  return out.st_dev == named.st_dev && out.st_ino == named.st_ino;
}

// What tells outputs apart: standard output, an existing file's device and inode, or a new file's
// place (its directory resolved); the text itself when none of them can be had.
std::string outputIdentity(const std::string& path) {
  if (path == "-" || namesStandardOutput(path)) return "stdout";
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0)
    return "file " + std::to_string(info.st_dev) + ':' + std::to_string(info.st_ino);
  const std::size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  char* resolved = ::realpath(directory.c_str(), nullptr);
  if (resolved == nullptr) return "path " + path;
  std::string place = std::string("new ") + resolved + '/' + path.substr(slash + 1);
  std::free(resolved);
  return place;
}

}  // namespace

void requireDistinctOutputs(std::initializer_list<NamedOutput> outputs) {
  std::vector<std::pair<std::string_view, std::string>> seen;
  for (const auto& [option, path] : outputs) {
    if (path.empty()) continue;
    std::string identity = outputIdentity(std::string(path));
    for (const auto& [earlier, known] : seen) {
      if (known == identity)
        throw ToolError(ExitStatus::kUsage, std::string(earlier) + " and " + std::string(option) +
                                                " name one output, " + std::string(path) +
                                                ": give each its own");
    }
    seen.emplace_back(option, std::move(identity));
  }
}

void appendNumber(std::string& out, double value) { mirl::kernel::appendDouble(out, value); }

void appendFloat(std::string& out, float value) { mirl::kernel::appendFloat(out, value); }

std::string numberText(double value) {
  std::string out;
  appendNumber(out, value);
  return out;
}

void appendDate(std::string& out, double secondsSinceReference) {
  mirl::kernel::appendDate(out, mirl::Date(secondsSinceReference));
}

std::string dateText(double secondsSinceReference) {
  std::string out;
  appendDate(out, secondsSinceReference);
  return out;
}

std::string fixedText(double value, int digits) {
  if (std::isnan(value)) return "nan";
  char buffer[64];
  const auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, digits);
  if (error != std::errc()) return numberText(value);
  std::string text(buffer, end);
  if (text.find_first_not_of("-0.") == std::string::npos && text.front() == '-') text.erase(0, 1);
  return text;
}

std::string readableText(double value) {
  if (!std::isfinite(value)) return numberText(value);
  // Decimals for three significant digits, between none and two.
  const auto decimalsFor = [](double x) {
    const double size = x == 0.0 ? 0.0 : std::floor(std::log10(std::fabs(x)));
    return static_cast<int>(std::clamp(2.0 - size, 0.0, 2.0));
  };
  const int decimals = decimalsFor(value);
  std::string text = fixedText(value, decimals);
  // 9.996 rounds to 10.00: a digit more before the point takes one after it.
  double shown = value;
  std::from_chars(text.data(), text.data() + text.size(), shown);
  const int rounded = decimalsFor(shown);
  return rounded < decimals ? fixedText(value, rounded) : text;
}

std::string csvField(std::string_view text) {
  std::string out;
  mirl::kernel::appendCsvField(out, text);
  return out;
}

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Calls `byte(c)` for each single byte of `text` (ASCII, or a byte that is no well-formed
// UTF-8, told apart by `valid`) and `sequence(s)` for each well-formed multi-byte sequence.
template <class Byte, class Sequence>
void forEachCharacter(std::string_view text, Byte byte, Sequence sequence) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t length = utf8SequenceLength(text.substr(i));
    if (length <= 1) {
      byte(static_cast<unsigned char>(text[i]), length == 1);
      ++i;
    } else {
      sequence(text.substr(i, length));
      i += length;
    }
  }
}

void appendHexEscape(std::string& out, const char* prefix, unsigned value, int digits) {
  constexpr char kHex[] = "0123456789abcdef";
  out += prefix;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

}  // namespace

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  forEachCharacter(
      text,
      [&](unsigned char c, bool valid) {
        if (!valid) {
          out += kReplacement;
        } else if (c == '"') {
          out += "\\\"";
        } else if (c == '\\') {
          out += "\\\\";
        } else if (c == '\n') {
          out += "\\n";
        } else if (c == '\r') {
          out += "\\r";
        } else if (c == '\t') {
          out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
          appendHexEscape(out, "\\u", c, 4);
        } else {
          out += static_cast<char>(c);
        }
      },
      [&](std::string_view sequence) { out += sequence; });
  return out + '"';
}

std::string xmlText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  forEachCharacter(
      text,
      [&](unsigned char c, bool valid) {
        if (!valid) {
          out += kReplacement;
        } else if (c == '&') {
          out += "&amp;";
        } else if (c == '<') {
          out += "&lt;";
        } else if (c == '>') {
          out += "&gt;";
        } else if (c == '"') {
          out += "&quot;";
        } else if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) {
          appendHexEscape(out, "\\x", c, 2);
        } else {
          out += static_cast<char>(c);
        }
      },
      [&](std::string_view sequence) {
        const auto second = static_cast<unsigned char>(sequence[1]);
        if (sequence.size() == 2 && static_cast<unsigned char>(sequence[0]) == 0xC2 &&
            second < 0xA0) {
          // A C1 control: legal XML, but shown as the terminal text shows it.
          appendHexEscape(out, "\\x", 0xC2, 2);
          appendHexEscape(out, "\\x", second, 2);
        } else if (sequence == "\xEF\xBF\xBE" || sequence == "\xEF\xBF\xBF") {
          out += kReplacement;  // U+FFFE and U+FFFF are no XML characters
        } else {
          out += sequence;
        }
      });
  return out;
}

std::string terminalText(std::string_view text) {
  std::string out;
  appendTerminalText(out, text);
  return out;
}

void writeOutput(const std::string& path, std::string_view text) {
  const std::string_view pieces[] = {text};
  writeOutput(path, pieces);
}

void writeOutput(const std::string& path, std::span<const std::string_view> pieces) {
  OutputStream stream(path);
  for (const std::string_view piece : pieces) stream.write(piece);
  stream.commit();
}

ToolError OutputStream::failure(int error) const {
  if (path_ == "-")
    return ToolError(ExitStatus::kBadInput,
                     std::string("cannot write standard output: ") + std::strerror(error));
  return ToolError(ExitStatus::kBadInput, path_ + ": cannot write: " + std::strerror(error));
}

OutputStream::OutputStream(std::string path) : path_(std::move(path)) {
  if (path_ == "-" || namesStandardOutput(path_)) {
    fd_ = STDOUT_FILENO;
    held_ = kHeldBeforeWriting;
    return;
  }
  // What the path names decides how it is written: a new or regular file by a temporary and a
  // rename, so a failed run leaves nothing partial; a symbolic link through its target, so the
  // link stays; a FIFO or a character device (a terminal, /dev/null) by writing into it, since
  // renaming over it would replace the node itself. Anything else is refused.
  target_ = path_;
  struct stat info {};
  bool replacing = false;
  if (::lstat(path_.c_str(), &info) == 0) {
    replacing = true;
    if (S_ISLNK(info.st_mode)) {
      if (::stat(path_.c_str(), &info) != 0) {
        if (errno != ENOENT) throw failure(errno);
        throw ToolError(ExitStatus::kBadInput,
                        path_ + ": cannot write: a symbolic link to nothing that exists");
      }
      // Only a regular target is replaced, beside itself; anything else (/dev/stdout onto a
      // pipe, whose target has no name to resolve) is opened through the link below.
      if (S_ISREG(info.st_mode)) {
        char* resolved = ::realpath(path_.c_str(), nullptr);
        if (resolved == nullptr) throw failure(errno);
        target_ = resolved;
        std::free(resolved);
      }
    }
    if (S_ISDIR(info.st_mode)) throw failure(EISDIR);
    if (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode)) {
      fd_ = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
      if (fd_ < 0) throw failure(errno);
      ownsFd_ = true;
      held_ = kHeldBeforeWriting;
      return;
    }
    if (!S_ISREG(info.st_mode))
      throw ToolError(ExitStatus::kBadInput,
                      path_ + ": cannot write: not a regular file, a FIFO or a character device");
    // The rename would replace a file the user may not write; the shell's `>` refuses it.
    if (::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) throw failure(errno);
  } else if (errno != ENOENT) {
    throw failure(errno);
  }
  temporary_ = target_ + ".XXXXXX";
  // Known to the signal handler before it exists, so that no signal finds it unknown.
  rememberTemporary(temporary_);
  fd_ = ::mkstemp(temporary_.data());
  if (fd_ < 0) {
    const int error = errno;
    forgetTemporary(temporary_);
    temporary_.clear();
    throw failure(error);
  }
  ownsFd_ = true;
  // The file replaced keeps its permissions (a private 0600 file stays private); mkstemp's
  // 0600 would narrow a new file's, so it gets what a plain create would.
  ::fchmod(fd_, replacing ? (info.st_mode & 0777) : (0644 & ~[] {
             const mode_t mask = ::umask(0);
             ::umask(mask);
             return mask;
           }()));
}

OutputStream::~OutputStream() {
  if (ownsFd_) ::close(fd_);
  if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());
    forgetTemporary(temporary_);
  }
}

void OutputStream::write(std::string_view piece) {
  buffer_ += piece;
  if (buffer_.size() >= held_) flush();
}

void OutputStream::flush() {
  if (!writeAll(fd_, buffer_)) throw failure(errno);
  buffer_.clear();
  held_ = kChunk;
}

void OutputStream::commit() {
  flush();
  if (ownsFd_) {
    ownsFd_ = false;
    if (::close(fd_) != 0) throw failure(errno);
  }
  if (!temporary_.empty()) {
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) throw failure(errno);
    forgetTemporary(temporary_);
    temporary_.clear();
  }
}

}  // namespace mirl::tool
