# Fails when a file of a module reaches another file by a path that climbs out of its directory
# ("..") in an #include: such a path walks around the module's view, whatever the view holds;
# and when a private header lies outside the module's internal/ directory.
# Run by the build with -DFILES=<file;...> -DMODULE_DIR=<dir> -DSTAMP=<file written on success>.
file(GLOB loose "${MODULE_DIR}/*.hpp")
if(loose)
  string(REPLACE ";" "\n  " loose "${loose}")
  message(FATAL_ERROR "a module's private headers live in its internal/ directory:\n  ${loose}")
endif()
set(bad "")
foreach(file IN LISTS FILES)
  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">]*\\.\\.")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    string(APPEND bad "\n  ${file}: ${line}")
  endforeach()
endforeach()
if(bad)
  message(FATAL_ERROR "an include may not climb out of its directory (\"..\"); include by the "
                      "path from the module's view instead:${bad}")
endif()
file(WRITE "${STAMP}" "")
