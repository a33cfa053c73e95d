# Writes the C++ source that carries the shipped curves inside the library, from the JSON files
# themselves, so that the built-in copy is always the files' own bytes. Run at build time:
#   cmake -DOUTPUT=<file.cpp> -DNAMES=<name;...> -DFILES=<file;...> -P built_in_curves.cmake
# NAMES[i] is the resource name (without ".json") that FILES[i] is known by.

list(LENGTH NAMES count)
list(LENGTH FILES file_count)
if(NOT count EQUAL file_count OR count EQUAL 0)
  message(FATAL_ERROR "built_in_curves: NAMES and FILES must pair up")
endif()

set(arrays "")
set(entries "")
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  list(GET NAMES ${i} name)
  list(GET FILES ${i} file)
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  # Twelve bytes to a line.
  string(REPEAT "[0-9a-f]" 24 line)
  string(REGEX REPLACE "(${line})" "\\1\n    " bytes "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${bytes}")
  string(REGEX REPLACE "\n    $" "" bytes "${bytes}")
  string(APPEND arrays "// ${name}.json\nconstexpr std::array<char, ${size}> kCurve${i}{\n    ${bytes}};\n\n")
  string(APPEND entries "    {\"${name}\", {kCurve${i}.data(), kCurve${i}.size()}},\n")
endforeach()

file(WRITE "${OUTPUT}.tmp" "// Generated at build time by scoring/built_in_curves.cmake from the shipped curve files.

#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include \"scoring/internal/built_in_curves.hpp\"

namespace mirl::resources {
namespace {

${arrays}constexpr std::array<std::pair<std::string_view, std::string_view>, ${count}> kBuiltIn{{
${entries}}};

}  // namespace

std::optional<std::string_view> builtInResource(std::string_view name) {
  for (const auto& [builtInName, text] : kBuiltIn) {
    if (builtInName == name) return text;
  }
  return std::nullopt;
}

}  // namespace mirl::resources
")
# Touch the output only when its text changes.
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
