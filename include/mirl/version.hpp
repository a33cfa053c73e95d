#pragma once

// The one place the version is set; the build reads it from here.
#define MIRL_VERSION_MAJOR 0
#define MIRL_VERSION_MINOR 1
#define MIRL_VERSION_PATCH 0

#define MIRL_VERSION_STRING "0.1.0"
