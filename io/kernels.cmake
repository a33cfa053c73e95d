# The reader's fast kernels: the structural scan of CSV bytes and the fixed-position date reader.
target_sources(mirl PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/structural_scan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/iso_date.cpp)
# Highway compiles structural_scan.cpp once per instruction set; it includes itself by a path
# from the project root.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/structural_scan.cpp
  DIRECTORY "${PROJECT_SOURCE_DIR}" PROPERTIES INCLUDE_DIRECTORIES "${PROJECT_SOURCE_DIR}")
find_package(hwy REQUIRED)
target_link_libraries(mirl PRIVATE hwy::hwy)
