#pragma once

#include <filesystem>

#include "mirl/export.hpp"

/// Where the library finds its curve resources (`<name>.json`), searched in this order, the
/// first file found winning:
///
/// 1. the host's own folder, when one is set with `mirl::setResourceDirectory`;
/// 2. only for a library (or a program linking it statically) that lies inside the build tree
///    it was built in: that build tree's resource folder;
/// 3. `share/mirl` beside the install the library binary actually lies in, found relative to
///    that binary (the shared library, or the program it is linked into statically), so a moved
///    or copied install keeps its files;
/// 4. the data folder of the configured install prefix;
/// 5. the four shipped curves compiled into the library, so a program copied alone or a Python
///    package needs no files at all.
///
/// Files therefore override the built-in curves. Neither the working directory nor the
/// environment is ever consulted. A name found nowhere raises `mirl::ResourceFailure` naming
/// every place searched.

namespace mirl {

/// Makes `directory` the first place the library looks for its curve resources, before its own
/// install and its built-in curves (a resource missing there is still found in those). An empty
/// path removes the host's folder again. A relative path is made absolute against the working
/// directory at the time of the call. Thread-safe: a lookup running meanwhile uses the old or the new folder;
/// curves already loaded keep their maps, so call it before constructing curves.
///
/// **Example**: `mirl::setResourceDirectory("/opt/host/curves")`.
MIRL_EXPORT void setResourceDirectory(const std::filesystem::path& directory);

/// The folder set with `mirl::setResourceDirectory`, or an empty path when none is.
MIRL_EXPORT std::filesystem::path resourceDirectory();

}  // namespace mirl
