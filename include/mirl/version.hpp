#pragma once

// The one place the version is set: the build (CMake, pkg-config, the Python package and its
// pyproject metadata) reads these three numbers from here.
#define MIRL_VERSION_MAJOR 0
#define MIRL_VERSION_MINOR 2
#define MIRL_VERSION_PATCH 0

#define MIRL_VERSION_TEXT_(x) #x
#define MIRL_VERSION_TEXT(x) MIRL_VERSION_TEXT_(x)
/// The version as text, "MAJOR.MINOR.PATCH".
#define MIRL_VERSION_STRING                                                         \
  MIRL_VERSION_TEXT(MIRL_VERSION_MAJOR) "." MIRL_VERSION_TEXT(MIRL_VERSION_MINOR) "." \
      MIRL_VERSION_TEXT(MIRL_VERSION_PATCH)
