#include "resources.hpp"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>
#include <vector>

#include "mirl/scoring/static_map.hpp"
#include "resource_config.hpp"

namespace mirl::resources {
namespace fs = std::filesystem;
namespace {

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

// The places searched, in order. A library running from the build tree prefers the build
// tree's copy, so that an older installed copy never shadows it.
std::vector<fs::path> searchDirectories() {
  std::vector<fs::path> places;
  auto add = [&places](const fs::path& place) {
    fs::path normal = place.lexically_normal();
    if (std::find(places.begin(), places.end(), normal) == places.end()) {
      places.push_back(std::move(normal));
    }
  };
  const std::optional<fs::path> binary = libraryBinary();
  const fs::path buildTree(kBuildTreeDir);
  if (binary && isWithin(*binary, buildTree)) add(kBuildDataDir);
  if (binary) {
    add(binary->parent_path() / kLibdirToData);
    add(binary->parent_path() / kBindirToData);
  }
  add(kInstallDataDir);
  add(kBuildDataDir);
  return places;
}

[[noreturn]] void raiseNotFound(const std::string& file, const std::vector<fs::path>& places) {
  std::string reason = "curve resource \"" + file + "\" not found; searched:";
  for (std::size_t i = 0; i < places.size(); ++i) {
    reason += (i == 0 ? " " : ", ") + places[i].string();
  }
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
  raiseNotFound(file, places);
}

}  // namespace mirl::resources
