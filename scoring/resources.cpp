#include "scoring/internal/resources.hpp"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "mirl/scoring/resources.hpp"
#include "mirl/scoring/static_map.hpp"
#include "resource_config.hpp"
#include "scoring/internal/built_in_curves.hpp"

namespace mirl::resources {
namespace fs = std::filesystem;
namespace {

constexpr const char* kBuiltInPlace = "the library's built-in curves";

// The host's folder, set by mirl::setResourceDirectory.
struct HostDirectory {
  std::mutex mutex;
  fs::path path;
};

HostDirectory& hostDirectory() {
  static HostDirectory host;
  return host;
}

// The file that holds this library's code: the shared library itself, or, when it was linked
// statically into the main program, that program.
std::optional<fs::path> libraryBinary() {
  Dl_info info{};
  link_map* map = nullptr;
  if (dladdr1(reinterpret_cast<void*>(&libraryBinary), &info, reinterpret_cast<void**>(&map),
              RTLD_DL_LINKMAP) == 0) {
    return std::nullopt;
  }
  std::error_code error;
  // The main program's link map has an empty name (dladdr then reports argv[0]).
  const bool mainProgram = map == nullptr || map->l_name == nullptr || map->l_name[0] == '\0';
  fs::path binary = mainProgram ? fs::read_symlink("/proc/self/exe", error)
                                : fs::path(info.dli_fname != nullptr ? info.dli_fname : "");
  if (error || binary.empty()) return std::nullopt;
  fs::path canonical = fs::weakly_canonical(binary, error);
  if (error) return std::nullopt;
  return canonical;
}

bool isWithin(const fs::path& path, const fs::path& directory) {
  const auto [end, _] = std::mismatch(directory.begin(), directory.end(), path.begin(), path.end());
  return end == directory.end();
}

// The folders searched, in order, before the built-in curves. Only a library running from the
// build tree looks there (first, so that an older installed copy never shadows it); an
// installed one never does, even while that build tree still exists.
std::vector<fs::path> searchDirectories() {
  std::vector<fs::path> places;
  auto add = [&places](const fs::path& place) {
    fs::path normal = place.lexically_normal();
    if (std::find(places.begin(), places.end(), normal) == places.end()) {
      places.push_back(std::move(normal));
    }
  };
  if (fs::path host = resourceDirectory(); !host.empty()) add(host);
  const std::optional<fs::path> binary = libraryBinary();
  const fs::path buildTree(kBuildTreeDir);
  if (binary && isWithin(*binary, buildTree)) add(kBuildDataDir);
  if (binary) {
    add(binary->parent_path() / kLibdirToData);
    add(binary->parent_path() / kBindirToData);
  }
  add(kInstallDataDir);
  return places;
}

[[noreturn]] void raiseNotFound(const std::string& file, const std::vector<fs::path>& places) {
  std::string reason = "curve resource \"" + file + "\" not found; searched:";
  for (std::size_t i = 0; i < places.size(); ++i) {
    reason += (i == 0 ? " " : ", ") + places[i].string();
  }
  reason += std::string(places.empty() ? " " : ", ") + kBuiltInPlace;
  throw ResourceFailure(std::move(reason));
}

[[noreturn]] void raiseUnreadable(const fs::path& path, const std::string& cause) {
  throw ResourceFailure("curve resource \"" + path.string() + "\" cannot be read: " + cause);
}

std::string readWhole(const fs::path& path) {
  std::error_code error;
  if (fs::is_directory(path, error)) raiseUnreadable(path, "it is a directory");
  std::ifstream in(path, std::ios::binary);
  if (!in) raiseUnreadable(path, std::strerror(errno));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) raiseUnreadable(path, "read error");
  return text;
}

}  // namespace

std::string readJSONResource(std::string_view name) {
  const std::string file = std::string(name) + ".json";
  const std::vector<fs::path> places = searchDirectories();
  // A name that would step out of the resource directory, or that no file can bear, is found
  // nowhere.
  if (name.empty() || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    raiseNotFound(file, places);
  }
  for (const fs::path& place : places) {
    const fs::path candidate = place / file;
    std::error_code error;
    if (fs::exists(fs::symlink_status(candidate, error)) || fs::exists(candidate, error)) {
      return readWhole(candidate);
    }
  }
  if (const std::optional<std::string_view> builtIn = builtInResource(name)) {
    return std::string(*builtIn);
  }
  raiseNotFound(file, places);
}

}  // namespace mirl::resources

namespace mirl {

void setResourceDirectory(const std::filesystem::path& directory) {
  std::filesystem::path absolute = directory;
  std::error_code error;
  if (!directory.empty()) absolute = std::filesystem::absolute(directory, error);
  // Without a working directory to resolve against, the path stays as given.
  if (error) absolute = directory;
  resources::HostDirectory& host = resources::hostDirectory();
  const std::lock_guard lock(host.mutex);
  host.path = std::move(absolute);
}

std::filesystem::path resourceDirectory() {
  resources::HostDirectory& host = resources::hostDirectory();
  const std::lock_guard lock(host.mutex);
  return host.path;
}

}  // namespace mirl
