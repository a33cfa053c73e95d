include(CMakePackageConfigHelpers)

set(MIRL_CONFIG_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/mirl")

install(TARGETS mirl
  EXPORT mirlTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY include/mirl DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES "${PROJECT_BINARY_DIR}/include/mirl/export.hpp"
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/mirl)

file(GLOB MIRL_RESOURCE_FILES CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/resources/*.json")
if(MIRL_RESOURCE_FILES)
  install(FILES ${MIRL_RESOURCE_FILES} DESTINATION ${CMAKE_INSTALL_DATADIR}/mirl)
endif()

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

if(BUILD_SHARED_LIBS)
  set(MIRL_PC_CFLAGS "")
else()
  set(MIRL_PC_CFLAGS "-DMIRL_STATIC_DEFINE")
endif()
configure_file(cmake/mirl.pc.in "${PROJECT_BINARY_DIR}/mirl.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/mirl.pc" DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
