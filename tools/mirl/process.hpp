#pragma once

#include <string>

namespace mirl::tool {

/// Readies the process before any option is read or output opened: descriptors 0 to 2 that
/// are closed are opened onto /dev/null, so that no file the tool opens takes their number
/// (and a warning meant for stderr never lands in an output); SIGTERM, SIGINT and SIGHUP
/// (unless ignored already) remove the temporary files of outputs not yet in place before
/// the process dies of the signal, so that the shell still sees 128+N; and standard output is
/// flushed at exit, a failed write (`--help >/dev/full`) turning the exit status to 1.
void prepareProcess();

/// Makes `path` (a temporary file's name, or its mkstemp template before the file is made, its
/// characters staying where they are until `forgetTemporary`) one the signal handler removes.
/// Quietly does nothing past a few at once.
void rememberTemporary(const std::string& path);
/// The handler no longer removes `path`.
void forgetTemporary(const std::string& path);

}  // namespace mirl::tool
