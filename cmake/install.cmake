include(CMakePackageConfigHelpers)

set(MIRL_CONFIG_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/mirl")

install(TARGETS mirl
  EXPORT mirlTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# Installed programs linked to a shared libmirl find it relative to themselves, so a moved
# install keeps running.
if(BUILD_SHARED_LIBS AND TARGET mirl_cli)
  file(RELATIVE_PATH mirl_bin_to_lib "${CMAKE_INSTALL_FULL_BINDIR}" "${CMAKE_INSTALL_FULL_LIBDIR}")
  set_target_properties(mirl_cli PROPERTIES INSTALL_RPATH "$ORIGIN/${mirl_bin_to_lib}")
endif()

install(DIRECTORY include/mirl DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES "${PROJECT_BINARY_DIR}/include/mirl/export.hpp"
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/mirl)

# The curve resources under the configured prefix (scoring/ lays them out in the build tree); the
# library finds them relative to its own binary, so the install may be moved as a whole.
get_property(MIRL_RESOURCE_FILES GLOBAL PROPERTY MIRL_RESOURCE_FILES)
install(FILES ${MIRL_RESOURCE_FILES} DESTINATION ${CMAKE_INSTALL_DATADIR}/mirl)

install(EXPORT mirlTargets
  NAMESPACE mirl::
  DESTINATION ${MIRL_CONFIG_DIR})
export(EXPORT mirlTargets
  NAMESPACE mirl::
  FILE "${PROJECT_BINARY_DIR}/mirlTargets.cmake")

configure_package_config_file(cmake/mirlConfig.cmake.in
  "${PROJECT_BINARY_DIR}/mirlConfig.cmake"
  INSTALL_DESTINATION ${MIRL_CONFIG_DIR})
write_basic_package_version_file("${PROJECT_BINARY_DIR}/mirlConfigVersion.cmake"
  COMPATIBILITY SameMinorVersion)
install(FILES
  "${PROJECT_BINARY_DIR}/mirlConfig.cmake"
  "${PROJECT_BINARY_DIR}/mirlConfigVersion.cmake"
  DESTINATION ${MIRL_CONFIG_DIR})

# A static library carries its private dependencies (Highway, zlib, simdjson, libxml2) into
# every program that links it, so plain `pkg-config --libs mirl` must name them; a shared one
# needs them only under --static.
if(BUILD_SHARED_LIBS)
  set(MIRL_PC_CFLAGS "")
  set(MIRL_PC_REQUIRES "Requires.private: libhwy zlib simdjson libxml-2.0")
else()
  set(MIRL_PC_CFLAGS "-DMIRL_STATIC_DEFINE")
  set(MIRL_PC_REQUIRES "Requires: libhwy zlib simdjson libxml-2.0")
endif()
# The .pc file locates the install from its own directory (${pcfiledir}), never from the prefix
# given at configure time: `cmake --install --prefix P` and moved installs keep working.
set(mirl_pc_dir "${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig")
file(RELATIVE_PATH MIRL_PC_TO_PREFIX "${mirl_pc_dir}" "${CMAKE_INSTALL_PREFIX}")
file(RELATIVE_PATH MIRL_PC_TO_LIBDIR "${mirl_pc_dir}" "${CMAKE_INSTALL_FULL_LIBDIR}")
file(RELATIVE_PATH MIRL_PC_TO_INCLUDEDIR "${mirl_pc_dir}" "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
configure_file(cmake/mirl.pc.in "${PROJECT_BINARY_DIR}/mirl.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/mirl.pc" DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
