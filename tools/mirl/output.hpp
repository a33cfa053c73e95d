#pragma once

#include <cstddef>
#include <initializer_list>
#include <utility>
#include <span>
#include <string>
#include <string_view>

namespace mirl::tool {

/// A double as the library's CSV cells write it: %g with 16 significant digits ("nan", "inf").
std::string numberText(double value);
/// Appends `numberText(value)` to `out` without a temporary.
void appendNumber(std::string& out, double value);
/// A 32-bit float as the library writes one: %g with 7 significant digits.
void appendFloat(std::string& out, float value);
/// A date (seconds since 2001-01-01 00:00:00 UTC) as the library's CSV date text,
/// "2001-01-01 00:15:00 +0000"; fractions of a second are dropped (rounded down).
std::string dateText(double secondsSinceReference);
void appendDate(std::string& out, double secondsSinceReference);
/// A value rounded for people: `digits` decimals, trailing zeros kept ("3.40").
std::string fixedText(double value, int digits);
/// A rate or a number of hours rounded for reading: three significant digits and never more
/// than two decimals ("4.12", "41.6", "215", "1235", "0.37"), trailing zeros kept, no exponent;
/// "nan", "inf" and "-inf" as `numberText` writes them. CSV and JSON keep the full value.
std::string readableText(double value);

/// `text` as one CSV field: unchanged, or quoted (RFC 4180) when it holds a comma, a quote or a
/// line break.
std::string csvField(std::string_view text);
/// `text` as a JSON string literal, quotes included, valid JSON whatever the bytes: quotes,
/// backslashes, control characters and DEL are escaped, and each byte that is no well-formed
/// UTF-8 becomes U+FFFD.
std::string jsonString(std::string_view text);
/// `text` as XML character data, also fit for a quoted attribute: `&`, `<`, `>` and `"` as
/// entities; control characters (which XML 1.0 cannot hold even as references), DEL and the C1
/// controls written visibly as \\xHH; each byte that is no well-formed UTF-8, and U+FFFE and
/// U+FFFF, as U+FFFD. Whatever the bytes, the document stays well-formed.
std::string xmlText(std::string_view text);
/// `text` for a terminal: control bytes, DEL, the C1 controls and bytes that are no
/// well-formed UTF-8 written as \\xHH (as messages quote input), so that a name read from the
/// input never acts on the terminal; everything else unchanged.
std::string terminalText(std::string_view text);

/// Writes `text` to `path` ("-" for standard output). A new or regular file is written under a
/// temporary name beside it and renamed into place, so a failed run never leaves a partial
/// file. A symbolic link is followed: its target is written the same way, beside the target,
/// and the link stays. A FIFO or a character device (a terminal, /dev/null) is opened and
/// written into, never replaced. A directory, a dangling link or any other kind of file is
/// refused. A path naming the file the process's standard output is open on (/dev/stdout,
/// /proc/self/fd/1, or the very file stdout was redirected to) is written into through
/// standard output, so that `>> log` appends rather than being replaced. A file replaced keeps
/// its permission bits; a new one gets 0644 less the umask. Throws ToolError (status 1) when the
/// path cannot be written.
void writeOutput(const std::string& path, std::string_view text);
/// The same for a text made of `pieces`, written one after another (no joined copy).
void writeOutput(const std::string& path, std::span<const std::string_view> pieces);

class ToolError;

/// An output option and the path given to it ("" when not given).
using NamedOutput = std::pair<std::string_view, std::string_view>;
/// Throws ToolError (status 2, a usage error naming both options) when two of `outputs` name
/// one file: the same text, standard output twice ("-" or a name of the file it is open on), or
/// two names of one existing file or of one new file's place; else one output would be lost.
void requireDistinctOutputs(std::initializer_list<NamedOutput> outputs);

/// An output written piece by piece, for output too large to build whole (`mirl bucket`): the
/// path is opened as `writeOutput` opens it, and a regular file is still written under a
/// temporary name and renamed only by `commit`, so a failed run leaves nothing. Standard output,
/// a FIFO or a character device receives the first `kHeldBeforeWriting` bytes at once, so that a
/// run failing before that much output writes nothing there either, and then every `kChunk`.
/// Throws ToolError (status 1) when the path cannot be opened or written.
class OutputStream {
 public:
  static constexpr std::size_t kHeldBeforeWriting = std::size_t{64} << 20;
  static constexpr std::size_t kChunk = std::size_t{1} << 20;

  explicit OutputStream(std::string path);
  ~OutputStream();
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;

  void write(std::string_view piece);
  /// Writes what is held and puts the file in place. Without it the temporary is removed.
  void commit();

 private:
  void flush();
  ToolError failure(int error) const;

  std::string path_;
  std::string target_;
  std::string temporary_;
  std::string buffer_;
  std::size_t held_ = kChunk;
  int fd_ = -1;
  bool ownsFd_ = false;
};

}  // namespace mirl::tool
