#include "output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "date_text.hpp"
#include "errors.hpp"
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

}  // namespace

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

std::string csvField(std::string_view text) {
  std::string out;
  mirl::kernel::appendCsvField(out, text);
  return out;
}

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
          out += buffer;
        } else {
          out += c;
        }
    }
  }
  return out + '"';
}

void writeOutput(const std::string& path, std::string_view text) {
  const std::string_view pieces[] = {text};
  writeOutput(path, pieces);
}

void writeOutput(const std::string& path, std::span<const std::string_view> pieces) {
  auto writePieces = [&](int fd) {
    for (const std::string_view piece : pieces) {
      if (!writeAll(fd, piece)) return false;
    }
    return true;
  };
  if (path == "-") {
    if (!writePieces(STDOUT_FILENO))
      throw ToolError(ExitStatus::kBadInput,
                      std::string("cannot write standard output: ") + std::strerror(errno));
    return;
  }
  auto failure = [&](int error) {
    return ToolError(ExitStatus::kBadInput, path + ": cannot write: " + std::strerror(error));
  };
  // What the path names decides how it is written: a new or regular file by a temporary and a
  // rename, so a failed run leaves nothing partial; a symbolic link through its target, so the
  // link stays; a FIFO or a character device (a terminal, /dev/null) by writing into it, since
  // renaming over it would replace the node itself. Anything else is refused.
  std::string target = path;
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) {
    if (S_ISLNK(info.st_mode)) {
      if (::stat(path.c_str(), &info) != 0) {
        if (errno != ENOENT) throw failure(errno);
        throw ToolError(ExitStatus::kBadInput,
                        path + ": cannot write: a symbolic link to nothing that exists");
      }
      // Only a regular target is replaced, beside itself; anything else (/dev/stdout onto a
      // pipe, whose target has no name to resolve) is opened through the link below.
      if (S_ISREG(info.st_mode)) {
        char* resolved = ::realpath(path.c_str(), nullptr);
        if (resolved == nullptr) throw failure(errno);
        target = resolved;
        std::free(resolved);
      }
    }
    if (S_ISDIR(info.st_mode)) throw failure(EISDIR);
    if (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode)) {
      const int fd = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
      if (fd < 0) throw failure(errno);
      const bool wrote = writePieces(fd);
      const int saved = errno;
      if (::close(fd) != 0 && wrote) throw failure(errno);
      if (!wrote) throw failure(saved);
      return;
    }
    if (!S_ISREG(info.st_mode))
      throw ToolError(ExitStatus::kBadInput,
                      path + ": cannot write: not a regular file, a FIFO or a character device");
  } else if (errno != ENOENT) {
    throw failure(errno);
  }
  std::string temporary = target + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) throw failure(errno);
  const bool wrote = writePieces(fd);
  const int saved = errno;
  ::fchmod(
      fd, 0644 & ~[] {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return mask;
      }());
  if (!wrote || ::close(fd) != 0 || std::rename(temporary.c_str(), target.c_str()) != 0) {
    const int error = wrote ? errno : saved;
    ::unlink(temporary.c_str());
    throw failure(error);
  }
}

}  // namespace mirl::tool
